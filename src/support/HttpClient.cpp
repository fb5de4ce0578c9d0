#include "HttpClient.h"

#include <curl/curl.h>

#include <deque>
#include <mutex>
#include <new>
#include <string_view>

#include "CodePage.h"
#include "Config.h"
#include "Lifetime.h"
#include "TextHelpers.h"

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded";
// How often a waiting transfer looks at the abort flags.
constexpr int kPollMilliseconds = 100;
// A transfer that averages less than this over its time-out has timed out,
// however steadily a server trickles its bytes.
constexpr double kMinBytesPerSecond = 100;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Easy(void* handle) {
  return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
  return static_cast<CURLM*>(handle);
}

bool IsFormSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::string EncodeFormPart(std::string_view bytes) {
  return PercentEncode(bytes, IsFormSafe);
}

}  // namespace

std::string EncodeFormItems(const std::vector<std::u16string>& items) {
  std::string body;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string item = ToUtf8(items[i]);
    if (i > 0) {
      body.push_back('&');
    }
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      body += EncodeFormPart(item);
    } else {
      body += EncodeFormPart(std::string_view(item).substr(0, eq)) + "=" +
              EncodeFormPart(std::string_view(item).substr(eq + 1));
    }
  }
  return body;
}

std::string WireUrl(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

// Whether a transfer keeps the minimum speed: the bytes moved during the
// last `window` must average kMinBytesPerSecond. Fed a sample of the byte
// count now and then; judges only once the transfer has run a whole window.
class SpeedWindow {
 public:
  explicit SpeedWindow(std::chrono::milliseconds window)
      : window_(window),
        min_bytes_(kMinBytesPerSecond * std::chrono::duration<double>(window).count()) {}

  // False when the last window moved too few bytes.
  bool Keeps(Clock::time_point now, size_t transferred) {
    if (samples_.empty() ||
        now - samples_.back().at >= std::chrono::milliseconds(kPollMilliseconds)) {
      samples_.push_back({now, transferred});
    }
    // The oldest sample kept is the last one at or before the window's start.
    while (samples_.size() >= 2 && samples_[1].at <= now - window_) {
      samples_.pop_front();
    }
    const Sample& first = samples_.front();
    if (now - first.at < window_) {
      return true;
    }
    return static_cast<double>(transferred - first.bytes) >= min_bytes_;
  }

 private:
  struct Sample {
    Clock::time_point at;
    size_t bytes;
  };
  std::chrono::milliseconds window_;
  double min_bytes_;
  std::deque<Sample> samples_;
};

}  // namespace

// The state of one request, reached from libcurl's callbacks.
struct HttpClient::Transfer {
  std::string url;
  std::string* body = nullptr;  // null: the body is dropped
  bool only_2xx = false;        // keep the body of a 2xx answer only
  CURL* easy = nullptr;
  size_t received = 0;     // body bytes of the current answer
  size_t transferred = 0;  // bytes both ways, headers included
  bool too_large = false;
  curl_off_t uploaded = 0;
  Clock::time_point last_activity = Clock::now();

  void Touch() { last_activity = Clock::now(); }

  bool Keeps() const {
    if (body == nullptr) {
      return false;
    }
    if (!only_2xx) {
      return true;
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code <= 299;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->Touch();
    self->transferred += length;
    if (self->received + length > kMaxBodyBytes) {
      self->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    self->received += length;
    if (self->Keeps()) {
      self->body->append(data, length);
    }
    return length;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->Touch();
    self->transferred += length;
    // A new status line starts a new answer (after a redirect or an interim
    // answer): what came before belongs to no one.
    if (length >= 5 && std::string_view(data, 5) == "HTTP/") {
      self->received = 0;
      if (self->body != nullptr && !self->only_2xx) {
        self->body->clear();
      }
    }
    return length;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(user);
    if (ulnow != self->uploaded) {
      if (ulnow > self->uploaded) {
        self->transferred += static_cast<size_t>(ulnow - self->uploaded);
      }
      self->uploaded = ulnow;
      self->Touch();
    }
    return TransfersAborted() ? 1 : 0;
  }
};

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
  GlobalInit();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) {
    curl_easy_cleanup(Easy(easy_));
    curl_multi_cleanup(Multi(multi_));
    throw HttpError("cannot create an HTTP client");
  }
}

