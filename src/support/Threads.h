// Worker threads and locked lists.
//
// TThread is a thread object in the style the workers are written in: it is
// created suspended or running, runs its Execute once, and may free itself
// when Execute returns (FreeOnTerminate). The program keeps count of the
// threads that are still alive so that it can end in an orderly way.
//
// TThreadList is a list with its own lock: Add appends under the lock; a
// reader takes the lock with LockList, walks the list and calls UnlockList.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvane {

class TThread {
 public:
  // A thread created running starts when AfterConstruction runs; use
  // TThread::Create<T>(...) so that this happens once T is fully built.
  explicit TThread(bool CreateSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Builds a T and starts it unless it was created suspended.
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    thread->AfterConstruction();
    return thread;
  }

  void AfterConstruction();

  // Starts a suspended thread; does nothing for a thread that already ran.
  void Start();
  void Resume() { Start(); }

  // Asks Execute to stop; Execute polls Terminated().
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  // Waits for the end of a thread that does not free itself.
  void WaitFor();

  // When set, the object deletes itself on its own thread once Execute has
  // returned. Set it before the thread ends.
  std::atomic<bool> FreeOnTerminate{false};

  // Number of started threads whose run (and, for self-freeing threads,
  // whose destruction) has not finished yet.
  static int LiveCount();

  // Waits until no started thread is alive any more, at most `bound`.
  // Returns true when all have ended.
  static bool WaitForAll(std::chrono::milliseconds bound);

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::thread thread_;
  std::mutex start_mutex_;  // held while Start hands the new thread to thread_
  bool suspended_;
  bool started_ = false;
  std::atomic<bool> terminated_{false};
};

template <class T>
class TThreadList {
 public:
  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  void Add(T item) {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.push_back(std::move(item));
  }

  // Takes the lock and gives the list; the caller must call UnlockList.
  std::vector<T>& LockList() {
    mutex_.lock();
    return items_;
  }
  void UnlockList() { mutex_.unlock(); }

  // Empties the list under its lock; owned items go with it.
  void Clear() {
    std::vector<T> old;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      old.swap(items_);
    }
  }

  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_.size();
  }

  // Scoped access: the lock is held for the lifetime of the returned object.
  class Locked {
   public:
    explicit Locked(TThreadList& list) : list_(list), items_(list.LockList()) {}
    ~Locked() { list_.UnlockList(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    std::vector<T>& operator*() { return items_; }
    std::vector<T>* operator->() { return &items_; }

   private:
    TThreadList& list_;
    std::vector<T>& items_;
  };
  Locked Lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
};

}  // namespace kelvane
