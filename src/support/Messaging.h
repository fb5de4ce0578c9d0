// Messages from worker threads to the thread that owns a window.
//
// A window (or any receiver) has an opaque handle. Handles are handed out by
// NewHandle and never reused, so the handle of a destroyed receiver finds
// nothing. SendMessage blocks the calling thread until the receiver's handler
// has run on the receiver's own loop thread; called on that thread it runs
// the handler directly.
//
// A message may carry a payload object. Ownership travels with the message:
// the handler takes it with Payload.Take<T>(); whatever is not taken, or a
// message that cannot be delivered (receiver gone, program ending), is freed
// by the messaging layer. Nothing leaks and no handler runs for a receiver
// that is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>

namespace kelvane {

using HWND = std::uint64_t;  // 0 is "no window"

// An owned object of any type.
class MessagePayload {
 public:
  MessagePayload() = default;
  template <class T>
  explicit MessagePayload(std::unique_ptr<T> object)
      : object_(object.release(), [](void* p) { delete static_cast<T*>(p); }),
        type_(&typeid(T)) {}

  // Hands the object to the caller; null when empty or of another type.
  template <class T>
  std::unique_ptr<T> Take() {
    if (!object_ || *type_ != typeid(T)) {
      return nullptr;
    }
    type_ = nullptr;
    return std::unique_ptr<T>(static_cast<T*>(object_.release()));
  }

  // Looks at the object without taking it; null when empty or of another type.
  template <class T>
  T* Peek() const {
    if (!object_ || *type_ != typeid(T)) {
      return nullptr;
    }
    return static_cast<T*>(object_.get());
  }

  explicit operator bool() const { return static_cast<bool>(object_); }
  std::intptr_t Address() const { return reinterpret_cast<std::intptr_t>(object_.get()); }

 private:
  using Deleter = void (*)(void*);
  std::unique_ptr<void, Deleter> object_{nullptr, [](void*) {}};
  const std::type_info* type_ = nullptr;
};

struct TMessage {
  std::uint32_t Msg = 0;
  std::intptr_t WParam = 0;
  // The integer argument; for a message with a payload, the payload's address.
  std::intptr_t LParam = 0;
  MessagePayload Payload;
};

using MessageHandler = std::function<void(TMessage&)>;

// The thread a receiver lives on, and a way to run work there.
class MessageLoop {
 public:
  virtual ~MessageLoop() = default;
  // True on the loop's own thread.
  virtual bool InLoopThread() const = 0;
  // Queues a task to run on the loop's thread; false when the loop takes no
  // more work. A queued task that never runs must still be destroyed.
  virtual bool Post(std::function<void()> task) = 0;
};

// A new handle, never handed out before.
HWND NewHandle();

// Binds a handler to a handle; its messages run on `loop`.
void RegisterReceiver(HWND handle, std::shared_ptr<MessageLoop> loop, MessageHandler handler);

// Unbinds a handle. Messages sent to it from then on, and messages queued for
// it that have not run yet, are dropped and their payloads freed. Call it on
// the receiver's loop thread.
void UnregisterReceiver(HWND handle);

bool IsReceiver(HWND handle);

// Sends a message and waits until the handler has run. Returns true when the
// handler ran; false when the message was dropped (its payload is then freed).
bool SendMessage(HWND handle, std::uint32_t msg, std::intptr_t wparam, std::intptr_t lparam,
                 MessagePayload payload = {});

// Ends all messaging: every send waiting now or started later returns false
// at once, and queued messages are dropped with their payloads.
void ShutdownMessaging();
bool MessagingShutDown();

// Re-opens messaging after ShutdownMessaging; for tests that run several
// programs' lives in one process.
void RestartMessaging();

}  // namespace kelvane
