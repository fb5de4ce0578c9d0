// The numbers of hits the search page keeps: for a while, for a bounded
// number of keywords, shared by keywords that search the same.
#include <gtest/gtest.h>

#include "server/CountCache.h"

namespace kelvane::server {
namespace {

using namespace std::chrono_literals;

TEST(CountCacheTest, KeptForItsAgeAndForAtMostItsCapacity) {
  const auto start = CountCache::Clock::now();
  CountCache cache(3, 30s);
  cache.Keep("a", 1, start);
  cache.Keep("b", 2, start);
  cache.Keep("c", 3, start);
  EXPECT_EQ(cache.Find("a", start + 29s), 1);  // "a" is now the most recently asked
  cache.Keep("d", 4, start);                   // "b" leaves
  EXPECT_EQ(cache.Find("b", start), std::nullopt);
  EXPECT_EQ(cache.Find("c", start), 3);
  EXPECT_EQ(cache.Find("d", start + 30s), std::nullopt) << "too old";
  EXPECT_EQ(cache.Size(), 2u);
  // Any number of different keywords keeps it at its capacity.
  for (int i = 0; i < 10000; ++i)
    cache.Keep("keywords " + std::to_string(i), i, start);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Find("keywords 9999", start), 9999);
}

TEST(CountCacheTest, KeywordsThatSearchTheSameShareAKey) {
  EXPECT_EQ(CountCache::Key("Ubuntu desktop"), CountCache::Key("ubuntu, DESKTOP!"));
  EXPECT_EQ(CountCache::Key("流浪 地球"), CountCache::Key("地球，流浪 地球"));
  EXPECT_NE(CountCache::Key("ubuntu desktop"), CountCache::Key("ubuntudesktop"));
  EXPECT_NE(CountCache::Key("流浪地球"), CountCache::Key("流浪 地球"));
  EXPECT_EQ(CountCache::Key("!!!"), "");
}

}  // namespace
}  // namespace kelvane::server
