// A local server that keeps transfers alive without finishing them: a
// request the test chooses gets its headers and then one byte of body every
// so often, for as long as the client listens. Everything else is answered
// at once with the body the test gives. Serves on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kelvane::testing {

class TrickleServer {
 public:
  // For a request's path and query keys (decoded): the body to answer with
  // at once, or nothing to trickle.
  using Route = std::function<std::optional<std::string>(
      const std::string& path, const std::map<std::string, std::string>& query)>;

  explicit TrickleServer(Route route,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  // Stops serving; trickles end at once.
  ~TrickleServer();
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  // "http://127.0.0.1:<port>", no final "/".
  std::string BaseUrl() const;

  // Trickles started so far, and those whose client has gone away.
  int TricklesStarted() const { return started_.load(); }
  int TricklesDropped() const { return dropped_.load(); }
  int TricklesRunning() const { return started_.load() - dropped_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> started_{0};
  std::atomic<int> dropped_{0};
};

}  // namespace kelvane::testing
