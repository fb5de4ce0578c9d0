#include "MessageSink.h"

#include "support/Threads.h"

namespace kelvane::fixtures {

MessageSink::MessageSink() : loop_(std::make_shared<QueueMessageLoop>()), handle_(NewHandle()) {
  RegisterReceiver(handle_, loop_, [this](TMessage& message) {
    if (observer_) {
      observer_(message);
    }
    messages_.push_back(std::move(message));
  });
}

MessageSink::~MessageSink() {
  UnregisterReceiver(handle_);
  loop_->Close();
}

bool MessageSink::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The loop looks at `done` only between messages; short slices let a
  // condition that no message changes be seen too.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    loop_->RunUntil(done, std::chrono::milliseconds(10));
  }
  return done();
}

bool MessageSink::WaitForWorkers(std::chrono::milliseconds bound) {
  // A worker that has ended has had its last message run by the loop.
  return RunUntil([] { return TThread::LiveCount() == 0; }, bound);
}

}  // namespace kelvane::fixtures
