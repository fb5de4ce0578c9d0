#include "ConsoleReceiver.h"

#include <chrono>

#include "Interrupts.h"
#include "support/Lifetime.h"
#include "support/Threads.h"

namespace kelvane::cli {
namespace {

// How often a wait looks whether its workers are still alive. A worker that
// ends without its answer (an error it only logs) must not leave the command
// waiting for ever.
constexpr std::chrono::milliseconds kAliveCheck{200};
// How long the end of the program waits for workers to leave: the program
// ends within 2 s whatever they do.
constexpr std::chrono::milliseconds kStopBound{1500};

}  // namespace

ConsoleReceiver::ConsoleReceiver(WorkerHandlers handlers)
    : handlers_(std::move(handlers)),
      loop_(std::make_shared<QueueMessageLoop>()),
      handle_(NewHandle()) {
  RegisterReceiver(handle_, loop_, [this](TMessage& message) { Dispatch(message); });
  WakeOnInterrupt(loop_);
}

ConsoleReceiver::~ConsoleReceiver() {
  UnregisterReceiver(handle_);
  WakeOnInterrupt({});
  loop_->Close();
}

WaitResult ConsoleReceiver::WaitUntil(const std::function<bool()>& done) {
  auto finished = [&] { return Interrupted() || done(); };
  for (;;) {
    if (loop_->RunUntil(finished, kAliveCheck)) {
      return Interrupted() ? WaitResult::kInterrupted : WaitResult::kDone;
    }
    // A sending worker counts as alive until its handler has run here, so a
    // count of zero means that no answer can come any more.
    if (TThread::LiveCount() == 0) {
      return finished() ? WaitResult::kDone : WaitResult::kWorkersGone;
    }
  }
}

void ConsoleReceiver::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case UM_RECEIVEMESSAGE:
      if (handlers_.OnCatalogueAnswer) {
        handlers_.OnCatalogueAnswer(message.Payload.Take<TResult>());
      }
      break;
    case UM_THREADOVER:
      if (handlers_.OnThreadOver) {
        handlers_.OnThreadOver(message.WParam, message.LParam,
                               message.Payload.Take<TThreadMessageData>());
      }
      break;
    case UM_GETSINGLEDETAIL:
      if (handlers_.OnSingleDetail) {
        handlers_.OnSingleDetail(message.Payload.Take<TThreadMessageData>());
      }
      break;
    default:
      break;  // an unknown message's payload is freed by the messaging layer
  }
}

bool StopWorkers() {
  return EndWorkers(kStopBound);
}

}  // namespace kelvane::cli
