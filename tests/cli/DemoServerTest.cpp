// The demo server, started as the start script starts it, answering the
// program's own requests from the sample data.
#include <signal.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "support/CodePage.h"

namespace kelvane::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The three paths are macros that the build must define, so this file compiles only inside the
// project's test build.
const std::string kCli = KELVANE_CLI_PATH;
const std::string kDemoServer = KELVANE_DEMO_SERVER_PATH;
const std::string kSamples = KELVANE_DEMO_SAMPLES_DIR;

class DemoServerTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. It is given port 0 and the sample directory, and the first
  // line it prints is taken as the base address that every test below uses.
  static void SetUpTestSuite() {
    server_ = std::make_unique<ChildProcess>(
        kDemoServer, std::vector<std::string>{"--port", "0", "--samples", kSamples});
    const auto lines = server_->WaitForLines(1, std::chrono::seconds(30));
    // If no line arrives within 30 seconds, base_ stays empty, and every later test then fails
    // against an empty address instead of hanging.
    ASSERT_TRUE(lines.has_value()) << "the demo server did not start";
    base_ = lines->front();
  }

  // SIGTERM lets the server stop on its own. Wait kills it with SIGKILL if it is still running
  // after 30 seconds, so a stuck server cannot hang the run.
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(30));
    server_.reset();
  }

  // The service and the site both point at the one demo server. The site URL gets a trailing
  // slash, and the detail links checked below are built as base_ + "/r/1.html".
  static ChildOptions AgainstDemo() {
    ChildOptions options;
    options.Env["KELVANE_SERVICE_URL"] = base_;
    options.Env["KELVANE_SITE_URL"] = base_ + "/";
    return options;
  }

  // The checks use EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
  // that return void.
  static nlohmann::json PostSearch(const std::string& body) {
    httplib::Client client(base_);
    const auto answer = client.Post("/KelvaneSearch", body, "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    return nlohmann::json::parse(answer->body);
  }

  // These are static inline, so SetUpTestSuite fills them once and all tests of the suite share
  // them.
  static inline std::unique_ptr<ChildProcess> server_;
  static inline std::string base_;
};

TEST_F(DemoServerTest, PrintsItsAddressOnLocalhost) {
  EXPECT_THAT(base_, StartsWith("http://127.0.0.1:"));
}

TEST_F(DemoServerTest, AnswersAnEncodedCatalogueRequestWithTheMatchingSamples) {
  // "电驴", encoded as the catalogue worker sends it.
  const auto answer = PostSearch("GetType=%3D%3DMQ&Value1=vw%3D%3DtefC");
  ASSERT_TRUE(answer.is_array());
  ASSERT_THAT(answer, SizeIs(1));
  EXPECT_EQ(answer[0]["DIT_NAME"], "示例资源 电驴使用入门.pdf");
  EXPECT_EQ(answer[0]["DIT_SIZE"], "2516582");
  EXPECT_THAT(answer[0]["DIT_ED2K"].get<std::string>(), StartsWith("ed2k://|file|"));
}

TEST_F(DemoServerTest, AnswersTheLuckySearchWithAFewSamples) {
  const auto answer = PostSearch("GetType=%3D%3DMQ&Value1=");
  ASSERT_TRUE(answer.is_array());
  EXPECT_THAT(answer, SizeIs(5));
}

// In the form body, %25%25 decodes to "%%". That is not a value in the encoded form the server
// accepts, so the server must answer 400 and not 200 with an empty list.
TEST_F(DemoServerTest, RefusesAValueThatIsNotEncoded) {
  httplib::Client client(base_);
  const auto answer = client.Post("/KelvaneSearch", "GetType=%3D%3DMQ&Value1=%25%25",
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

TEST_F(DemoServerTest, CatalogueSearchFindsTheSamplesThroughTheProgram) {
  const auto result = RunChild(kCli, {"search", "纪录片"}, AgainstDemo());
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  // Four samples in the data match this word through the catalogue search, one output line each.
  ASSERT_THAT(lines, SizeIs(4));
  EXPECT_THAT(lines[0],
              StartsWith("示例资源 城市漫步纪录片 第01集.mkv\t700.00 MB \ted2k://|file|"));
}

// Twelve results come back, and the last one carries page 2, so the program must follow the site
// past its first page.
TEST_F(DemoServerTest, PowerSearchReadsTheSiteOverSeveralPages) {
  const auto result = RunChild(kCli, {"search", "--power", "--json", "纪录片"}, AgainstDemo());
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, SizeIs(12));
  const auto first = nlohmann::json::parse(lines.front());
  const auto last = nlohmann::json::parse(lines.back());
  EXPECT_EQ(first["name"], "示例资源 纪录片 海洋世界 第01集.mkv");
  EXPECT_EQ(first["size"], "668.7 MB");
  EXPECT_EQ(first["detail"], base_ + "/r/1.html");
  EXPECT_EQ(first["page"], 1);
  EXPECT_EQ(last["name"], "示例资源 纪录片 海洋世界 第12集.mkv");
  EXPECT_EQ(last["page"], 2);
}

TEST_F(DemoServerTest, LinksComeFromTheDetailPages) {
  const auto result =
      RunChild(kCli, {"search", "--power", "--links", "数学分析 第1讲"}, AgainstDemo());
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out),
              ElementsAre(AllOf(StartsWith("示例资源 公开课 数学分析 第1讲.mp4\t293.4 MB\t"),
                                HasSubstr("\ted2k://|file|示例资源_公开课_数学分析_第1讲.mp4|"))));
  // The link command takes the relative detail path and reads it from KELVANE_SITE_URL, which
  // AgainstDemo sets.
  const auto link = RunChild(kCli, {"link", "r/13.html"}, AgainstDemo());
  EXPECT_EQ(link.Status, 0) << link.Err;
  EXPECT_THAT(link.Out, StartsWith("ed2k://|file|示例资源_公开课_数学分析_第1讲.mp4|"));
}

}  // namespace
}  // namespace kelvane::testing
