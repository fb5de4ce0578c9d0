#include "app/kit/QtMessageLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "app/kit/Application.h"

namespace kelvane::kit {

std::shared_ptr<TQtMessageLoop> TQtMessageLoop::Instance() {
  static auto* loop = new std::shared_ptr<TQtMessageLoop>(new TQtMessageLoop);
  return *loop;
}

TQtMessageLoop::TQtMessageLoop()
    : owner_(std::this_thread::get_id()), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wakeFd_ < 0) {
    throw std::runtime_error("无法建立线程间的消息通道。");
  }
  wake_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
  connect(wake_, &QSocketNotifier::activated, this, &TQtMessageLoop::RunTasks);
}

TQtMessageLoop::~TQtMessageLoop() {
  delete wake_;
  close(wakeFd_);
}

bool TQtMessageLoop::InLoopThread() const {
  return std::this_thread::get_id() == owner_;
}

bool TQtMessageLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  // The counter only wakes the GUI thread; a full counter is awake anyway.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  return true;
}

void TQtMessageLoop::RunTasks() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An error that escapes a message handler must not unwind through Qt's
    // event dispatch; it is reported like any other unhandled error.
    try {
      task();
    } catch (const std::exception& error) {
      TApplication::ShowException(error);
    } catch (...) {
      TApplication::ShowUnknownException();
    }
  }
}

}  // namespace kelvane::kit
