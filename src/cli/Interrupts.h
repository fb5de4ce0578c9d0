// Ctrl+C and termination requests, turned from signals into an ordinary
// event of the main thread's message loop, so that a search is ended between
// two messages and never in the middle of writing a line.
#pragma once

#include <memory>

#include "support/Messaging.h"

namespace kelvane::cli {

// Blocks SIGINT and SIGTERM and starts the thread that waits for them. Call
// it before any other thread exists, so that every thread inherits the mask
// and no worker is ever interrupted by the signal itself.
void WatchInterrupts();

// True once SIGINT or SIGTERM has arrived.
bool Interrupted();
// The first of them that arrived; 0 before.
int InterruptSignal();

// The loop to wake when an interrupt arrives (one at a time).
void WakeOnInterrupt(std::weak_ptr<MessageLoop> loop);

}  // namespace kelvane::cli
