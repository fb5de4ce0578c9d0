#include "Interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "ExitStatus.h"

namespace kelvane::cli {
namespace {

// How long the main thread has to end the run itself, writing its notice
// and stopping its workers, before the program is ended from outside it;
// and how long that forced end waits for a result line being written.
constexpr std::chrono::milliseconds kOwnEnd{1000};
constexpr std::chrono::milliseconds kLineBound{500};

struct EndReason {
  int status;
  const char* chinese;
  const char* english;
};

// Never destroyed: the watcher and the timers may still use it while the
// process runs its exit handlers.
struct EndState {
  std::atomic<const EndReason*> reason{nullptr};  // the first end requested
  std::atomic<bool> noticed{false};               // its notice is written
  std::atomic<bool> finished{false};              // the run has its outcome
  std::mutex mutex;
  std::weak_ptr<MessageLoop> loop;
};

EndState& State() {
  static auto* state = new EndState;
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

// The notice written straight to the file, and only when it can be written
// at once: standard error may be a pipe as full as standard output.
void WriteNoticeNow(const EndReason& reason) {
  std::string line = NoticeLine(reason.chinese, reason.english);
  if (isatty(STDERR_FILENO) == 1)
    line.insert(0, "\r\033[K");  // over a progress line

  pollfd target{STDERR_FILENO, POLLOUT, 0};
  if (poll(&target, 1, 100) == 1 && (target.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  }
}

// The end from outside the main thread: it waits for a result line being
// written to be whole (within a bound), writes the notice unless the main
// thread did, and leaves without the exit handlers, which could wait on
// the blocked main thread or free what workers still use.
[[noreturn]] void ForceEnd(const EndReason& reason) {
  const bool locked = OutputLock().try_lock_for(kLineBound);
  if (!State().noticed.exchange(true))
    WriteNoticeNow(reason);
  if (locked)
    std::fflush(stdout);  // holds no partial line: lines are flushed whole
  _exit(reason.status);
}

void RequestEnd(const EndReason* reason) {
  if (reason->status == kSearchFailed && State().finished.load())
    return;  // the time ran out after the run had its outcome
  const EndReason* none = nullptr;
  if (!State().reason.compare_exchange_strong(none, reason))
    return;  // the run is ending already
  Wake();
  std::thread([reason] {
    std::this_thread::sleep_for(kOwnEnd);
    ForceEnd(*reason);
  }).detach();
}

const EndReason kInterruptReason{kInterruptedBase + SIGINT, "已中断", "interrupted"};
const EndReason kTerminateReason{kInterruptedBase + SIGTERM, "已中断", "interrupted"};
const EndReason kTimeOutReason{kSearchFailed, "超时", "timed out"};

}  // namespace

void WatchInterrupts() {
  State();
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The watcher lives until the process ends; it owns nothing.
  std::thread([signals] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) == 0)
        RequestEnd(number == SIGINT ? &kInterruptReason : &kTerminateReason);
    }
  }).detach();
}

void LimitRunTime(std::chrono::duration<double> limit) {
  // A limit of years is no limit; capped, it stays within the clock's range.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min(limit, std::chrono::duration<double>(std::chrono::hours(24 * 365))));
  std::thread([wait] {
    std::this_thread::sleep_for(wait);
    RequestEnd(&kTimeOutReason);
  }).detach();
}

void FinishRun() {
  State().finished = true;
}

bool Interrupted() {
  return State().reason.load() != nullptr;
}

int EndEarly(Console& console) {
  const EndReason* reason = State().reason.load();
  if (reason == nullptr)
    return kSearchFailed;  // not reached: only called once the run is ending
  if (!State().noticed.exchange(true))
    console.Notice(reason->chinese, reason->english);
  return reason->status;
}

void WakeOnInterrupt(std::weak_ptr<MessageLoop> loop) {
  std::lock_guard<std::mutex> guard(State().mutex);
  State().loop = std::move(loop);
}

}  // namespace kelvane::cli
