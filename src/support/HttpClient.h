// The program's HTTP client over libcurl. One object serves one worker: it
// keeps one connection cache, so its requests to one host reuse the
// connection (keep-alive). It is used by one thread at a time; only Abort may
// be called from another thread.
//
// Three operations:
// - PostForm: the catalogue form post. Content type
//   "application/x-www-form-urlencoded" and no other header of ours: no
//   Accept, Expect or User-Agent; redirects are not followed.
// - Get: a page fetch with the caller's Referer and User-Agent; up to five
//   redirects are followed.
// - PostRaw: body bytes sent as they are, with the form content type; the
//   answer is discarded.
//
// Only http and https are used, for requests and redirects. Proxies come
// from the environment as curl reads it (http_proxy, https_proxy, all_proxy,
// no_proxy), else from the settings file's "proxy". No cookies are kept,
// nothing is compressed. Every failure is an HttpError with a readable
// message. A running transfer ends within a fraction of a second after Abort
// or AbortAllTransfers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpTimeouts {
  std::chrono::milliseconds Connect{30000};
  // The longest wait without any data arriving. A transfer that moves less
  // than 100 bytes a second on average over this time fails the same way.
  std::chrono::milliseconds Read{60000};
};

// A larger answer body is an error: a hostile server must not exhaust memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

class HttpClient {
 public:
  explicit HttpClient(HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void SetTimeouts(HttpTimeouts timeouts) { timeouts_ = timeouts; }

  // Posts `items` ("name=value" each) form-encoded and joined by "&". After
  // the call, also after an error, `response` holds the body of a 2xx answer;
  // for any other answer it holds nothing, after a broken answer the part
  // received. Any status outside 200-299 is an error.
  void PostForm(const std::string& url, const std::vector<std::u16string>& items,
                std::string& response);

  // Fetches `url` and returns the body bytes. An empty referer or agent sends
  // no such header. No connection, a time-out and a status of 400 and above
  // are errors.
  std::string Get(const std::string& url, const std::string& referer, const std::string& agent);

  // Posts `body` unchanged; the answer is read and dropped. A status of 400
  // and above is an error.
  void PostRaw(const std::string& url, const std::string& body);

  // Ends a running transfer at once and refuses every later one.
  void Abort();

 private:
  struct Transfer;
  void Prepare(const std::string& url, Transfer& transfer);
  void SetPostBody(const std::string& body);
  void Perform(Transfer& transfer);
  long ResponseCode() const;

  void* easy_ = nullptr;     // CURL*
  void* multi_ = nullptr;    // CURLM*, holds the connection cache
  void* headers_ = nullptr;  // curl_slist* of the running request
  HttpTimeouts timeouts_;
  std::atomic<bool> aborted_{false};
  char error_[256] = {};
};

// The form post body: each item's name (text before the first "=") and value
// encoded separately (letters, digits, "*-._" kept, space "+", every other
// byte of its UTF-8 form "%XX") and the items joined by "&".
std::string EncodeFormItems(const std::vector<std::u16string>& items);

// `url` with every space, control byte and byte above 127 written as "%XX",
// as a browser puts an address on the wire.
std::string WireUrl(const std::string& url);

}  // namespace kelvane
