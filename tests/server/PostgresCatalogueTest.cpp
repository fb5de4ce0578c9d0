// The catalogue in PostgreSQL, against a throwaway cluster of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "MatchingCases.h"
#include "MoreMatchingCases.h"
#include "PostgresCluster.h"
#include "server/Catalogue.h"
#include "server/Keywords.h"
#include "server/postgres/PgCatalogue.h"

namespace kelvane::server {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The hash is the number as 32 hex digits and the size is 1000 + number, so equal numbers give
// equal hashes; for example 3 gives a hash of 31 zeros and a 3, and a size of 1003. The link is
// built from the name, size and hash.
NewEntry MakeEntry(const std::string& name, int number) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", number);
  NewEntry entry;
  entry.Name = name;
  entry.Size = 1000 + number;
  entry.Hash = hash;
  entry.Link = "ed2k://|file|" + name + "|" + std::to_string(entry.Size) + "|" + hash + "|/";
  return entry;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries)
    names.push_back(entry.Name);
  return names;
}

// Runs one statement straight through libpq (to look at or spoil the tables
// behind the storage's back); gives the first value of the answer.
std::string Sql(const std::string& uri, const std::string& sql) {
  // Each call opens its own connection and closes it before returning, so nothing here runs in one
  // of the catalogue's own sessions.
  PGconn* conn = PQconnectdb(uri.c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string value = (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
                          ? PQgetvalue(result, 0, 0)
                          : std::string();
  // The error text is copied before PQclear frees the result, and the throw comes only after both
  // handles are released. Statements that return no rows (COMMAND_OK, as for ALTER or UPDATE) give
  // an empty string.
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    throw std::runtime_error(sql + ": " + error);
  return value;
}

// The suite shares one cluster, and each test gets a new database in it.
class PostgresCatalogueTest : public ::testing::Test {
 protected:
  // Without initdb and postgres, cluster_ stays null, and SetUp then skips every test instead of
  // failing it.
  static void SetUpTestSuite() {
    if (kelvane::testing::PostgresCluster::ServerPrograms().empty())
      return;
    cluster_ = new kelvane::testing::PostgresCluster();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!cluster_)
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, postgres) are not installed; "
                      "scripts/bootstrap installs them";
    // The counter lives for the whole run, so every test gets a database name not used before in
    // the shared cluster: catalogue1, catalogue2, and so on.
    static int databases = 0;
    uri_ = cluster_->CreateDatabase("catalogue" + std::to_string(++databases));
  }

  // Created once in SetUpTestSuite and deleted in TearDownTestSuite. It stays null when the server
  // programs are missing.
  static kelvane::testing::PostgresCluster* cluster_;
  std::string uri_;
};

kelvane::testing::PostgresCluster* PostgresCatalogueTest::cluster_ = nullptr;

// The first open writes the layout with one row holding kPgLayoutVersion. A second open must find
// the entry and must not add a second layout row.
TEST_F(PostgresCatalogueTest, LayoutCreatedOnFirstUseAndOpenedAfterwards) {
  EXPECT_TRUE(IsPgCatalogueName("postgresql://host/db"));
  EXPECT_TRUE(IsPgCatalogueName("postgres://host/db"));
  EXPECT_FALSE(IsPgCatalogueName("catalogue.db"));
  {
    // The catalogue is destroyed at the end of this block, so the layout check reads what a closed
    // catalogue left behind.
    auto catalogue = OpenPgCatalogue(uri_);
    catalogue->AddBatch({MakeEntry("First.mkv", 1)});
  }
  EXPECT_EQ(Sql(uri_, "SELECT version FROM kelvane_layout"), std::to_string(kPgLayoutVersion));
  auto again = OpenPgCatalogue(uri_);
  EXPECT_THAT(Names(again->Search("first", 0, 10)), ElementsAre("First.mkv"));
  EXPECT_EQ(Sql(uri_, "SELECT count(*) FROM kelvane_layout"), "1");
}

