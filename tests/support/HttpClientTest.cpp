/*
 * Tests the HTTP client against a local recording server: each test routes fixed answers to paths,
 * makes requests through an HttpClient, then checks what the server recorded, such as method,
 * body, header names and the client's remote port. The fixture owns one server per test, and
 * TearDown calls AllowTransfers after every test, undoing the process-wide AbortAllTransfers that
 * one test issues. Other fixtures provide a trickling server, an address that refuses connections
 * and a forwarding proxy. Proxy variables change only inside ScopedEnv scopes, which put the old
 * values back when they end.
 */
#include "support/HttpClient.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "HttpFixture.h"
#include "SocketServers.h"
#include "support/Lifetime.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using fixtures::HttpFixture;
using fixtures::RecordedRequest;

// Keeps only the header names, so a test can assert the exact set a request carried whatever the
// values were.
std::set<std::string> HeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.Headers) {
    names.insert(name);
  }
  return names;
}

// The answer is captured by value, so every request to the route gets the same answer, whatever
// the request holds.
HttpFixture::Handler Fixed(Answer answer) {
  return [answer](const RecordedRequest&) { return answer; };
}

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { AllowTransfers(); }

  // The base URL comes from the running fixture server, so paths such as "/post" become full URLs
  // for that server.
  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  HttpFixture server_;
};

// Each item is split at its first '=': "GetType===MQ" becomes name "GetType" and value "==MQ", so
// the later '=' signs are escaped as %3D. An item without '=' ("plain") goes out without one.
// Space becomes '+', "*-._" stay, '~' and '!' are escaped, and an empty list gives an empty body.
TEST(EncodeFormItems, EncodesNamesAndValuesApart) {
  EXPECT_EQ(EncodeFormItems({u"GetType===MQ", u"Value1=vw==tefC\r\n+/"}),
            "GetType=%3D%3DMQ&Value1=vw%3D%3DtefC%0D%0A%2B%2F");
  EXPECT_EQ(EncodeFormItems({u"a b=c d!", u"*-._~=", u"plain"}), "a+b=c+d%21&*-._%7E=&plain");
  // A non-ASCII character goes out as its UTF-8 bytes, each percent-escaped.
  EXPECT_EQ(EncodeFormItems({u"k=电"}), "k=%E7%94%B5");
  EXPECT_EQ(EncodeFormItems({}), "");
}

// The header-name set proves the form post sends nothing beyond host, content-type and
// content-length.
TEST_F(HttpClientTest, FormPostSendsExactBodyAndNoOtherHeader) {
  server_.Route("/post", Fixed({200, "[1]", "application/json"}));
  HttpClient client;
  std::string response;
  client.PostForm(Url("/post"), {u"GetType===MQ", u"Value1=JjYW"}, response);
  EXPECT_EQ(response, "[1]");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/post");
  EXPECT_EQ(requests[0].ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Body, "GetType=%3D%3DMQ&Value1=JjYW");
  EXPECT_EQ(HeaderNames(requests[0]),
            (std::set<std::string>{"host", "content-type", "content-length"}));
}

// Starting from "stale" shows the response is cleared before a failure, not left holding the old
// text.
TEST_F(HttpClientTest, FormPostKeepsOnlyTheBodyOfA2xxAnswer) {
  HttpClient client;
  std::string response = "stale";

  server_.Route("/500", Fixed({500, "server broke"}));
  EXPECT_THROW(client.PostForm(Url("/500"), {u"a=b"}, response), HttpError);
  EXPECT_EQ(response, "");

  Answer moved(302, "moved");
  moved.Headers["Location"] = "/elsewhere";
  server_.Route("/302", Fixed(moved));
  EXPECT_THROW(client.PostForm(Url("/302"), {u"a=b"}, response), HttpError);
  EXPECT_EQ(response, "");
  // A 302 is an error for a form post, and the server log for /elsewhere proves its Location is
  // never requested.
  EXPECT_TRUE(server_.RequestsTo("/elsewhere").empty()) << "a form post follows no redirect";

  // The connection is dropped after 10 bytes: the call still throws, but response keeps exactly
  // the 10 bytes that arrived.
  Answer broken(200, "[{\"DIT_NAME\":\"x\"}, more that never comes]");
  broken.DropAfter = 10;
  server_.Route("/broken", Fixed(broken));
  EXPECT_THROW(client.PostForm(Url("/broken"), {u"a=b"}, response), HttpError);
  EXPECT_EQ(response, "[{\"DIT_NAM");
}

