#include "Interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kelvane::cli {
namespace {

// Never destroyed: the watcher thread may still use it while the process
// runs its exit handlers.
struct WakeState {
  std::atomic<int> signal{0};  // the first interrupt that arrived
  std::mutex mutex;
  std::weak_ptr<MessageLoop> loop;
};

WakeState& State() {
  static auto* state = new WakeState;
  return *state;
}

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void Wake() {
  std::shared_ptr<MessageLoop> loop;
  {
    std::lock_guard<std::mutex> guard(State().mutex);
    loop = State().loop.lock();
  }
  // An empty task is enough: the loop re-checks Interrupted() after it.
  if (loop)
    loop->Post([] {});
}

}  // namespace

void WatchInterrupts() {
  State();
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The watcher lives until the process ends; it owns nothing.
  std::thread([signals] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) == 0) {
        int none = 0;
        State().signal.compare_exchange_strong(none, number);
        Wake();
      }
    }
  }).detach();
}

bool Interrupted() {
  return State().signal.load() != 0;
}

int InterruptSignal() {
  return State().signal.load();
}

void WakeOnInterrupt(std::weak_ptr<MessageLoop> loop) {
  std::lock_guard<std::mutex> guard(State().mutex);
  State().loop = std::move(loop);
}

}  // namespace kelvane::cli
