// The GUI thread's side of worker messaging: tasks posted by worker threads
// run on the Qt event loop of the GUI thread.
//
// A task travels through a queue under a lock of our own, and the GUI thread
// is woken through an event descriptor that Qt watches. No Qt object or
// event crosses between threads, so every hand-over is one that a thread
// checker can follow.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/Messaging.h"

class QSocketNotifier;

namespace kelvane::kit {

class TQtMessageLoop : public QObject, public MessageLoop {
  Q_OBJECT
 public:
  // The loop of the GUI thread, made there on first use. It lives to the
  // end of the process: worker threads may hold it after every window is
  // gone, and it must never be destroyed on one of them.
  static std::shared_ptr<TQtMessageLoop> Instance();
  ~TQtMessageLoop() override;

  bool InLoopThread() const override;
  // Queues the task and wakes the GUI thread; any thread may call it. The
  // task runs on the GUI thread's next turn of its event loop.
  bool Post(std::function<void()> task) override;

 private:
  TQtMessageLoop();
  void RunTasks();

  const std::thread::id owner_;
  int wakeFd_;
  QSocketNotifier* wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace kelvane::kit
