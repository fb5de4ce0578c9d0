/*
 * Tests of the catalogue search worker against a local fixture service. The fixture points the
 * worker at that service, starts one search, waits for every worker to end and expects exactly one
 * UM_RECEIVEMESSAGE with wParam 0 whose payload carries the answer as text. The cases cover the
 * request body, answer texts passed on as they are, an unreachable service and a stop in the
 * middle of a transfer.
 */
#include "catalogue/SearchThreadUnit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "CatalogueService.h"
#include "MessageSink.h"
#include "SocketServers.h"
#include "core/UnitTypeDefs.h"
#include "support/CodePage.h"
#include "support/StopSignal.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using fixtures::CatalogueService;
using fixtures::MessageSink;

class SearchThreadTest : public ::testing::Test {
 protected:
  void PointAt(const std::string& base) { ::setenv("KELVANE_SERVICE_URL", base.c_str(), 1); }

  // Runs one search and returns the text of its one message.
  std::u16string Search(const std::u16string& keywords) {
    TSearchThread::Create(keywords, sink_.Handle());
    EXPECT_TRUE(sink_.WaitForWorkers(20s));
    EXPECT_EQ(sink_.Messages().size(), 1u);
    if (sink_.Messages().empty()) {
      return u"<no message>";
    }
    TMessage& message = sink_.Messages()[0];
    EXPECT_EQ(message.Msg, UM_RECEIVEMESSAGE);
    EXPECT_EQ(message.WParam, 0);
    // Take moves the payload out of the message, so the result is owned here.
    auto result = message.Payload.Take<TResult>();
    EXPECT_NE(result, nullptr);
    return result ? result->JsonString : u"<no payload>";
  }

  CatalogueService service_;
  MessageSink sink_;
};

// Only the plain space is removed; a tab, an ideographic space, a no-break space and a line break
// all stay.
TEST(CatalogueKeywords, OnlyBlanksGo) {
  EXPECT_EQ(CatalogueKeywords(u" 电 驴  a b "), u"电驴ab");
  EXPECT_EQ(CatalogueKeywords(u"\t电\u3000驴\u00A0\n"), u"\t电\u3000驴\u00A0\n");
  EXPECT_EQ(CatalogueKeywords(u"   "), u"");
}

TEST_F(SearchThreadTest, PostsTheEncodedKeywords) {
  PointAt(service_.BaseUrl());
  const struct {
    std::u16string keywords;
    std::string body;
  } cases[] = {
      {u"", "GetType=%3D%3DMQ&Value1="},
      {u"abc", "GetType=%3D%3DMQ&Value1=JjYW"},
      {u"电驴", "GetType=%3D%3DMQ&Value1=vw%3D%3DtefC"},
      // 60 code page bytes: the line break travels inside the value.
      {u"电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴电驴",
       "GetType=%3D%3DMQ&Value1=wr%2B1%0D%0A58K%2F%2B158K%2FtefCv7Xnwr%2B158K%2FtefCv7Xnwr%2B158K%"
       "2FtefCv7Xnwr%2B158K%2FtefCv7XntefCv7Xnwr"},
  };
  for (const auto& c : cases) {
    Search(c.keywords);
    // Clearing makes the next Search see only its own message.
    sink_.Messages().clear();
  }
  const auto requests = service_.Requests();
  // One request per search, in the order the searches ran.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Method, "POST");
    EXPECT_EQ(requests[i].Path, "/KelvaneSearch");
    EXPECT_EQ(requests[i].ContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[i].Body, cases[i].body);
  }
}

TEST_F(SearchThreadTest, DeliversTheAnswerTextOnceWhateverItHolds) {
  PointAt(service_.BaseUrl());
  Answer broken(200, "[{\"DIT_NAME\":\"a\"},{\"DIT_NAME\":\"b\"}]");
  // The connection closes after 17 body bytes, which is exactly [{"DIT_NAME":"a"}, and that cut
  // text is what arrives.
  broken.DropAfter = 17;
  const struct {
    const char* why;
    Answer answer;
    std::u16string expected;
  } cases[] = {
      {"array", {200, "[{\"DIT_NAME\":\"电驴\"}]"}, u"[{\"DIT_NAME\":\"电驴\"}]"},
      {"empty array", {200, "[]"}, u"[]"},
      {"array and more text", {200, "[] and more"}, u"[] and more"},
      {"object", {200, "{\"a\":1}"}, u"{\"a\":1}"},
      {"not JSON", {200, "<html>busy</html>"}, u"<html>busy</html>"},
      {"empty body", {200, ""}, u""},
      {"status 500", {500, "[{\"DIT_NAME\":\"x\"}]"}, u""},
      {"connection dropped", broken, u"[{\"DIT_NAME\":\"a\"}"},
      {"bad UTF-8", {200, "[\"\xFF\"]"}, u"[\"\uFFFD\"]"},
  };
  for (const auto& c : cases) {
    service_.SetSearchAnswer(c.answer);
    EXPECT_EQ(Search(u"abc"), c.expected) << c.why;
    sink_.Messages().clear();
  }
}

TEST_F(SearchThreadTest, UnreachableServiceGivesOneEmptyAnswer) {
  PointAt(fixtures::RefusingUrl());
  EXPECT_EQ(Search(u"abc"), u"");
}

TEST_F(SearchThreadTest, AStopMidTransferEndsTheWorkerAtOnceWithoutAnAnswer) {
  // An answer trickling in one byte every 100 ms would take minutes.
  fixtures::TrickleServer trickle({2000, 100ms, 1});
  PointAt(trickle.BaseUrl());
  auto stop = std::make_shared<TStopSignal>();
  TSearchThread::Create(u"abc", sink_.Handle(), stop);
  // Messages are delivered while waiting until the trickle has received the request.
  ASSERT_TRUE(sink_.RunUntil([&] { return trickle.Requests() > 0; }, 20s));
  // The predicate never holds, so this only lets the transfer run for 300 ms.
  sink_.RunUntil([] { return false; }, 300ms);  // a few bytes in
  const auto start = std::chrono::steady_clock::now();
  stop->Stop();
  EXPECT_TRUE(sink_.WaitForWorkers(10s));
  // The worker must end within a second of the stop, far sooner than the trickle would finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(sink_.Messages().empty()) << "a stopped search answers nobody";
}

}  // namespace
}  // namespace kelvane
