// The command line's receiver of worker messages: it takes the window's place
// in the messaging contract. It registers a handle of its own, and the
// workers' messages run on the main thread while the sending worker waits,
// with the payloads handed over as the window takes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "catalogue/SearchThreadUnit.h"
#include "core/UnitTypeDefs.h"
#include "support/MessageQueue.h"
#include "support/Messaging.h"

namespace kelvane::cli {

struct WorkerHandlers {
  // UM_RECEIVEMESSAGE: the catalogue answer.
  std::function<void(std::unique_ptr<TResult>)> OnCatalogueAnswer;
  // UM_THREADOVER: a progress code, its LParam, and for code 0 the page.
  std::function<void(std::intptr_t code, std::intptr_t lparam,
                     std::unique_ptr<TThreadMessageData> page)>
      OnThreadOver;
  // UM_GETSINGLEDETAIL: the answer of one detail fetch.
  std::function<void(std::unique_ptr<TThreadMessageData> answer)> OnSingleDetail;
};

enum class WaitResult {
  kDone,         // the awaited answer arrived
  kInterrupted,  // Ctrl+C
  kWorkersGone   // every worker ended without sending the awaited answer
};

class ConsoleReceiver {
 public:
  // Registers a new handle; call on the main thread.
  explicit ConsoleReceiver(WorkerHandlers handlers);
  ~ConsoleReceiver();
  ConsoleReceiver(const ConsoleReceiver&) = delete;
  ConsoleReceiver& operator=(const ConsoleReceiver&) = delete;

  HWND Handle() const { return handle_; }

  // Runs the workers' messages on this thread until `done` holds, Ctrl+C
  // arrives, or no worker is left that could still answer.
  WaitResult WaitUntil(const std::function<bool()>& done);

 private:
  void Dispatch(TMessage& message);

  WorkerHandlers handlers_;
  std::shared_ptr<QueueMessageLoop> loop_;
  HWND handle_;
};

// Ends the program's workers: stops every transfer and every delivery and
// waits a bounded time for the threads. False when some thread is still
// running, so that the caller must not run the exit handlers that free the
// shared result list.
bool StopWorkers();

}  // namespace kelvane::cli
