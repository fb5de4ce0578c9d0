// The HTTP layer alone, in this process, behind a small handler of its own:
// a socket handed over as a descriptor, keep-alive and pipelining, the
// per-route body limits, the head limit, the deadlines that a trickle does
// not extend, the connections per address, a fault answered 500, and a
// stop while clients hold connections.
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RawHttp.h"
#include "server/http/HttpServer.h"

namespace kelvane::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawAnswer;
using testing::RawConnection;
using namespace std::chrono_literals;

// "/echo" answers the method, path, first query field "q" and body;
// "/write" takes bodies up to 1 MiB; "/slow" waits for `release`; "/fault"
// throws.
class TestHandler : public HttpHandler {
 public:
  // The method argument is ignored. "/write" allows 1 MiB and every other path 64 KiB, so the 413
  // cases below can be set on either side of each limit.
  std::size_t BodyLimit(std::string_view, std::string_view path) const override {
    return path == "/write" ? 1024 * 1024 : 64 * 1024;
  }
  // Counts every call, faults included, before routing. "/slow" blocks on the promise, which can
  // be fulfilled only once, so one fixture can release it just once. Example: GET /echo?q=a+b%21
  // answers "GET /echo a b! 0", which shows the query field arrives decoded.
  HttpAnswer Handle(const HttpRequest& request) override {
    ++handled;
    if (request.Path == "/fault")
      throw std::runtime_error("the handler broke");
    if (request.Path == "/slow")
      release.get_future().wait();
    return HttpAnswer{200,
                      "text/plain",
                      {{"X-Test", "yes"}},
                      request.Method + " " + request.Path + " " +
                          request.QueryField("q").value_or("-") + " " +
                          std::to_string(request.Body.size())};
  }
  // Atomic because handler threads run Handle concurrently while the test thread reads the count.
  std::atomic<int> handled{0};
  std::promise<void> release;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which Listen returns; Start must follow Listen.
  void Serve(HttpLimits limits = {}) {
    server_ = std::make_unique<HttpServer>(handler_, limits);
    port_ = server_->Listen("127.0.0.1", 0);
    server_->Start();
  }
  RawConnection Connect() { return RawConnection(port_); }