// A layout newer than kPgLayoutVersion is refused with a message mentioning "newer", and its
// entries remain.
TEST_F(PostgresCatalogueTest, NewerLayoutAndForeignTablesAreRefusedUntouched) {
  OpenPgCatalogue(uri_)->AddBatch({MakeEntry("Kept.mkv", 1)});
  Sql(uri_, "UPDATE kelvane_layout SET version = " + std::to_string(kPgLayoutVersion + 1));
  try {
    OpenPgCatalogue(uri_);
    FAIL() << "a newer layout was opened";
  } catch (const CatalogueRefused& refused) {
    EXPECT_THAT(refused.what(), HasSubstr("newer"));
  }
  EXPECT_EQ(Sql(uri_, "SELECT count(*) FROM entries"), "1");

  // An unrelated table named entries makes opening fail. No kelvane_layout table is created, and
  // the foreign table keeps its single column.
  const std::string other = cluster_->CreateDatabase("foreign_tables");
  Sql(other, "CREATE TABLE entries(x integer)");
  EXPECT_THROW(OpenPgCatalogue(other), CatalogueRefused);
  EXPECT_EQ(Sql(other, "SELECT to_regclass('kelvane_layout') IS NULL"), "t");
  EXPECT_EQ(Sql(other, "SELECT count(*) FROM information_schema.columns "
                       "WHERE table_name = 'entries'"),
            "1");
}

// A missing database on a live cluster and a socket folder that does not exist must both throw
// CatalogueError, together within 20 seconds.
TEST_F(PostgresCatalogueTest, UnreachableDatabaseIsAnErrorNotAHang) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(OpenPgCatalogue(cluster_->Uri("no_such_database")), CatalogueError);
  EXPECT_THROW(OpenPgCatalogue("postgresql:///db?host=/nonexistent/folder"), CatalogueError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Runs a table of matching cases on one catalogue: `expected` gives the
// positions in `names` of each case's hits, in any order.
void CheckMatchingTable(Catalogue& catalogue, const std::vector<std::string>& names,
                        const std::vector<std::pair<std::string, std::set<int>>>& cases) {
  // Entries are numbered from 1 and added in table order, so the last name is the newest.
  std::vector<NewEntry> batch;
  for (size_t i = 0; i < names.size(); ++i)
    batch.push_back(MakeEntry(names[i], static_cast<int>(i) + 1));
  catalogue.AddBatch(batch);
  for (const auto& [keywords, hits] : cases) {
    SCOPED_TRACE("keywords: " + keywords);
    std::vector<std::string> expected;  // newest first
    // The set iterates in ascending order and is walked backwards: hits {2, 3} give names[3], then
    // names[2].
    for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit)
      expected.push_back(names[static_cast<size_t>(*hit)]);
    // The table itself agrees with the rules applied directly.
    std::vector<std::string> byRule;
    // The table is first checked against NameMatches alone, so a wrong table and a wrong storage
    // fail separately.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (NameMatches(*it, keywords))
        byRule.push_back(*it);
    }
    EXPECT_THAT(byRule, ElementsAreArray(expected));
    EXPECT_THAT(Names(catalogue.Search(keywords, 0, 100)), ElementsAreArray(expected));
    // Search asks for up to 100 hits, more than either table's ten names, so the page is the full
    // answer and its length must equal the count.
    EXPECT_EQ(catalogue.CountMatches(keywords), std::ssize(expected));
  }
}

TEST_F(PostgresCatalogueTest, MatchingTablesGiveTheAnswersOfTheRules) {
  std::vector<std::pair<std::string, std::set<int>>> cases;
  for (const auto& test : testing::kMatchingCases)
    cases.emplace_back(test.Keywords, test.Found);
  CheckMatchingTable(*OpenPgCatalogue(uri_), testing::kMatchingNames, cases);

  cases.clear();
  // The newest-first vector becomes a set here, because CheckMatchingTable rebuilds the order from
  // positions.
  for (const auto& test : testing::kMoreMatchingCases)
    cases.emplace_back(test.Keywords, std::set<int>(test.Hits.begin(), test.Hits.end()));
  // A fresh database for the second table, so the first table's entries cannot add hits.
  const std::string more = cluster_->CreateDatabase("more_matching");
  CheckMatchingTable(*OpenPgCatalogue(more), testing::kMoreMatchingNames, cases);
  // The second table on the SQLite storage too.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kelvane-more-" + std::to_string(getpid()) + ".sqlite");
  // The process id in the name keeps parallel runs apart. Removing the file first means no file
  // left from an earlier run adds entries.
  std::filesystem::remove(file);
  CheckMatchingTable(*OpenCatalogue(file.string()), testing::kMoreMatchingNames, cases);
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(file.string() + suffix);
}

