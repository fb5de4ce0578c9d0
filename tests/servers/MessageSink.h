// Receives the messages that workers send to a window, on the test's own
// thread, through a plain message loop.
//
//   fixtures::MessageSink sink;
//   TSearchThread::Create(u"abc", sink.Handle());
//   ASSERT_TRUE(sink.WaitForWorkers(10s));     // every worker ended
//   ASSERT_EQ(sink.Messages().size(), 1u);
//   auto result = sink.Messages()[0].Payload.Take<TResult>();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "support/MessageQueue.h"
#include "support/Messaging.h"

namespace kelvane::fixtures {

class MessageSink {
 public:
  // Makes a handle whose messages run on the calling thread's loop.
  MessageSink();
  // Unregisters the handle; messages still queued are dropped and freed.
  ~MessageSink();
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  HWND Handle() const { return handle_; }

  // Runs the loop until every worker thread has ended and no message is
  // waiting, at most `bound`. True when the workers ended.
  bool WaitForWorkers(std::chrono::milliseconds bound);
  // Runs the loop until `done` holds, at most `bound`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

  // Called inside the loop for each message, before it is stored (for
  // example to look at the receiver's state while the worker waits).
  void OnMessage(std::function<void(TMessage&)> observer) { observer_ = std::move(observer); }

  // The messages received so far, payloads not taken yet.
  std::vector<TMessage>& Messages() { return messages_; }

 private:
  std::shared_ptr<QueueMessageLoop> loop_;
  HWND handle_ = 0;
  std::vector<TMessage> messages_;
  std::function<void(TMessage&)> observer_;
};

}  // namespace kelvane::fixtures