// The 8-byte length is given so the embedded NUL survives; Get must return these bytes unchanged,
// BOM and 0xFF included.
TEST_F(HttpClientTest, PageFetchSendsAgentAndRefererAndReturnsBytes) {
  const std::string bytes("\xEF\xBB\xBF\xE7\x94\xB5\0\xFF", 8);
  server_.Route("/page", Fixed({200, bytes}));
  HttpClient client;
  EXPECT_EQ(client.Get(Url("/page?w=a+b&x=%E7"), "http://site/", "Agent/1.0"), bytes);
  // An empty referer must leave out the Referer header entirely; the checks below also show no
  // Accept-Encoding or Cookie is sent.
  EXPECT_EQ(client.Get(Url("/page"), "", "Agent/1.0"), bytes);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "GET");
  // The query travels exactly as given: "+" and "%E7" are not re-encoded.
  EXPECT_EQ(requests[0].Query, "w=a+b&x=%E7");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Agent/1.0");
  EXPECT_EQ(requests[0].Header("Referer"), "http://site/");
  EXPECT_FALSE(requests[1].HasHeader("Referer"));
  EXPECT_FALSE(requests[1].HasHeader("Accept-Encoding"));
  EXPECT_FALSE(requests[1].HasHeader("Cookie"));
}

// Three requests through one client, a post and two gets, must all come from the same client port,
// which shows one connection is kept open and reused.
TEST_F(HttpClientTest, OneClientReusesItsConnection) {
  server_.Route("/page", Fixed({200, "ok"}));
  server_.Route("/post", Fixed({200, "ok"}));
  HttpClient client;
  client.PostRaw(Url("/post"), "x=1");
  client.Get(Url("/page"), "", "");
  client.Get(Url("/page"), "", "");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].RemotePort, requests[0].RemotePort);
  EXPECT_EQ(requests[2].RemotePort, requests[0].RemotePort);
}

// The error text names the status code for an HTTP error and the full URL for a connection that
// could not be made.
TEST_F(HttpClientTest, PageFetchFailsOnErrorStatusAndRefusedConnection) {
  server_.Route("/missing", Fixed({404, "<html>not here</html>"}));
  HttpClient client;
  try {
    client.Get(Url("/missing"), "", "");
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find("404"), std::string::npos) << error.what();
  }
  const std::string refused = fixtures::RefusingUrl() + "/";
  try {
    client.Get(refused, "", "");
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find(refused), std::string::npos) << error.what();
  }
}

// The loop routes /hop0 to /hop1 and so on up to /hop5 to /hop6, and /hop6 answers 200. Starting
// at /hop1 takes five redirects and succeeds; starting at /hop0 takes six and fails.
TEST_F(HttpClientTest, PageFetchFollowsAtMostFiveRedirectsOverHttpOnly) {
  for (int i = 0; i < 6; ++i) {
    Answer hop(302, "");
    hop.Headers["Location"] = "/hop" + std::to_string(i + 1);
    server_.Route("/hop" + std::to_string(i), Fixed(hop));
  }
  server_.Route("/hop6", Fixed({200, "arrived"}));
  HttpClient client;
  EXPECT_EQ(client.Get(Url("/hop1"), "", ""), "arrived");     // five redirects
  EXPECT_THROW(client.Get(Url("/hop0"), "", ""), HttpError);  // six

  // A redirect to a file URL is refused, and so are file and ftp URLs passed to Get directly: only
  // HTTP is followed.
  Answer toFile(302, "");
  toFile.Headers["Location"] = "file:///etc/passwd";
  server_.Route("/file", Fixed(toFile));
  EXPECT_THROW(client.Get(Url("/file"), "", ""), HttpError);
  EXPECT_THROW(client.Get("file:///etc/passwd", "", ""), HttpError);
  EXPECT_THROW(client.Get("ftp://127.0.0.1/x", "", ""), HttpError);
}