// Names and keywords made of the same pieces, so that keywords hit some
// names and miss others in every way: pairs across piece borders, prefixes,
// case, punctuation.
std::vector<std::string> Pieces() {
  return {"流浪", "地球", "流浪地球", "電影", "电驴", "第", "集", "進撃の巨人", "오징어", "게임",
          "Ubuntu", "ubuntu-22.04", "The", "MATRIX", "matrix", "1080p", "x264", "2024", "2024年",
          "S01E02", "Ärger", "ärger", "AND", "NEAR", "\"quoted\"", "o'brien", "-minus", "*",
          "a", "b1", "中文", "字幕", "中文字幕", "mkv", "MP4", ".", " ", "_", "(", ")"};
}

// Random names built from Pieces go into both storages, and each keyword set must give the same
// page, count and offset page from SQLite, from PostgreSQL, and from a PostgreSQL catalogue that
// searches in spans of three ids.
TEST_F(PostgresCatalogueTest, BothStoragesGiveTheSameAnswers) {
  const auto pieces = Pieces();
  // A fixed seed, so every run builds the same names and keywords.
  std::mt19937 random(20261213);
  auto piece = [&] { return pieces[random() % pieces.size()]; };
  std::vector<NewEntry> batch;
  for (int i = 1; i <= 1500; ++i) {
    std::string name;
    // Each name has 1 to 5 pieces, and a piece is followed by a space unless random() % 3 is zero,
    // so about a third of neighbouring pieces are joined, as in "流浪" directly before "地球".
    for (int n = 1 + static_cast<int>(random() % 5); n > 0; --n)
      name += piece() + ((random() % 3) ? " " : "");
    // A name made only of " " pieces becomes "x".
    if (name.find_first_not_of(" ") == std::string::npos)
      name = "x";
    batch.push_back(MakeEntry(name, i));
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kelvane-agree-" + std::to_string(getpid()) + ".sqlite");
  std::filesystem::remove(file);
  auto sqlite = OpenCatalogue(file.string());
  auto postgres = OpenPgCatalogue(uri_);
  sqlite->AddBatch(batch);
  // Batches of several sizes: every token's ids spread over many blocks.
  for (size_t at = 0, size = 1; at < batch.size(); at += size, size = size * 3 % 401 + 1) {
    const size_t end = std::min(batch.size(), at + size);
    postgres->AddBatch(std::vector<NewEntry>(batch.begin() + at, batch.begin() + end));
  }
  // The same database searched in small steps of ids.
  PgOptions small;
  small.FirstSearchSpan = 3;
  auto stepping = OpenPgCatalogue(uri_, small);

  std::vector<std::string> keywords;
  for (const auto& test : testing::kMatchingCases)
    keywords.push_back(test.Keywords);
  for (const auto& test : testing::kMoreMatchingCases)
    keywords.push_back(test.Keywords);
  // 300 more keywords: one piece, or two with or without a space between them. A quarter of them,
  // when longer than two bytes, are cut to 1 .. size-1 bytes; for example "Ubuntu" becomes 1 to 5
  // bytes.
  for (int i = 0; i < 300; ++i) {
    std::string text = piece();
    if (random() % 2)
      text += (random() % 2 ? " " : "") + piece();
    if (random() % 4 == 0 && text.size() > 2)
      text.resize(1 + random() % (text.size() - 1));  // a prefix, possibly cut inside a character
    keywords.push_back(text);
  }
  for (const auto& text : keywords) {
    SCOPED_TRACE("keywords: " + text);
    const auto fromSqlite = sqlite->Search(text, 0, 30);
    const auto fromPostgres = postgres->Search(text, 0, 30);
    // An assertion, so the loop below never indexes past the shorter result. Ids and times are not
    // compared, only the link, name and hash.
    ASSERT_EQ(fromSqlite.size(), fromPostgres.size());
    for (size_t i = 0; i < fromSqlite.size(); ++i) {
      EXPECT_EQ(fromSqlite[i].Link, fromPostgres[i].Link);
      EXPECT_EQ(fromSqlite[i].Name, fromPostgres[i].Name);
      EXPECT_EQ(fromSqlite[i].Hash, fromPostgres[i].Hash);
    }
    EXPECT_EQ(sqlite->CountMatches(text), postgres->CountMatches(text));
    // Offset 7 with five results checks paging on both PostgreSQL catalogues, the stepping one
    // included.
    EXPECT_EQ(Names(postgres->Search(text, 7, 5)), Names(sqlite->Search(text, 7, 5)));
    EXPECT_EQ(Names(stepping->Search(text, 0, 30)), Names(fromSqlite));
    EXPECT_EQ(Names(stepping->Search(text, 7, 5)), Names(sqlite->Search(text, 7, 5)));
  }
  // The SQLite catalogue is closed before its file and the -wal and -shm files are removed.
  sqlite.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(file.string() + suffix);
}

TEST_F(PostgresCatalogueTest, SearchPagesNewestFirstAndKeepsBytesAsTheyWere) {
  auto catalogue = OpenPgCatalogue(uri_);
  std::vector<NewEntry> batch;
  for (int i = 1; i <= 25; ++i)
    batch.push_back(MakeEntry("Series E" + std::to_string(i) + ".mkv", i));
  // A name that is not UTF-8 (kept as written) and a link with odd bytes.
  NewEntry raw = MakeEntry("Series \xb5\xe7\xc2\xbf.mkv", 99);
  raw.Link += "\t\\";
  batch.push_back(raw);
  catalogue->AddBatch(batch);

  const auto first = catalogue->Search("series", 0, 10);
  // 26 entries match. Offset 21 leaves the five oldest, and offset 26 is past the end and gives
  // nothing.
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].Name, raw.Name);
  EXPECT_EQ(first[0].Link, raw.Link);
  EXPECT_EQ(first[0].Hash, raw.Hash);
  EXPECT_EQ(first[0].Size, raw.Size);
  EXPECT_EQ(first[1].Name, "Series E25.mkv");
  const auto third = catalogue->Search("series", 21, 10);
  EXPECT_THAT(Names(third), ElementsAre("Series E5.mkv", "Series E4.mkv", "Series E3.mkv",
                                        "Series E2.mkv", "Series E1.mkv"));
  EXPECT_TRUE(catalogue->Search("series", 26, 10).empty());
  // Both keywords must match each entry, the one with the non-UTF-8 name included.
  EXPECT_EQ(catalogue->CountMatches("SERIES mkv"), 26);

  const auto byId = catalogue->ById(first[1].Id);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->Link, first[1].Link);
  // An id that no entry has gives an empty result.
  EXPECT_FALSE(catalogue->ById(-1));
}

