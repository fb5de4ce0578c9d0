// The early ends of a run: Ctrl+C and termination requests, and the time
// limit of --max-time. Each is turned into an ordinary event of the main
// thread's message loop, so that a search is ended between two messages and
// never in the middle of writing a line. When the main thread cannot get
// there (blocked writing into a pipe nobody reads), the program is ended
// from outside it: the whole run ends within 2 s of the request.
#pragma once

#include <chrono>
#include <memory>

#include "Console.h"
#include "support/Messaging.h"

namespace kelvane::cli {

// Blocks SIGINT and SIGTERM and starts the thread that waits for them. Call
// it before any other thread exists, so that every thread inherits the mask
// and no worker is ever interrupted by the signal itself.
void WatchInterrupts();

// Ends the run `limit` from now with status 3 and the notice "超时 (timed
// out)", unless it ended before.
void LimitRunTime(std::chrono::duration<double> limit);

// The run has its outcome and the program ends: a time limit that runs out
// now is no time-out any more (a signal still ends the program).
void FinishRun();

// True once the run is to end early: a signal arrived or the time ran out.
bool Interrupted();

// For the main thread, once it has seen Interrupted(): prints the notice of
// that end (unless the forced end did already) and returns its status:
// 128 + the signal (130 for Ctrl+C, 143 for SIGTERM), or 3 for the time limit.
int EndEarly(Console& console);

// The loop to wake when the run is to end (one at a time).
void WakeOnInterrupt(std::weak_ptr<MessageLoop> loop);

}  // namespace kelvane::cli