  // Declared before server_, so it is built first and destroyed after the server that refers to
  // it.
  TestHandler handler_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

// The smallest valid request: a Host header and the empty line that ends the head.
std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

TEST_F(HttpServerTest, ASocketPairIsServedLikeAConnectionUntilThePeerCloses) {
  HttpServer server(handler_, {});
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // No Listen here: the server serves the adopted descriptor as an already accepted connection.
  server.Adopt(ends[0]);
  server.Start();
  auto peer = RawConnection::Adopt(ends[1]);

  ASSERT_TRUE(peer.Send("GET /echo?q=a+b%21 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = peer.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Status, 200);
  EXPECT_EQ(first->Body, "GET /echo a b! 0");
  EXPECT_THAT(first->Head, HasSubstr("X-Test: yes\r\n"));
  EXPECT_THAT(first->Head, HasSubstr("Content-Type: text/plain\r\n"));

  // Kept alive; then two requests in one write, answered in order.
  ASSERT_TRUE(peer.Send(testing::Post("/echo", "12345") + Get("/echo?q=second")));
  auto second = peer.Read();
  auto third = peer.Read();
  ASSERT_TRUE(second && third);
  // The POST has no "q" field, so "-" is shown, and its body is 5 bytes.
  EXPECT_EQ(second->Body, "POST /echo - 5");
  EXPECT_EQ(third->Body, "GET /echo second 0");

  // The peer closes: the server closes its end too.
  peer.ShutdownSend();
  EXPECT_TRUE(peer.EndsWithin(2s));
}

TEST_F(HttpServerTest, ManyPipelinedRequestsAreAnsweredInOrder) {
  Serve();
  auto client = Connect();
  std::string burst;
  for (int i = 0; i < 50; ++i)
    burst += Get("/echo?q=" + std::to_string(i));
  ASSERT_TRUE(client.Send(burst));
  for (int i = 0; i < 50; ++i) {
    auto answer = client.Read();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->Body, "GET /echo " + std::to_string(i) + " 0");
  }
}

TEST_F(HttpServerTest, BodiesOverTheRoutesLimitGet413WhateverTheFraming) {
  Serve();
  const std::string big(64 * 1024 + 1, 'a');
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Builds a chunked body of `chunks` chunks of `size` bytes each, with sizes in hex and the zero
  // chunk at the end. Examples: 17 × 4096 = 69632 is over 65536; 3 × 1000 = 3000 is under; 257 ×
  // 4096 = 1052672 is over 1048576.
  auto chunked = [](const std::string& path, size_t chunks, size_t size) {
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    for (size_t i = 0; i < chunks; ++i)
      request += line + std::string(size, 'b') + "\r\n";
    return request + "0\r\n\r\n";
  };
  const Case cases[] = {
      {"at the limit", testing::Post("/echo", std::string(64 * 1024, 'a')), 200},
      {"one byte over, announced", testing::Post("/echo", big), 413},
      {"chunked, over in the sum of its chunks", chunked("/echo", 17, 4096), 413},
      {"chunked, one chunk announced too large", chunked("/echo", 1, 70000), 413},
      {"chunked within the limit", chunked("/echo", 3, 1000), 200},
      {"1 MiB on the route that takes it", testing::Post("/write", std::string(1 << 20, 'w')), 200},
      {"over 1 MiB there", chunked("/write", 257, 4096), 413},
  };
  for (const auto& test : cases) {
    auto client = Connect();
    client.Send(test.request);
    auto answer = client.Read();
    ASSERT_TRUE(answer) << test.what;
    EXPECT_EQ(answer->Status, test.status) << test.what;
    // Every refusal must also close the connection, since the unread body would otherwise be taken
    // as the next request.
    if (test.status == 413) {
      EXPECT_THAT(answer->Head, HasSubstr("Connection: close"));
      EXPECT_TRUE(client.EndsWithin(5s)) << test.what;
    }
  }
}

TEST_F(HttpServerTest, A413IsSentBeforeTheBodyAndReadableWhileTheClientStillSends) {
  Serve();
  auto client = Connect();
  // Announced: answered before any of the body is sent.
  ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n\r\n"));
  auto answer = client.Read(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 413);
  // The client goes on sending for a while: the server drops it and ends.
  std::string piece(64 * 1024, 'z');
  // Sends at most 16 pieces, which is 1 MiB, and stops early once the server has dropped the
  // connection.
  for (int i = 0; i < 16 && client.Send(piece); ++i) {
  }
  EXPECT_TRUE(client.EndsWithin(5s));
  // A refused body never reaches the handler.
  EXPECT_EQ(handler_.handled, 0);
}

TEST_F(HttpServerTest, AHeadOver16KiBGets431WithoutBeingReadFurther) {
  Serve();
  // Grows the header lines until they reach at least 17 KiB, past the 16 KiB head limit.
  const std::string headers = [] {
    std::string text;
    while (text.size() < 17 * 1024)
      text += "X-Many: " + std::to_string(text.size()) + "\r\n";
    return text;
  }();
  const std::string cases[] = {
      "GET /" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /echo HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n",
      // never ending: the server answers at 16 KiB without waiting for more
      "GET /echo HTTP/1.1\r\nHost: x\r\n" + headers,
  };
  for (const auto& request : cases) {
    auto client = Connect();
    client.Send(request);
    auto answer = client.Read(5s);
    ASSERT_TRUE(answer) << request.substr(0, 40);
    EXPECT_EQ(answer->Status, 431);
    EXPECT_TRUE(client.EndsWithin(5s));
  }
  // Just under the limit is served.
  auto client = Connect();
  // A 15 KiB header value plus the request line stays under 16 KiB.
  client.Send("GET /echo HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(15 * 1024, 'h') +
              "\r\n\r\n");
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndRangesAreIgnored) {
  Serve();
  for (const char* request : {"NOT HTTP AT ALL\r\n\r\n", "GET /echo HTTP/1.1\r\nBad Header\r\n\r\n",
                              "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    auto client = Connect();
    client.Send(request);
    auto answer = client.Read(5s);
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->Status, 400) << request;
  }
  // 2000 ranges in one header; the expected answer is the whole plain body, not a multipart one.
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 2000; ++i)
    ranges += ",0-0";
  auto client = Connect();
  client.Send("GET /echo HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n");
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, "GET /echo - 0");
  EXPECT_THAT(answer->Head, Not(HasSubstr("multipart")));
}

