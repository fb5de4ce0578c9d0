// A message loop of plain C++: a queue of tasks run by the thread that made
// the loop. The command-line program and tests receive worker messages on it;
// the window uses Qt's loop instead.
#pragma once

#include "Messaging.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvane {

class QueueMessageLoop : public MessageLoop {
 public:
  QueueMessageLoop();
  ~QueueMessageLoop() override;

  bool InLoopThread() const override;
  bool Post(std::function<void()> task) override;

  // Runs queued tasks until Quit is called.
  void Run();
  // Runs queued tasks until `done` holds or `bound` has passed; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
  // Makes Run return after the task that is running now.
  void Quit();
  // Takes no more tasks and drops those still queued.
  void Close();

 private:
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool closed_ = false;
};

}  // namespace kelvane
