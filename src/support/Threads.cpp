#include "Threads.h"

#include <condition_variable>

namespace kelvane {
namespace {

std::mutex live_mutex;
std::condition_variable live_changed;
int live_count = 0;

void ThreadStarted() {
  std::lock_guard<std::mutex> guard(live_mutex);
  ++live_count;
}

void ThreadEnded() {
  std::lock_guard<std::mutex> guard(live_mutex);
  --live_count;
  live_changed.notify_all();
}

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
  // Wait until Start has stored the std::thread, so that detaching it below
  // cannot race with that assignment.
  { std::lock_guard<std::mutex> guard(start_mutex_); }
  try {
    Execute();
  } catch (...) {
    // An error that escapes Execute ends the thread quietly, as the thread
    // class of the platform did; workers catch what they must report.
  }
  if (FreeOnTerminate.load()) {
    thread_.detach();
    delete this;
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
  std::unique_lock<std::mutex> lock(live_mutex);
  return live_changed.wait_for(lock, bound, [] { return live_count == 0; });
}

}  // namespace kelvane
