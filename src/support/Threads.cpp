#include "Threads.h"

#include <condition_variable>

namespace kelvane {
namespace {

std::mutex live_mutex;
std::condition_variable live_changed;
int live_count = 0;
// Threads of objects that freed themselves. A thread counts as ended once its
// object is gone, but the system thread still runs its thread-local clean-up
// (libraries' per-thread state) after that; joining it here is what makes
// "all workers ended" true to the last byte.
struct FinishedThreads {
  std::vector<std::thread> threads;
  // At process exit nobody waits any more: what is left is let go.
  ~FinishedThreads() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) {
        thread.detach();
      }
    }
  }
};
FinishedThreads finished_holder;
std::vector<std::thread>& finished_threads = finished_holder.threads;

void JoinFinished(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  threads.clear();
}

void ThreadStarted() {
  std::lock_guard<std::mutex> guard(live_mutex);
  ++live_count;
}

void ThreadEnded(std::thread self) {
  std::lock_guard<std::mutex> guard(live_mutex);
  if (self.joinable()) {
    finished_threads.push_back(std::move(self));
  }
  --live_count;
  live_changed.notify_all();
}

void ThreadEnded() { ThreadEnded(std::thread()); }

}  // namespace

TThread::TThread(bool CreateSuspended) : suspended_(CreateSuspended) {}

TThread::~TThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  } else if (thread_.joinable()) {
    thread_.detach();
  }
}

void TThread::AfterConstruction() {
  if (!suspended_) {
    Start();
  }
}

void TThread::Start() {
  if (started_) {
    return;
  }
  started_ = true;
  suspended_ = false;
  // Threads that ended since the last start are joined now, so that their
  // number stays small.
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> guard(live_mutex);
    finished.swap(finished_threads);
  }
  JoinFinished(finished);
  ThreadStarted();
  std::lock_guard<std::mutex> guard(start_mutex_);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    ThreadEnded();
    throw;
  }
}

void TThread::Run() {
  // Wait until Start has stored the std::thread, so that moving it below
  // cannot race with that assignment.
  { std::lock_guard<std::mutex> guard(start_mutex_); }
  try {
    Execute();
  } catch (...) {
    // An error that escapes Execute ends the thread quietly, as the thread
    // class of the platform did; workers catch what they must report.
  }
  if (FreeOnTerminate.load()) {
    std::thread self = std::move(thread_);
    delete this;
    ThreadEnded(std::move(self));
    return;
  }
  ThreadEnded();
}

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

int TThread::LiveCount() {
  std::lock_guard<std::mutex> guard(live_mutex);
  return live_count;
}

bool TThread::WaitForAll(std::chrono::milliseconds bound) {
  std::vector<std::thread> finished;
  {
    std::unique_lock<std::mutex> lock(live_mutex);
    if (!live_changed.wait_for(lock, bound, [] { return live_count == 0; })) {
      return false;
    }
    finished.swap(finished_threads);
  }
  // Every object is gone; what is left of each thread is its exit.
  JoinFinished(finished);
  return true;
}

}  // namespace kelvane
