// The fixture servers themselves: a test must never hang on its own server.
#include "HttpFixture.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace kelvane::fixtures {
namespace {

// A server stopped at once after its start, whatever its thread is doing by
// then, ends; one that is used at once answers.
TEST(HttpFixtureTest, StartsAndStopsWithoutAHang) {
  for (int round = 0; round < 5000; ++round) {
    HttpFixture server;
    if (round % 100 == 0) {
      server.Route("/x", [](const RecordedRequest&) { return Answer{200, "ok"}; });
      httplib::Client client("127.0.0.1", server.Port());
      const auto answer = client.Get("/x");
      ASSERT_TRUE(answer) << "round " << round;
      EXPECT_EQ(answer->body, "ok");
    }
  }
}

}  // namespace
}  // namespace kelvane::fixtures
