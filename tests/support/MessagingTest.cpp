/*
 * Tests message delivery from a sender to the handler registered for a handle on a
 * QueueMessageLoop. SetUp makes a fresh loop and handle and zeroes the payload counters; TearDown
 * unregisters the handle, closes the loop, restarts messaging, allows transfers and checks that no
 * Counted payload is still alive. Counted tallies its constructions and destructions in two global
 * atomics, which is how each test proves a payload is freed exactly once, whether it is taken,
 * ignored or dropped. A send from another thread waits until the loop thread has run the handler;
 * a send from the loop's own thread calls the handler at once.
 */
#include "support/Messaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/Lifetime.h"
#include "support/MessageQueue.h"
#include "support/Threads.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Atomics, because payloads are made on sender threads and freed on the loop thread or inside
// SendMessage.
std::atomic<int> payloads_alive{0};
std::atomic<int> payloads_freed{0};

struct Counted {
  Counted() { ++payloads_alive; }
  ~Counted() {
    --payloads_alive;
    ++payloads_freed;
  }
  int value = 7;
};

class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payloads_alive = 0;
    payloads_freed = 0;
    loop_ = std::make_shared<QueueMessageLoop>();
    handle_ = NewHandle();
  }
  // RestartMessaging undoes the EndWorkers call in the ending test, so later tests can send again.
  void TearDown() override {
    UnregisterReceiver(handle_);
    loop_->Close();
    RestartMessaging();
    AllowTransfers();
    EXPECT_EQ(payloads_alive, 0);
  }

  std::shared_ptr<QueueMessageLoop> loop_;
  HWND handle_ = 0;
};

// The handler sleeps 20 ms before it reads sender_returned; still false means SendMessage was
// blocked for the whole handler run.
TEST_F(MessagingTest, HandlerRunsOnLoopThreadWhileSenderWaits) {
  std::atomic<bool> sender_returned{false};
  std::atomic<bool> handled{false};
  std::thread::id handler_thread;
  bool sender_was_waiting = false;
  int seen_value = 0;
  std::intptr_t seen_wparam = 0;
  RegisterReceiver(handle_, loop_, [&](TMessage& m) {
    handler_thread = std::this_thread::get_id();
    std::this_thread::sleep_for(20ms);
    sender_was_waiting = !sender_returned;
    seen_wparam = m.WParam;
    // The taken payload is freed when this local goes out of scope at the end of the handler,
    // which makes payloads_freed 1.
    auto payload = m.Payload.Take<Counted>();
    seen_value = payload ? payload->value : -1;
    handled = true;
  });
  std::thread sender([&] {
    bool delivered = SendMessage(handle_, 1025, 3, 0, MessagePayload(std::make_unique<Counted>()));
    EXPECT_TRUE(delivered);
    sender_returned = true;
  });
  // RunUntil runs the loop on the test thread, so the handler's thread id must equal this
  // thread's.
  EXPECT_TRUE(loop_->RunUntil([&] { return handled.load(); }, 5s));
  sender.join();
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  EXPECT_TRUE(sender_was_waiting);
  EXPECT_EQ(seen_value, 7);
  EXPECT_EQ(seen_wparam, 3);
  EXPECT_EQ(payloads_freed, 1);
}

// Here the test thread is the loop thread, so the handler has run by the time SendMessage returns,
// without RunUntil.
TEST_F(MessagingTest, SendOnLoopThreadCallsHandlerDirectly) {
  int calls = 0;
  RegisterReceiver(handle_, loop_, [&](TMessage& m) {
    ++calls;
    EXPECT_EQ(m.LParam, 42);
  });
  EXPECT_TRUE(SendMessage(handle_, 2024, 0, 42));
  EXPECT_EQ(calls, 1);
}

TEST_F(MessagingTest, PayloadIsFreedOnceWhetherTakenOrNot) {
  // The handler ignores the payload; it is freed anyway after the handler returns.
  RegisterReceiver(handle_, loop_, [](TMessage&) {});  // takes nothing
  std::thread sender([&] {
    SendMessage(handle_, 1, 0, 0, MessagePayload(std::make_unique<Counted>()));
  });
  loop_->RunUntil([] { return payloads_freed == 1; }, 5s);
  sender.join();
  EXPECT_EQ(payloads_freed, 1);

  // Unknown handle: dropped at once, freed.
  EXPECT_FALSE(SendMessage(NewHandle(), 1, 0, 0, MessagePayload(std::make_unique<Counted>())));
  EXPECT_EQ(payloads_freed, 2);
}

// Waiting for payloads_alive shows the sender has built its payload; the 20 ms sleep then lets it
// reach the queue before the receiver goes away.
TEST_F(MessagingTest, MessageQueuedForVanishedReceiverIsDropped) {
  int calls = 0;
  RegisterReceiver(handle_, loop_, [&](TMessage&) { ++calls; });
  std::atomic<bool> returned{false};
  bool delivered = true;
  std::thread sender([&] {
    delivered = SendMessage(handle_, 1, 0, 0, MessagePayload(std::make_unique<Counted>()));
    returned = true;
  });
  // Let the message reach the queue, then remove the receiver before it runs.
  while (payloads_alive == 0) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(20ms);
  UnregisterReceiver(handle_);
  EXPECT_FALSE(IsReceiver(handle_));
  // The delivery task runs, finds no receiver and frees the payload.
  loop_->RunUntil([] { return payloads_freed == 1; }, 5s);
  sender.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(payloads_freed, 1);
}

// NewHandle never returns 0, gives distinct values, and a new handle is no receiver until
// registered.
TEST_F(MessagingTest, HandlesAreNeverReused) {
  HWND a = NewHandle();
  HWND b = NewHandle();
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0u);
  EXPECT_FALSE(IsReceiver(a));
}

// Created running (false) and deleting itself after Execute; the result pointer must outlive the
// thread.
class BlockedSender : public TThread {
 public:
  BlockedSender(HWND target, std::atomic<bool>* result) : TThread(false), target_(target), result_(result) {
    FreeOnTerminate = true;
  }

 protected:
  void Execute() override {
    *result_ = SendMessage(target_, 1025, 0, 0, MessagePayload(std::make_unique<Counted>()));
  }

 private:
  HWND target_;
  std::atomic<bool>* result_;
};

// The loop is never run, so the sender stays blocked until EndWorkers releases it; SendMessage
// then returns false within the 2 s limit.
TEST_F(MessagingTest, EndingTheProgramReleasesABlockedSenderPromptly) {
  std::atomic<int> calls{0};
  RegisterReceiver(handle_, loop_, [&](TMessage&) { ++calls; });
  std::atomic<bool> result{true};
  TThread::Create<BlockedSender>(handle_, &result);
  while (payloads_alive == 0) {
    std::this_thread::yield();
  }
  // The loop never runs again: the program is ending.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(EndWorkers(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(result);
  loop_->Close();  // drops the queued delivery
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(payloads_freed, 1);
  // After EndWorkers a send returns false at once instead of blocking; TearDown's RestartMessaging
  // undoes this for later tests.
  EXPECT_FALSE(SendMessage(handle_, 1, 0, 0));  // fails fast after the end
}

}  // namespace
}  // namespace kelvane
