#include "MessageQueue.h"

#include <algorithm>

namespace kelvane {

namespace {
constexpr std::chrono::milliseconds kPollSlice{10};
}

QueueMessageLoop::QueueMessageLoop() : owner_(std::this_thread::get_id()) {}

QueueMessageLoop::~QueueMessageLoop() { Close(); }

bool QueueMessageLoop::InLoopThread() const { return std::this_thread::get_id() == owner_; }

bool QueueMessageLoop::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) {
    return false;
  }
  tasks_.push_back(std::move(task));
  changed_.notify_all();
  return true;
}

void QueueMessageLoop::Run() {
  RunUntil([] { return false; }, std::chrono::milliseconds::max());
}

bool QueueMessageLoop::RunUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  const bool forever = bound == std::chrono::milliseconds::max();
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max() : start + bound;
  while (!done()) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [&] { return quit_ || !tasks_.empty(); };
      // Wake up now and then even without a task: `done` may be changed by
      // another thread, which does not post anything to this loop.
      const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kPollSlice);
      if (!changed_.wait_until(lock, slice, ready)) {
        if (std::chrono::steady_clock::now() >= deadline) {
          break;
        }
        continue;
      }
      if (quit_) {
        quit_ = false;
        break;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  return done();
}

void QueueMessageLoop::Quit() {
  std::lock_guard<std::mutex> guard(mutex_);
  quit_ = true;
  changed_.notify_all();
}

void QueueMessageLoop::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // The dropped tasks are destroyed here, outside the lock; a message task
  // frees its payload as it goes.
}

}  // namespace kelvane
