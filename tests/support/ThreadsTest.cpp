/*
 * Tests TThread and TThreadList. A thread made by TThread::Create runs Execute once and, with
 * FreeOnTerminate set, deletes itself; LiveCount counts such threads and WaitForAll waits for them
 * to end. A suspended thread runs only after Start; TThreadList takes additions from many threads
 * under one lock.
 */
#include "support/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// The counters are the test's own atomics; WaitForAll must return before they leave scope, because
// each thread touches them up to its deletion.
class Worker : public TThread {
 public:
  Worker(bool suspended, std::atomic<int>* runs, std::atomic<int>* destroyed)
      : TThread(suspended), runs_(runs), destroyed_(destroyed) {
    FreeOnTerminate = true;
  }
  ~Worker() override { ++*destroyed_; }

 protected:
  void Execute() override { ++*runs_; }

 private:
  std::atomic<int>* runs_;
  std::atomic<int>* destroyed_;
};

TEST(Threads, RunningThreadFreesItselfAndIsCounted) {
  std::atomic<int> runs{0}, destroyed{0};
  for (int i = 0; i < 20; ++i) {
    TThread::Create<Worker>(false, &runs, &destroyed);
  }
  // Both counts reach 20 and LiveCount is 0 once WaitForAll returns, so it waits until the threads
  // have deleted themselves.
  ASSERT_TRUE(TThread::WaitForAll(5s));
  EXPECT_EQ(runs, 20);
  EXPECT_EQ(destroyed, 20);
  EXPECT_EQ(TThread::LiveCount(), 0);
}

TEST(Threads, SuspendedThreadWaitsForStart) {
  std::atomic<int> runs{0}, destroyed{0};
  Worker* worker = TThread::Create<Worker>(true, &runs, &destroyed);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 0);
  // After Start the thread deletes itself when done, so worker must not be used past this point.
  worker->Start();
  ASSERT_TRUE(TThread::WaitForAll(5s));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(Threads, ThreadListAddsUnderItsLock) {
  TThreadList<int> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) {
        list.Add(i);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // LockList hands out the vector under the lock, which stays held until UnlockList; 4 threads
  // times 1000 additions make 4000 items.
  std::vector<int>& items = list.LockList();
  EXPECT_EQ(items.size(), 4000u);
  list.UnlockList();
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace kelvane
