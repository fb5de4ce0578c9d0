// A way to stop a worker that frees itself: whoever started it keeps the
// signal, the worker looks at it and attaches its HTTP client while a
// transfer may run. Stop aborts that client's transfer at once; a stopped
// worker ends quietly, since a stop is no failure.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "support/HttpClient.h"

namespace kelvane {

class TStopSignal {
 public:
  // Any thread may stop; stopping twice does nothing more.
  void Stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_.store(true);
    if (client_ != nullptr) {
      client_->Abort();
    }
  }

  bool Stopped() const { return stopped_.load(); }

  // The client that Stop aborts; a client attached after the stop is aborted
  // at once. Detach it before it goes.
  void Attach(HttpClient& client) {
    std::lock_guard<std::mutex> guard(mutex_);
    client_ = &client;
    if (stopped_.load()) {
      client.Abort();
    }
  }
  void Detach() {
    std::lock_guard<std::mutex> guard(mutex_);
    client_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  HttpClient* client_ = nullptr;
};

// Attaches a client to a signal (when there is one) for the scope's length.
class TStopAttachment {
 public:
  TStopAttachment(const std::shared_ptr<TStopSignal>& signal, HttpClient& client)
      : signal_(signal) {
    if (signal_) {
      signal_->Attach(client);
    }
  }
  ~TStopAttachment() {
    if (signal_) {
      signal_->Detach();
    }
  }
  TStopAttachment(const TStopAttachment&) = delete;
  TStopAttachment& operator=(const TStopAttachment&) = delete;

 private:
  std::shared_ptr<TStopSignal> signal_;
};

inline bool IsStopped(const std::shared_ptr<TStopSignal>& signal) {
  return signal && signal->Stopped();
}

}  // namespace kelvane
