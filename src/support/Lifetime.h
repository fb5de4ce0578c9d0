// The end of the program: stop every network transfer, stop every message
// delivery, and wait a bounded time for the worker threads.
#pragma once

#include <chrono>

namespace kelvane {

// Set once the program is ending: running transfers abort at their next
// progress check, and new ones fail at once.
void AbortAllTransfers();
bool TransfersAborted();
// Allows transfers again; for tests that run several programs' lives in one process.
void AllowTransfers();

// Aborts transfers, shuts messaging down and waits up to `bound` for all
// worker threads. Returns true when every worker has ended.
bool EndWorkers(std::chrono::milliseconds bound);

}  // namespace kelvane