TEST_F(PostgresCatalogueTest, ImportingAgainChangesNothingAlsoTwoAtOnce) {
  auto catalogue = OpenPgCatalogue(uri_);
  auto one = MakeEntry("One.mkv", 1);
  auto two = MakeEntry("Two.mkv", 2);
  // Number 2 again: the same size and the same hash in upper case, under another name. The link
  // was built before the upper-casing, so it holds the lower-case hash.
  auto twoRenamed = MakeEntry("Two again.mkv", 2);
  std::transform(twoRenamed.Hash.begin(), twoRenamed.Hash.end(), twoRenamed.Hash.begin(),
                 ::toupper);
  // Two entries are added, and the renamed copy and the repeated one count as present. A different
  // name or a different hash case does not make a new entry.
  const AddCounts first = catalogue->AddBatch({one, two, twoRenamed, one});
  EXPECT_EQ(first.Added, 2);
  EXPECT_EQ(first.Present, 2);
  const AddCounts second = catalogue->AddBatch({two, one});
  EXPECT_EQ(second.Added, 0);
  EXPECT_EQ(second.Present, 2);
  auto otherSize = MakeEntry("One.mkv", 1);
  otherSize.Size += 1;
  // Only the size differs from One.mkv, and that is enough to add a new entry.
  EXPECT_EQ(catalogue->AddBatch({otherSize}).Added, 1);
  // Newest first: the changed-size One.mkv, then Two.mkv, then the first One.mkv.
  EXPECT_THAT(Names(catalogue->Search("mkv", 0, 10)), ElementsAre("One.mkv", "Two.mkv", "One.mkv"));

  // Two imports of overlapping lists at once, each over its own pool as two
  // processes would be: every link once, each counted added exactly once.
  const std::string shared = cluster_->CreateDatabase("two_imports");
  // Opened once before the threads start, so the layout already exists when both imports open
  // their own pools.
  OpenPgCatalogue(shared);
  auto import = [&](int from) {
    auto mine = OpenPgCatalogue(shared);
    AddCounts total;
    // Twelve batches of 250 each. The imports cover numbers 0..2999 and 1000..3999, which overlap
    // on 2000 numbers and together make 4000, so the sums below are 4000 added and 2000 present.
    for (int start = from; start < from + 3000; start += 250) {
      std::vector<NewEntry> batch;
      for (int i = start; i < start + 250; ++i)
        batch.push_back(MakeEntry("Episode " + std::to_string(i) + ".mkv", i));
      const AddCounts counts = mine->AddBatch(batch);
      total.Added += counts.Added;
      total.Present += counts.Present;
    }
    return total;
  };
  auto a = std::async(std::launch::async, import, 0);
  auto b = std::async(std::launch::async, import, 1000);
  const AddCounts countsA = a.get();
  const AddCounts countsB = b.get();
  EXPECT_EQ(countsA.Added + countsB.Added, 4000);
  EXPECT_EQ(countsA.Present + countsB.Present, 2000);
  EXPECT_EQ(Sql(shared, "SELECT count(*) FROM entries"), "4000");
  EXPECT_EQ(OpenPgCatalogue(shared)->CountMatches("episode"), 4000);
}