// The body, CR LF and high bytes included, must arrive byte for byte; the content type is still
// the form type, and no agent or referer is added.
TEST_F(HttpClientTest, RawPostSendsBytesUnchangedWithoutAgentOrReferer) {
  server_.Route("/Tongji", Fixed({200, "thanks"}));
  HttpClient client;
  const std::string body = "AppName=VuZQ==S2Vsdm&TongjiType===MQ\r\n\xB5\xE7";
  client.PostRaw(Url("/Tongji"), body);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Body, body);
  EXPECT_EQ(requests[0].ContentType, "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_FALSE(requests[0].HasHeader("Referer"));

  // Routing the same path again replaces its handler, so the second post gets the 500 and must
  // throw.
  server_.Route("/Tongji", Fixed({500, "no"}));
  EXPECT_THROW(client.PostRaw(Url("/Tongji"), body), HttpError);
}

// The cap is inclusive: a body of exactly kMaxBodyBytes is returned whole, one byte more is an
// error.
TEST_F(HttpClientTest, BodyOverTheCapIsAnError) {
  server_.Route("/huge", Fixed({200, std::string(kMaxBodyBytes + 1, 'x')}));
  server_.Route("/full", Fixed({200, std::string(kMaxBodyBytes, 'x')}));
  HttpClient client;
  EXPECT_THROW(client.Get(Url("/huge"), "", ""), HttpError);
  EXPECT_EQ(client.Get(Url("/full"), "", "").size(), kMaxBodyBytes);
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  Answer slow(200, "late");
  slow.Delay = 20s;
  server_.Route("/slow", Fixed(slow));
  // The error text quotes the second of the two durations, so that one bounds how long the client
  // waits for an answer from a connected server.
  HttpClient client({1000ms, 300ms});
  try {
    client.Get(Url("/slow"), "", "");
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find("no answer within 300 ms"), std::string::npos)
        << error.what();
  }
}

// A server that trickles kept a transfer alive for ever: silence never lasted
// a whole time-out. Averaging under 100 bytes a second over the time-out
// fails the same way as silence does.
TEST(HttpClientSpeed, ATrickleUnderTheMinimumSpeedTimesOut) {
  // Over the 1500 ms time-out this server sends about 15 bytes, far below the 150 that 100 bytes a
  // second would need.
  fixtures::TrickleServer trickle({200, 100ms, 1});  // 10 bytes a second for 20 s
  HttpClient client({1000ms, 1500ms});
  const auto start = std::chrono::steady_clock::now();
  // Both Get and PostForm are checked, each against the same speed rule.
  for (auto operation : {0, 1}) {
    try {
      if (operation == 0) {
        client.Get(trickle.BaseUrl() + "/page", "", "");
      } else {
        std::string response;
        client.PostForm(trickle.BaseUrl() + "/post", {u"a=b"}, response);
      }
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_NE(std::string(error.what()).find("no answer within 1500 ms"), std::string::npos)
          << error.what();
    }
  }
  // Both failures together take well under the 20 s the trickle would last, and the server counts
  // exactly two requests, so neither operation retried.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(trickle.Requests(), 2);
}