TEST_F(HttpServerTest, DeadlinesCountFromTheRequestsStartNotFromTheLastByte) {
  HttpLimits limits;
  limits.HeadTime = 400ms;
  limits.BodyTime = 800ms;
  Serve(limits);
  // Sends one byte every 50 ms, stops when a send fails or after 5 s, then waits for the close and
  // returns the time taken. The head here is about 69 bytes, so about 3.4 s if it were never cut;
  // the 200-byte body would take over 10 s.
  auto trickle = [&](const std::string& request) {
    auto client = Connect();
    const auto start = std::chrono::steady_clock::now();
    for (char c : request) {
      if (!client.Send(std::string(1, c)))
        break;
      std::this_thread::sleep_for(50ms);
      if (std::chrono::steady_clock::now() - start > 5s)
        break;
    }
    client.EndsWithin(5s);
    return std::chrono::steady_clock::now() - start;
  };
  // A head that trickles a byte every 50 ms is cut at 400 ms.
  EXPECT_LT(trickle("GET /echo HTTP/1.1\r\nHost: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n\r\n"),
            2s);
  // A body that trickles is cut at 800 ms of the request's start.
  EXPECT_LT(trickle(testing::Post("/echo", std::string(200, 'b'))), 3s);
  // A connection that says nothing is closed; one that waits between two
  // requests too, counted from the end of the answer.
  auto idle = Connect();
  EXPECT_TRUE(idle.EndsWithin(3s));
  auto kept = Connect();
  kept.Send(Get("/echo"));
  ASSERT_TRUE(kept.Read());
  // The pause falls between two requests on a kept-alive connection, and the second request is
  // still expected to be served.
  std::this_thread::sleep_for(200ms);
  kept.Send(Get("/echo"));
  ASSERT_TRUE(kept.Read()) << "a new request gets its own deadline";
  EXPECT_TRUE(kept.EndsWithin(3s));
  // The trickled and idle connections never reached the handler; only the two requests on `kept`
  // did.
  EXPECT_EQ(handler_.handled, 2);
}

TEST_F(HttpServerTest, SlowClientsHoldNoHandlerThread) {
  HttpLimits limits;
  limits.HandlerThreads = 2;
  Serve(limits);
  std::vector<RawConnection> slow;
  // Odd connections stop inside the head; even ones send 2 of the 10 body bytes announced. An
  // answer within 1 s on 2 handler threads shows these waits hold no thread.
  for (int i = 0; i < 20; ++i) {
    slow.emplace_back(port_);
    slow.back().Send(i % 2 ? "GET /echo HTTP/1.1\r\nHo"
                           : "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
  }
  auto client = Connect();
  const auto start = std::chrono::steady_clock::now();
  client.Send(Get("/echo?q=through"));
  auto answer = client.Read(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Body, "GET /echo through 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HttpServerTest, ConnectionsPerAddressAreCapped) {
  HttpLimits limits;
  limits.MaxConnectionsPerAddress = 3;
  Serve(limits);
  std::vector<RawConnection> held;
  for (int i = 0; i < 3; ++i)
    held.emplace_back(port_);
  for (auto& connection : held) {
    connection.Send(Get("/echo"));
    ASSERT_TRUE(connection.Read());
  }
  auto fourth = Connect();
  fourth.Send(Get("/echo"));
  // The fourth connection from the same address gets no answer within 2 s.
  EXPECT_FALSE(fourth.Read(2s));
  // One goes: room for another.
  held.pop_back();
  // The sleep gives the server time to notice the closed connection before the next one is
  // counted.
  std::this_thread::sleep_for(200ms);
  auto again = Connect();
  again.Send(Get("/echo"));
  EXPECT_TRUE(again.Read(2s));
}

TEST_F(HttpServerTest, AFaultOfTheHandlerAnswers500AndTheServerGoesOn) {
  Serve();
  auto client = Connect();
  // Both requests go in one write, so the 200 after the 500 shows the same connection is still
  // served.
  client.Send(Get("/fault") + Get("/echo"));
  auto fault = client.Read();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->Status, 500);
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Status, 200);
}

TEST_F(HttpServerTest, StopEndsPromptlyWhateverTheClientsDo) {
  Serve();
  std::vector<RawConnection> held;
  for (int i = 0; i < 100; ++i) {
    held.emplace_back(port_);
    // Half the connections send part of a head and half send nothing.
    held.back().Send(i % 2 ? "GET /echo HTTP/1.1\r\n" : "");
  }
  auto waiting = Connect();
  waiting.Send(Get("/slow"));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  // Stop and Wait run on another thread because Wait cannot return while the "/slow" handler is
  // blocked.
  auto stopped = std::async(std::launch::async, [&] {
    server_->Stop();
    server_->Wait();
  });
  // The one handler that runs is let go a little later, as a search ends.
  std::this_thread::sleep_for(200ms);
  // Releases the one running handler; the whole stop, including this 200 ms, must end within 2 s.
  handler_.release.set_value();
  stopped.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(held.front().EndsWithin(2s));
}

TEST(HttpServerStopTest, AStopBeforeTheStartIsKept) {
  TestHandler handler;
  HttpServer server(handler, {});
  server.Listen("127.0.0.1", 0);
  server.Stop();
  // Start after Stop still leaves the server stopped, so Wait returns.
  server.Start();
  server.Wait();
  // 300 is no valid IPv4 octet, so Listen throws HttpListenError.
  EXPECT_THROW(HttpServer(handler, {}).Listen("192.0.2.300", 0), HttpListenError);
}

}  // namespace
}  // namespace kelvane::server
