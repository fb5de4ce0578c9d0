#include "Messaging.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace kelvane {
namespace {

struct Receiver {
  std::shared_ptr<MessageLoop> loop;
  std::shared_ptr<MessageHandler> handler;
};

// One message on its way: shared by the waiting sender and the queued task.
struct PendingSend {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;   // the handler is running now
  bool finished = false;  // the handler ran, or the message was dropped
  bool delivered = false;
  TMessage message;
};

class Registry {
 public:
  HWND NewHandle() { return next_handle_.fetch_add(1); }

  void Register(HWND handle, Receiver receiver) {
    std::lock_guard<std::mutex> guard(mutex_);
    receivers_[handle] = std::move(receiver);
  }

  void Unregister(HWND handle) {
    Receiver gone;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = receivers_.find(handle);
      if (it == receivers_.end()) {
        return;
      }
      gone = std::move(it->second);
      receivers_.erase(it);
    }
    // `gone` is released here, outside the lock: a handler may own objects
    // whose destruction unregisters further handles.
  }

  bool Find(HWND handle, Receiver& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (shut_down_.load()) {
      return false;
    }
    auto it = receivers_.find(handle);
    if (it == receivers_.end()) {
      return false;
    }
    out = it->second;
    return true;
  }

  bool Contains(HWND handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    return receivers_.count(handle) != 0;
  }

  void AddWaiter(const std::shared_ptr<PendingSend>& send) {
    std::lock_guard<std::mutex> guard(mutex_);
    waiters_.insert(send.get());
  }
  void RemoveWaiter(const std::shared_ptr<PendingSend>& send) {
    std::lock_guard<std::mutex> guard(mutex_);
    waiters_.erase(send.get());
  }

  void Shutdown() {
    std::unordered_map<HWND, Receiver> gone;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      shut_down_.store(true);
      gone.swap(receivers_);
      for (PendingSend* send : waiters_) {
        std::lock_guard<std::mutex> send_guard(send->mutex);
        send->changed.notify_all();
      }
    }
  }

  void Restart() { shut_down_.store(false); }

  // Read without the registry's lock: a waiting sender asks it while holding
  // its own message's lock, which Shutdown takes while holding the registry's.
  bool ShutDown() const { return shut_down_.load(); }

 private:
  std::mutex mutex_;
  std::unordered_map<HWND, Receiver> receivers_;
  std::unordered_set<PendingSend*> waiters_;
  std::atomic<bool> shut_down_{false};
  std::atomic<HWND> next_handle_{0x10000};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives to the very end of the process
  return *registry;
}

// Runs on the receiver's loop thread.
void Deliver(const std::shared_ptr<PendingSend>& send, HWND handle) {
  Receiver receiver;
  bool found = TheRegistry().Find(handle, receiver);
  {
    std::lock_guard<std::mutex> guard(send->mutex);
    if (send->finished) {
      return;
    }
    if (!found) {
      send->finished = true;
      send->message.Payload = MessagePayload();
      send->changed.notify_all();
      return;
    }
    send->running = true;
  }
  // The handler runs without the lock: it may show a modal box and run a
  // nested loop that delivers further messages meanwhile. An error that
  // escapes the handler still releases the sender, then goes on to the
  // loop, which reports it.
  try {
    (*receiver.handler)(send->message);
  } catch (...) {
    std::lock_guard<std::mutex> guard(send->mutex);
    send->running = false;
    send->finished = true;
    send->message.Payload = MessagePayload();
    send->changed.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> guard(send->mutex);
  send->running = false;
  send->finished = true;
  send->delivered = true;
  send->message.Payload = MessagePayload();
  send->changed.notify_all();
}

}  // namespace

HWND NewHandle() { return TheRegistry().NewHandle(); }

void RegisterReceiver(HWND handle, std::shared_ptr<MessageLoop> loop, MessageHandler handler) {
  TheRegistry().Register(
      handle, Receiver{std::move(loop), std::make_shared<MessageHandler>(std::move(handler))});
}

void UnregisterReceiver(HWND handle) { TheRegistry().Unregister(handle); }

bool IsReceiver(HWND handle) { return TheRegistry().Contains(handle); }

bool SendMessage(HWND handle, std::uint32_t msg, std::intptr_t wparam, std::intptr_t lparam,
                 MessagePayload payload) {
  Receiver receiver;
  if (!TheRegistry().Find(handle, receiver)) {
    return false;  // `payload` is freed here
  }
  TMessage message;
  message.Msg = msg;
  message.WParam = wparam;
  message.LParam = payload ? payload.Address() : lparam;
  message.Payload = std::move(payload);

  if (receiver.loop->InLoopThread()) {
    (*receiver.handler)(message);
    return true;
  }

  auto send = std::make_shared<PendingSend>();
  send->message = std::move(message);
  TheRegistry().AddWaiter(send);
  bool posted = receiver.loop->Post([send, handle] { Deliver(send, handle); });
  if (!posted) {
    TheRegistry().RemoveWaiter(send);
    std::lock_guard<std::mutex> guard(send->mutex);
    send->finished = true;
    send->message.Payload = MessagePayload();
    return false;
  }

  std::unique_lock<std::mutex> lock(send->mutex);
  send->changed.wait(lock, [&] {
    return send->finished || (!send->running && TheRegistry().ShutDown());
  });
  bool delivered = send->delivered;
  if (!send->finished) {
    // Given up at shutdown: the queued task will find the message finished
    // and do nothing; the payload goes now.
    send->finished = true;
    send->message.Payload = MessagePayload();
  }
  lock.unlock();
  TheRegistry().RemoveWaiter(send);
  return delivered;
}

void ShutdownMessaging() { TheRegistry().Shutdown(); }

bool MessagingShutDown() { return TheRegistry().ShutDown(); }

void RestartMessaging() { TheRegistry().Restart(); }

}  // namespace kelvane