TEST_F(PostgresCatalogueTest, LuckyPicksDifferentEntriesWithoutRepeats) {
  auto catalogue = OpenPgCatalogue(uri_);
  // An empty catalogue gives no picks.
  EXPECT_TRUE(catalogue->Lucky(10).empty());
  std::vector<NewEntry> batch;
  for (int i = 1; i <= 500; ++i)
    batch.push_back(MakeEntry("Pick " + std::to_string(i), i));
  catalogue->AddBatch(batch);
  std::set<std::int64_t> seen;
  std::set<std::vector<std::int64_t>> picks;
  for (int call = 0; call < 5; ++call) {
    const auto lucky = catalogue->Lucky(10);
    // Asking for 10 allows 8 to 10 entries, but all of them must be distinct.
    EXPECT_GE(lucky.size(), 8u);
    EXPECT_LE(lucky.size(), 10u);
    std::vector<std::int64_t> ids;
    for (const auto& entry : lucky) {
      ids.push_back(entry.Id);
      EXPECT_THAT(entry.Name, HasSubstr("Pick "));
    }
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
    picks.insert(ids);
    seen.insert(ids.begin(), ids.end());
  }
  // Five calls must not all give the same list, and more than 20 different entries must appear
  // across them.
  EXPECT_GT(picks.size(), 1u);
  EXPECT_GT(seen.size(), 20u);
  EXPECT_THAT(catalogue->Lucky(3), ::testing::SizeIs(3));
}

TEST_F(PostgresCatalogueTest, BatchThatFailsHalfwayLeavesNothingAndTheConnectionServesOn) {
  PgOptions one;
  one.MaxConnections = 1;  // the failed batch's connection is the next call's
  auto catalogue = OpenPgCatalogue(uri_, one);
  catalogue->AddBatch({MakeEntry("Kept.mkv", 1)});
  // The entries go in, then their token blocks cannot.
  Sql(uri_, "ALTER TABLE token_blocks RENAME TO token_blocks_away");
  // The next call after the rename throws CatalogueError.
  EXPECT_THROW(catalogue->AddBatch({MakeEntry("Lost.mkv", 2), MakeEntry("Lost too.mkv", 3)}),
               CatalogueError);
  // Still one row: the entries of the failed batch were undone with it.
  EXPECT_EQ(Sql(uri_, "SELECT count(*) FROM entries"), "1");
  Sql(uri_, "ALTER TABLE token_blocks_away RENAME TO token_blocks");
  // Added is 1, so Lost.mkv was not kept from the failed batch, and the only connection works
  // after the error.
  EXPECT_EQ(catalogue->AddBatch({MakeEntry("Lost.mkv", 2)}).Added, 1);
  EXPECT_THAT(Names(catalogue->Search("mkv", 0, 10)), ElementsAre("Lost.mkv", "Kept.mkv"));
}