TEST(HttpClientSpeed, ASlowTransferAboveTheMinimumSpeedCompletes) {
  // 600 bytes at 20 per 100 ms last about 3 s, longer than the 1500 ms time-out, yet the rate
  // stays above the minimum, so the transfer must complete.
  fixtures::TrickleServer steady({600, 100ms, 20});  // 200 bytes a second for 3 s
  HttpClient client({1000ms, 1500ms});
  EXPECT_EQ(client.Get(steady.BaseUrl() + "/page", "", ""), std::string(600, 'x'));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // For each name the old value, or its absence, is saved before the change; a null value unsets
  // the variable instead of setting it.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  // Saved values are written back in the order they were saved; a name that had no value is unset
  // again.
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Proxies are taken from the environment as curl takes them; no_proxy names
// the hosts reached directly.
TEST_F(HttpClientTest, TheEnvironmentsProxyCarriesTheRequests) {
  server_.Route("/page", Fixed({200, "through"}));
  fixtures::ForwardingProxy proxy;
  const std::string url = proxy.Url();
  const char* none = nullptr;
  const struct {
    const char* why;
    std::pair<const char*, const char*> proxyVariable;
    const char* noProxy;
    size_t proxied;
  } cases[] = {
      {"http_proxy", {"http_proxy", url.c_str()}, none, 1},
      {"all_proxy", {"all_proxy", url.c_str()}, none, 1},
      {"no_proxy names the host", {"http_proxy", url.c_str()}, "example.org,127.0.0.1", 0},
      {"no_proxy names another host", {"http_proxy", url.c_str()}, "example.org", 1},
  };
  for (const auto& c : cases) {
    // Every proxy variable the client reads is cleared first, so no proxy set in the test process
    // leaks into a case.
    ScopedEnv clean({{"http_proxy", none},
                     {"https_proxy", none},
                     {"HTTPS_PROXY", none},
                     {"all_proxy", none},
                     {"ALL_PROXY", none},
                     {"no_proxy", none},
                     {"NO_PROXY", none}});
    // env is built after clean and destroyed before it, so env restores clean's empty state and
    // clean then restores the process's own values.
    ScopedEnv env({c.proxyVariable, {"no_proxy", c.noProxy}});
    const size_t before = proxy.Requests().size();
    HttpClient client;
    EXPECT_EQ(client.Get(Url("/page?w=1"), "", "Agent"), "through") << c.why;
    EXPECT_EQ(proxy.Requests().size() - before, c.proxied) << c.why;
  }
  const auto lines = proxy.Requests();
  ASSERT_FALSE(lines.empty());
  // The first proxied request line carries the absolute URL, as a request sent to a proxy does,
  // and the agent header still reaches the origin server.
  EXPECT_EQ(lines[0], "GET " + Url("/page?w=1") + " HTTP/1.1");
  EXPECT_EQ(server_.Requests().back().Header("User-Agent"), "Agent");
}

// Abort from another thread must end the 20 s wait early. After it the same client refuses further
// requests, while a different client is stopped by AbortAllTransfers.
TEST_F(HttpClientTest, AbortEndsARunningTransfer) {
  Answer slow(200, "late");
  slow.Delay = 20s;
  server_.Route("/slow", Fixed(slow));

  HttpClient client;
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    client.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Get(Url("/slow"), "", ""), HttpError);
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_THROW(client.Get(Url("/slow"), "", ""), HttpError) << "an aborted client stays aborted";

  HttpClient other;
  std::thread ender([] {
    std::this_thread::sleep_for(200ms);
    AbortAllTransfers();
  });
  std::string response;
  EXPECT_THROW(other.PostForm(Url("/slow"), {u"a=b"}, response), HttpError);
  ender.join();
  // start is not reset, so this bound covers both aborted transfers together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Space and non-ASCII bytes are percent-escaped, while an existing escape such as %41 and
// characters such as '|', '?' and '&' pass unchanged.
TEST(WireUrl, EscapesWhatCannotTravelRaw) {
  EXPECT_EQ(WireUrl("http://h/a b/\xE7\x94\xB5?q=1&r=%41|x"),
            "http://h/a%20b/%E7%94%B5?q=1&r=%41|x");
}

}  // namespace
}  // namespace kelvane