HttpClient::~HttpClient() {
  curl_multi_cleanup(Multi(multi_));
  curl_easy_cleanup(Easy(easy_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void HttpClient::Abort() {
  aborted_.store(true);
  curl_multi_wakeup(Multi(multi_));
}

void HttpClient::Prepare(const std::string& url, Transfer& transfer) {
  CURL* easy = Easy(easy_);
  // Reset drops every option of the previous request; the connection cache
  // lives in the multi handle and survives.
  curl_easy_reset(easy);
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  headers_ = nullptr;
  error_[0] = '\0';
  transfer.url = url;
  transfer.easy = easy;
  const std::string wire = WireUrl(url);
  curl_easy_setopt(easy, CURLOPT_URL, wire.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl takes http_proxy, https_proxy, all_proxy and no_proxy from the
  // environment itself; the settings file's proxy counts when none is set.
  if (const auto proxy = config::SettingsProxy()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.Connect.count()));
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

void HttpClient::SetPostBody(const std::string& body) {
  CURL* easy = Easy(easy_);
  curl_slist* headers = nullptr;
  for (const char* line : {kFormContentType, "Accept:", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers, line);
    if (next == nullptr) {
      curl_slist_free_all(headers);
      throw std::bad_alloc();
    }
    headers = next;
  }
  headers_ = headers;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
}

long HttpClient::ResponseCode() const {
  long code = 0;
  curl_easy_getinfo(Easy(easy_), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void HttpClient::Perform(Transfer& transfer) {
  auto aborted = [this] { return aborted_.load() || TransfersAborted(); };
  if (aborted()) {
    throw HttpError("transfer aborted: " + transfer.url);
  }
  CURLM* multi = Multi(multi_);
  CURL* easy = Easy(easy_);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    throw HttpError("cannot start a transfer: " + transfer.url);
  }
  // Taken out of the multi handle on every path; a transfer taken out half
  // way closes its connection.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  transfer.Touch();
  SpeedWindow speed(timeouts_.Read);
  speed.Keeps(Clock::now(), 0);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      throw HttpError(std::string("HTTP transfer failed: ") + curl_multi_strerror(code));
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) {
      break;
    }
    if (aborted()) {
      throw HttpError("transfer aborted: " + transfer.url);
    }
    // Silence for the whole time-out, or a trickle too slow over it: both
    // are the same time-out to the caller.
    const auto now = Clock::now();
    if (now - transfer.last_activity > timeouts_.Read || !speed.Keeps(now, transfer.transferred)) {
      throw HttpError("no answer within " + std::to_string(timeouts_.Read.count()) +
                      " ms: " + transfer.url);
    }
    curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  }

  if (transfer.too_large) {
    throw HttpError("answer larger than " + std::to_string(kMaxBodyBytes) +
                    " bytes: " + transfer.url);
  }
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    throw HttpError("HTTP status " + std::to_string(ResponseCode()) + ": " + transfer.url);
  }
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    throw HttpError("transfer aborted: " + transfer.url);
  }
  if (result != CURLE_OK) {
    std::string message = curl_easy_strerror(result);
    if (error_[0] != '\0') {
      message += std::string(" (") + error_ + ")";
    }
    throw HttpError(message + ": " + transfer.url);
  }
}

void HttpClient::PostForm(const std::string& url, const std::vector<std::u16string>& items,
                          std::string& response) {
  response.clear();
  Transfer transfer;
  transfer.body = &response;
  transfer.only_2xx = true;
  Prepare(url, transfer);
  SetPostBody(EncodeFormItems(items));
  Perform(transfer);
  const long code = ResponseCode();
  if (code < 200 || code > 299) {
    throw HttpError("HTTP status " + std::to_string(code) + ": " + url);
  }
}

std::string HttpClient::Get(const std::string& url, const std::string& referer,
                            const std::string& agent) {
  std::string body;
  Transfer transfer;
  transfer.body = &body;
  Prepare(url, transfer);
  CURL* easy = Easy(easy_);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  if (!referer.empty()) {
    curl_easy_setopt(easy, CURLOPT_REFERER, referer.c_str());
  }
  if (!agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  }
  Perform(transfer);
  return body;
}

void HttpClient::PostRaw(const std::string& url, const std::string& body) {
  Transfer transfer;  // no body sink: the answer is dropped
  Prepare(url, transfer);
  SetPostBody(body);
  curl_easy_setopt(Easy(easy_), CURLOPT_FAILONERROR, 1L);
  Perform(transfer);
}

}  // namespace kelvane