TEST_F(PostgresCatalogueTest, RemoveStatsCountersAndExport) {
  auto catalogue = OpenPgCatalogue(uri_);
  std::vector<NewEntry> batch;
  for (int i = 1; i <= 12; ++i)
    batch.push_back(MakeEntry("Item " + std::to_string(i), i));
  // The same hash as Item 3 with another size, so both have the same hash but are separate
  // entries.
  auto sameHash = MakeEntry("Item 3 other size", 3);
  sameHash.Size = 7;
  batch.push_back(sameHash);
  catalogue->AddBatch(batch);

  std::string upper = batch[2].Hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The upper-cased hash removes both entries that carry it. A second call finds nothing, and a
  // text that is no hash removes nothing.
  EXPECT_EQ(catalogue->Remove(upper), 2);
  EXPECT_EQ(catalogue->Remove(upper), 0);
  EXPECT_EQ(catalogue->Remove("not a hash"), 0);
  EXPECT_EQ(catalogue->CountMatches("item"), 11);

  catalogue->CountSearches("2026-01-02", 5);
  catalogue->CountSearches("2026-01-01", 1);
  catalogue->CountSearches("2026-01-02", 2);
  catalogue->CountUsageReports("2026-01-01", "Kelvane", 3);
  catalogue->CountUsageReports("2026-01-01", "Kelvane", 1);
  catalogue->CountUsageReports("2026-01-01", "Other \xff'", 1);
  const CatalogueStats stats = catalogue->Stats();
  EXPECT_EQ(stats.Entries, 11);
  std::int64_t total = 0;
  // Both removed entries are left out of the total, and so is the size 7 of the second one.
  for (int i = 1; i <= 12; ++i)
    total += i == 3 ? 0 : 1000 + i;
  EXPECT_EQ(stats.TotalSize, total);
  // Searches are summed per day, and the day given twice counts 5 + 2 = 7. Usage reports are
  // summed per day and app name, 3 + 1 = 4, and a name with a non-UTF-8 byte and a quote comes
  // back as given.
  ASSERT_EQ(stats.SearchesPerDay.size(), 2u);
  EXPECT_EQ(stats.SearchesPerDay[0].Day, "2026-01-01");
  EXPECT_EQ(stats.SearchesPerDay[1].Count, 7);
  ASSERT_EQ(stats.UsageReportsPerDay.size(), 2u);
  EXPECT_EQ(stats.UsageReportsPerDay[0].AppName, "Kelvane");
  EXPECT_EQ(stats.UsageReportsPerDay[0].Count, 4);
  EXPECT_EQ(stats.UsageReportsPerDay[1].AppName, "Other \xff'");

  std::vector<std::string> exported;
  // Entries are exported in the order they were added, Item 1 to Item 12, without the removed Item
  // 3.
  catalogue->Export([&](const Entry& entry) { exported.push_back(entry.Name); });
  ASSERT_EQ(exported.size(), 11u);
  EXPECT_EQ(exported.front(), "Item 1");
  EXPECT_EQ(exported.back(), "Item 12");

  // A callback that gives up leaves the connection usable for the next call.
  EXPECT_THROW(catalogue->Export([](const Entry&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(catalogue->CountMatches("item"), 11);
}

// The names of `names`, newest first, that match the keywords by the rules.
std::vector<std::string> ByRule(const std::vector<std::string>& names, const std::string& keywords,
                                size_t max) {
  std::vector<std::string> hits;
  for (auto name = names.rbegin(); name != names.rend() && hits.size() < max; ++name) {
    if (NameMatches(*name, keywords))
      hits.push_back(*name);
  }
  return hits;
}

TEST_F(PostgresCatalogueTest, SearchFindsRareCommonAndWideTokensAndSkipsRemovedEntries) {
  // A word in every name, one in every 97th, and 2,100 words that begin
  // with "w" (more token blocks than a search gathers for one token).
  std::vector<std::string> names;
  std::vector<NewEntry> batch;
  // The words run from w0001 to w2100. Every 97th name also holds "rare", which makes 21 names
  // from number 97 to 2037.
  for (int i = 1; i <= 2100; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "w%04d", i);
    names.push_back(std::string("common ") + word + (i % 97 == 0 ? " rare" : "") + ".mkv");
    batch.push_back(MakeEntry(names.back(), i));
  }
  auto catalogue = OpenPgCatalogue(uri_);
  // 2100 is three batches of 700, so at + 700 never passes the end.
  for (size_t at = 0; at < batch.size(); at += 700)
    catalogue->AddBatch(std::vector<NewEntry>(batch.begin() + at, batch.begin() + at + 700));
  // All ids in one range (where "w" is too wide to gather), and in steps of
  // 300 ids (where "common" is soon left to the last try).
  PgOptions small;
  small.FirstSearchSpan = 300;
  auto stepping = OpenPgCatalogue(uri_, small);
  for (const std::string keywords :
       {"rare", "common rare", "rare common", "w rare", "w", "w 1", "w00", "common", "w0097",
        "w0097 rare", "common w2", "commonx"}) {
    SCOPED_TRACE("keywords: " + keywords);
    // ByRule keeps at most 100 hits, the same limit the searches get.
    const auto expected = ByRule(names, keywords, 100);
    EXPECT_THAT(Names(catalogue->Search(keywords, 0, 100)), ElementsAreArray(expected));
    EXPECT_THAT(Names(stepping->Search(keywords, 0, 100)), ElementsAreArray(expected));
  }

  // Removed entries leave their ids in the token blocks: a page is still
  // filled from the entries that are left.
  for (int i = 2100; i > 2100 - 15; --i)
    ASSERT_EQ(catalogue->Remove(batch[static_cast<size_t>(i - 1)].Hash), 1);
  // The removed entries are numbers 2086 to 2100, and none of them is rare. Cutting the list
  // leaves ByRule only stored names, so "w20" must now start at w2085.
  names.resize(2100 - 15);
  for (const std::string keywords : {"common", "rare", "w20"}) {
    SCOPED_TRACE("after removing, keywords: " + keywords);
    EXPECT_THAT(Names(catalogue->Search(keywords, 0, 10)),
                ElementsAreArray(ByRule(names, keywords, 10)));
  }
}

TEST_F(PostgresCatalogueTest, CatalogueOfTheFirstLayoutGetsItsTokenBlocks) {
  std::vector<std::string> names;
  std::vector<NewEntry> batch;
  for (int i = 1; i <= 300; ++i) {
    // Odd numbers get 流浪地球 and even numbers get Ubuntu desktop, 150 names each.
    names.push_back((i % 2 ? "流浪地球 " : "Ubuntu desktop ") + std::to_string(i));
    batch.push_back(MakeEntry(names.back(), i));
  }
  OpenPgCatalogue(uri_)->AddBatch(batch);
  // The layout as the first version left it: no token blocks, no times.
  Sql(uri_, "DROP TABLE token_blocks");
  Sql(uri_, "ALTER TABLE entries DROP COLUMN added");
  Sql(uri_, "UPDATE kelvane_layout SET version = 1");

  // This open finds version 1 and must bring the layout to kPgLayoutVersion with a single row, and
  // searches must again match the rules.
  auto catalogue = OpenPgCatalogue(uri_);
  EXPECT_EQ(Sql(uri_, "SELECT version FROM kelvane_layout"), std::to_string(kPgLayoutVersion));
  EXPECT_EQ(Sql(uri_, "SELECT count(*) FROM kelvane_layout"), "1");
  for (const std::string keywords : {"地球", "ubuntu desk", "1", "29"}) {
    SCOPED_TRACE("keywords: " + keywords);
    EXPECT_THAT(Names(catalogue->Search(keywords, 0, 100)),
                ElementsAreArray(ByRule(names, keywords, 100)));
  }
  // A second open after the upgrade must still find all 150 流浪 names, asking for up to 500.
  EXPECT_EQ(OpenPgCatalogue(uri_)->Search("流浪", 0, 500).size(), 150u);
}

// The fixture is what pg_dump wrote of a catalogue that the kelvane-server
// of layout 2 made (it imported fixtures/links.txt): its entries get the
// time of the upgrade and keep their ids, links and token blocks.
TEST_F(PostgresCatalogueTest, ACatalogueOfLayout2GetsTheTimesOfAdding) {
  std::ifstream dump(std::string(KELVANE_SERVER_FIXTURES) + "/pg-catalogue-layout-2.sql");
  // The whole dump is passed as one string; PQexec runs several statements in one call.
  Sql(uri_, std::string(std::istreambuf_iterator<char>(dump), {}));
  ASSERT_EQ(Sql(uri_, "SELECT version FROM kelvane_layout"), "2");
  // The bounds come from the database's clock, the same clock the upgrade uses for the times of
  // adding.
  const std::int64_t before = std::stoll(Sql(uri_, "SELECT extract(epoch FROM now())::bigint"));
  std::vector<Entry> all;
  {
    auto catalogue = OpenPgCatalogue(uri_);
    const std::int64_t after = std::stoll(Sql(uri_, "SELECT extract(epoch FROM now())::bigint"));
    EXPECT_EQ(Sql(uri_, "SELECT version FROM kelvane_layout"), std::to_string(kPgLayoutVersion));
    catalogue->Export([&](const Entry& entry) { all.push_back(entry); });
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[3].Link,
              "ED2K://|FILE|The.Matrix.1999.1080p.mkv|8589934592|"
              "3d4e5f60718293a4b5c6d7e8f9011223|p=AAAA:BBBB|/");
    // Every old entry's time of adding falls between the database time before opening and the time
    // after it.
    for (const Entry& entry : all) {
      EXPECT_GE(entry.Added, before) << entry.Name;
      EXPECT_LE(entry.Added, after) << entry.Name;
    }
    EXPECT_THAT(Names(catalogue->Search("电驴", 0, 10)), ElementsAre("电驴使用入门.pdf"));
    EXPECT_EQ(catalogue->CountEntries(), 6);
    catalogue->AddBatch({MakeEntry("Ubuntu after the upgrade", 99)});
    const auto newest = catalogue->Search("ubuntu", 0, 10);
    ASSERT_EQ(newest.size(), 3u);
    // The old entries keep ids 1 to 6, so the next entry gets 7.
    EXPECT_EQ(newest[0].Id, 7);
    EXPECT_GE(newest[0].Added, all[0].Added);
    // The oldest ubuntu hit keeps the time the first exported entry got at the upgrade.
    EXPECT_EQ(newest[2].Added, all[0].Added);
  }
  // A later open does not change the time that entry 1 got at the upgrade.
  EXPECT_EQ(OpenPgCatalogue(uri_)->ById(1)->Added, all[0].Added);
  // The default that stood for the old entries is gone with the upgrade.
  EXPECT_EQ(Sql(uri_, "SELECT column_default IS NULL FROM information_schema.columns "
                      "WHERE table_name = 'entries' AND column_name = 'added'"),
            "t");
}

TEST_F(PostgresCatalogueTest, RestartedDatabaseFailsOneCallThenServesAgain) {
  PgOptions options;
  options.MaxConnections = 4;
  auto catalogue = OpenPgCatalogue(uri_, options);
  catalogue->AddBatch({MakeEntry("Before restart.mkv", 1)});
  // Fill the pool with connections that the restart will break.
  std::vector<std::future<std::int64_t>> searches;
  // Four concurrent counts, so the pool, limited to 4, has to hand out several connections at
  // once. The restart then breaks all of them.
  for (int i = 0; i < 4; ++i) {
    searches.push_back(
        std::async(std::launch::async, [&] { return catalogue->CountMatches("restart"); }));
  }
  for (auto& search : searches)
    EXPECT_EQ(search.get(), 1);

  cluster_->Stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(catalogue->Search("restart", 0, 10), CatalogueError);
  EXPECT_THROW(catalogue->AddBatch({MakeEntry("While down.mkv", 2)}), CatalogueError);
  // Both failing calls together must take less than 10 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  cluster_->Start();
  EXPECT_THAT(Names(catalogue->Search("restart", 0, 10)), ElementsAre("Before restart.mkv"));
  // Six calls are more than the four pooled connections, so the test passes only if no connection
  // left from before the restart fails a later call.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(catalogue->CountMatches("before"), 1);
  EXPECT_EQ(catalogue->AddBatch({MakeEntry("After restart.mkv", 3)}).Added, 1);
}

}  // namespace
}  // namespace kelvane::server
