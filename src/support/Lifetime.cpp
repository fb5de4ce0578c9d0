/*
 * Holds one process-wide flag that HttpClient checks while transferring; EndWorkers raises it,
 * shuts messaging, then waits for worker threads.
 */
#include "Lifetime.h"

#include <atomic>

#include "Messaging.h"
#include "Threads.h"

namespace kelvane {
namespace {
std::atomic<bool> transfers_aborted{false};
}

void AbortAllTransfers() { transfers_aborted.store(true); }
bool TransfersAborted() { return transfers_aborted.load(); }
void AllowTransfers() { transfers_aborted.store(false); }

bool EndWorkers(std::chrono::milliseconds bound) {
  // Done before waiting, so threads blocked in an HTTP transfer or in SendMessage get released and
  // can end within `bound`.
  AbortAllTransfers();
  ShutdownMessaging();
  return TThread::WaitForAll(bound);
}

}  // namespace kelvane
