// The SQLite catalogue: matching, order, repeats, removal, the lucky pick,
// counts, the times of adding, the file it refuses to touch and the one of
// an older layout it brings up to date.
#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MatchingCases.h"
#include "TempDir.h"
#include "server/Catalogue.h"
#include "server/Keywords.h"
#include "server/SitePages.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ReadFile;
using ::testing::SizeIs;
using testing::TempDir;

const std::string kFixtures = KELVANE_SERVER_FIXTURES;

// Gives an entry whose 32-character hash is `number` in lower-case hex, zero-padded (0xABC gives
// twenty-nine zeros then "abc"), and whose link is built from the same name, size and hash, so
// tests can rebuild an entry's hash or link from its number alone.
NewEntry MakeEntry(int number, std::string name, std::int64_t size = 1000) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", number);
  NewEntry entry;
  entry.Name = std::move(name);
  entry.Size = size;
  entry.Hash = hash;
  entry.Link = "ed2k://|file|" + entry.Name + "|" + std::to_string(size) + "|" + hash + "|/";
  return entry;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries)
    names.push_back(entry.Name);
  return names;
}

// What a catalogue file says about its full-text index: how many pieces
// the index is in, and whether its automatic merging is on.
struct IndexShape {
  // Stays -1 when the file cannot be opened or has no structure record.
  std::int64_t Pieces = -1;
  // Stays true when no 'automerge' row is stored.
  bool MergingOn = true;
};

IndexShape ShapeOf(const std::string& file) {
  IndexShape shape;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle, so it is closed before returning the default shape.
    sqlite3_close(db);
    return shape;
  }
  sqlite3_stmt* stmt = nullptr;
  // The index's structure record: a 4-byte cookie (newer versions then put
  // a 4-byte 0xFFFFFFFF mark), the number of levels and the number of pieces,
  // each a SQLite varint.
  sqlite3_prepare_v2(db, "SELECT block FROM entry_tokens_data WHERE id = 10", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
    const int size = sqlite3_column_bytes(stmt, 0);
    // Skips the 4-byte cookie.
    int pos = 4;
    if (size >= 8 && bytes[4] == 0xFF && bytes[5] == 0xFF && bytes[6] == 0xFF && bytes[7] == 0xFF)
      pos = 8;
    auto varint = [&] {
      std::int64_t value = 0;
      while (pos < size) {
        const unsigned char byte = bytes[pos++];
        // Big-endian 7-bit groups, a set high bit meaning another byte follows: 0x81 0x00 reads as
        // (1 << 7) | 0 = 128.
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
          break;
      }
      return value;
    };
    // The level count is read only to step past it to the piece count.
    varint();  // levels
    shape.Pieces = varint();
  }
  sqlite3_finalize(stmt);
  // A stored value of 0 means merging is off; any other value means on.
  sqlite3_prepare_v2(db, "SELECT v FROM entry_tokens_config WHERE k = 'automerge'", -1, &stmt,
                     nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    shape.MergingOn = sqlite3_column_int64(stmt, 0) != 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return shape;
}

class StorageTest : public ::testing::Test {
 protected:
  // Every call opens the same file in the test's folder, so a second Open sees what the first one
  // stored.
  std::unique_ptr<Catalogue> Open() { return OpenCatalogue(dir_.File("catalogue.sqlite")); }

  // Adds `batches` batches of `each` entries, numbered from `first`.
  static void AddBatches(Catalogue& catalogue, int first, int batches, int each) {
    for (int b = 0; b < batches; ++b) {
      std::vector<NewEntry> batch;
      for (int i = 0; i < each; ++i) {
        // Numbers run on across batches: first 1, each 50, batch 2, item 3 gives 1 + 100 + 3 =
        // 104; every name contains "电影 part".
        const int number = first + b * each + i;
        batch.push_back(MakeEntry(number, "film " + std::to_string(number) + " 电影 part"));
      }
      catalogue.AddBatch(batch);
    }
  }

  TempDir dir_;
};

// The names go in as one batch in table order, and the test expects ids from 1, so id - 1 is the
// name's index in the table. Search, NameMatches and CountMatches must each agree with the
// expected set for every case.
TEST_F(StorageTest, MatchingTableAgreesWithTheRules) {
  auto catalogue = Open();
  std::vector<NewEntry> batch;
  for (size_t i = 0; i < testing::kMatchingNames.size(); ++i)
    batch.push_back(MakeEntry(static_cast<int>(i), testing::kMatchingNames[i]));
  catalogue->AddBatch(batch);
  for (const auto& test : testing::kMatchingCases) {
    std::set<int> found;
    for (const Entry& entry : catalogue->Search(test.Keywords, 0, 100))
      found.insert(static_cast<int>(entry.Id) - 1);
    std::set<int> rules;
    for (size_t i = 0; i < testing::kMatchingNames.size(); ++i) {
      if (NameMatches(testing::kMatchingNames[i], test.Keywords))
        rules.insert(static_cast<int>(i));
    }
    EXPECT_EQ(found, test.Found) << "keywords: " << test.Keywords;
    EXPECT_EQ(rules, test.Found) << "keywords (rules): " << test.Keywords;
    EXPECT_EQ(catalogue->CountMatches(test.Keywords), static_cast<std::int64_t>(test.Found.size()))
        << test.Keywords;
  }
}

TEST_F(StorageTest, NewestFirstInPagesOfAnySize) {
  auto catalogue = Open();
  // One entry per batch, so every episode is newer than the one before it.
  for (int i = 0; i < 25; ++i)
    catalogue->AddBatch({MakeEntry(i, "episode " + std::to_string(i))});
  const auto first = catalogue->Search("episode", 0, 10);
  EXPECT_THAT(Names(first), ElementsAre("episode 24", "episode 23", "episode 22", "episode 21",
                                        "episode 20", "episode 19", "episode 18", "episode 17",
                                        "episode 16", "episode 15"));
  // Offset 20 leaves the last five of 25; offset 30 is past the end and gives nothing.
  EXPECT_THAT(Names(catalogue->Search("episode", 20, 10)),
              ElementsAre("episode 4", "episode 3", "episode 2", "episode 1", "episode 0"));
  EXPECT_THAT(catalogue->Search("episode", 30, 10), IsEmpty());
  EXPECT_EQ(catalogue->CountMatches("episode"), 25);
}

TEST_F(StorageTest, OneEntryPerHashInAnyCaseAndSize) {
  auto catalogue = Open();
  NewEntry first = MakeEntry(0xABC, "first name");
  NewEntry again = first;
  again.Name = "another name";
  NewEntry otherSize = MakeEntry(0xABC, "other size", 2000);
  // `again` repeats the hash and size of `first` and counts as present; `otherSize` shares the
  // hash but not the size and is added.
  const auto counts = catalogue->AddBatch({first, again, otherSize});
  EXPECT_EQ(counts.Added, 2);
  EXPECT_EQ(counts.Present, 1);
  // The first name is kept, not replaced by the repeat's name.
  EXPECT_THAT(catalogue->Search("another", 0, 10), IsEmpty());
  EXPECT_EQ(catalogue->AddBatch({again}).Present, 1);

  // The upper-case hash removes both entries of that hash whatever their size, so hashes compare
  // without regard to case.
  EXPECT_EQ(catalogue->Remove("00000000000000000000000000000ABC"), 2);
  EXPECT_THAT(catalogue->Search("first", 0, 10), IsEmpty());
  EXPECT_THAT(catalogue->Search("other", 0, 10), IsEmpty());
  EXPECT_EQ(catalogue->Stats().Entries, 0);
  EXPECT_EQ(catalogue->Remove("not a hash"), 0);
  // Gone means it can come back.
  EXPECT_EQ(catalogue->AddBatch({again}).Added, 1);
}

TEST_F(StorageTest, LuckyPicksDifferEachTimeAndComeFromTheCatalogue) {
  auto catalogue = Open();
  // An empty catalogue gives no picks.
  EXPECT_THAT(catalogue->Lucky(10), IsEmpty());
  std::vector<NewEntry> batch;
  for (int i = 0; i < 500; ++i)
    batch.push_back(MakeEntry(i, "n" + std::to_string(i)));
  catalogue->AddBatch(batch);
  // Removing id 8 leaves a gap that picks must skip over.
  catalogue->Remove(MakeEntry(7, "").Hash);
  const auto one = catalogue->Lucky(10);
  const auto two = catalogue->Lucky(10);
  ASSERT_THAT(one, SizeIs(10));
  ASSERT_THAT(two, SizeIs(10));
  // Ten of 499 drawn twice; the test expects the two draws to differ.
  EXPECT_NE(Names(one), Names(two));
  std::set<std::int64_t> ids;
  for (const auto& entry : one) {
    ids.insert(entry.Id);
    // Holds only while ids start at 1 and follow the batch order.
    EXPECT_EQ(entry.Name, "n" + std::to_string(entry.Id - 1));
  }
  EXPECT_THAT(ids, SizeIs(10));
}

TEST_F(StorageTest, StatsCountsAndExport) {
  auto catalogue = Open();
  catalogue->AddBatch({MakeEntry(1, "a", 100), MakeEntry(2, "b", 250)});
  // Two counts for the same day add up: 3 + 2 = 5.
  catalogue->CountSearches("2026-12-01", 3);
  catalogue->CountSearches("2026-12-01", 2);
  catalogue->CountSearches("2026-11-30", 1);
  catalogue->CountUsageReports("2026-12-01", "Kelvane", 4);
  catalogue->CountUsageReports("2026-12-01", "Other", 1);
  const auto stats = catalogue->Stats();
  EXPECT_EQ(stats.Entries, 2);
  EXPECT_EQ(stats.TotalSize, 350);
  ASSERT_THAT(stats.SearchesPerDay, SizeIs(2));
  // The test expects days in ascending order, so the later day is second.
  EXPECT_EQ(stats.SearchesPerDay[1].Day, "2026-12-01");
  EXPECT_EQ(stats.SearchesPerDay[1].Count, 5);
  ASSERT_THAT(stats.UsageReportsPerDay, SizeIs(2));
  // Reports are kept apart by application name as well as by day.
  EXPECT_EQ(stats.UsageReportsPerDay[0].AppName, "Kelvane");
  EXPECT_EQ(stats.UsageReportsPerDay[0].Count, 4);
  std::vector<std::string> links;
  catalogue->Export([&](const Entry& entry) { links.push_back(entry.Link); });
  // Export hands out entries in the order they were added.
  EXPECT_THAT(links, ElementsAre(MakeEntry(1, "a", 100).Link, MakeEntry(2, "b", 250).Link));
  const auto byId = catalogue->ById(2);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->Hash, MakeEntry(2, "").Hash);
  // Only two entries exist, so id 3 finds nothing.
  EXPECT_FALSE(catalogue->ById(3));
}

// The layout version written in a catalogue file.
std::int64_t LayoutOf(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  const std::int64_t version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return version;
}

// Every way out of the catalogue gives each entry the time of its batch.
TEST_F(StorageTest, EveryEntryKnowsWhenItWasAdded) {
  auto catalogue = Open();
  const std::int64_t before = std::time(nullptr);
  catalogue->AddBatch({MakeEntry(1, "dated one"), MakeEntry(2, "dated two")});
  const std::int64_t after = std::time(nullptr);
  std::vector<Entry> seen = catalogue->Search("dated", 0, 10);
  const auto lucky = catalogue->Lucky(5);
  seen.insert(seen.end(), lucky.begin(), lucky.end());
  seen.push_back(*catalogue->ById(1));
  catalogue->Export([&](const Entry& entry) { seen.push_back(entry); });
  // 2 from Search, 2 from Lucky (asked for 5, only 2 exist), 1 from ById and 2 from Export make 7.
  ASSERT_THAT(seen, SizeIs(7));
  for (const Entry& entry : seen) {
    EXPECT_GE(entry.Added, before) << entry.Name;
    EXPECT_LE(entry.Added, after) << entry.Name;
  }
  EXPECT_EQ(catalogue->CountEntries(), 2);
}

// The fixture was written by the kelvane-server of layout 1 (it imported
// fixtures/links.txt): its entries get the time of the upgrade, and keep
// their ids, links and matching.
TEST_F(StorageTest, ACatalogueOfLayout1IsBroughtUpToDateOnFirstOpen) {
  const std::string file = dir_.File("catalogue.sqlite");
  // Works on a copy so the fixture itself is never upgraded.
  std::filesystem::copy_file(kFixtures + "/catalogue-layout-1.sqlite", file);
  ASSERT_EQ(LayoutOf(file), 1);
  const std::int64_t before = std::time(nullptr);
  std::vector<Entry> all;
  {
    auto catalogue = Open();
    const std::int64_t after = std::time(nullptr);
    // Opening alone is enough to rewrite the layout version.
    EXPECT_EQ(LayoutOf(file), kLayoutVersion);
    catalogue->Export([&](const Entry& entry) { all.push_back(entry); });
    ASSERT_THAT(all, SizeIs(6));
    // A stored link keeps its upper-case scheme and its extra field through the upgrade.
    EXPECT_EQ(all[3].Link,
              "ED2K://|FILE|The.Matrix.1999.1080p.mkv|8589934592|"
              "3d4e5f60718293a4b5c6d7e8f9011223|p=AAAA:BBBB|/");
    for (const Entry& entry : all) {
      EXPECT_GE(entry.Added, before) << entry.Name;
      EXPECT_LE(entry.Added, after) << entry.Name;
    }
    EXPECT_THAT(Names(catalogue->Search("电驴", 0, 10)), ElementsAre("电驴使用入门.pdf"));
    EXPECT_THAT(Names(catalogue->Search("ubuntu", 0, 10)),
                ElementsAre("Ubuntu-22.04-desktop-amd64.iso", "Ubuntu-22.04-desktop-amd64.iso"));
    catalogue->AddBatch({MakeEntry(99, "Ubuntu after the upgrade")});
    const auto newest = catalogue->Search("ubuntu", 0, 1);
    ASSERT_THAT(newest, SizeIs(1));
    // Six entries came from the fixture, so the next id is 7, and a page of one holds only the
    // newest match.
    EXPECT_EQ(newest[0].Id, 7);
    EXPECT_GE(newest[0].Added, all[0].Added);
  }
  // Opened again: already up to date, the times stay.
  EXPECT_EQ(Open()->ById(1)->Added, all[0].Added);
}

TEST_F(StorageTest, KeepsWhatItHoldsWhenOpenedAgain) {
  // The first catalogue is destroyed at the end of this statement, before the second Open.
  Open()->AddBatch({MakeEntry(1, "kept 電影")});
  EXPECT_THAT(Names(Open()->Search("電影", 0, 10)), ElementsAre("kept 電影"));
}

TEST_F(StorageTest, RefusesFilesThatAreNoCatalogueAndLeavesThemUntouched) {
  const std::string text = dir_.Write("notes.txt", "just some text, not a database\n");
  // Plain text is refused and not overwritten.
  EXPECT_THROW(OpenCatalogue(text), CatalogueRefused);
  EXPECT_EQ(ReadFile(text), "just some text, not a database\n");

  // Another program's SQLite database.
  const std::string other = dir_.File("other.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string before = ReadFile(other);
  EXPECT_THROW(OpenCatalogue(other), CatalogueRefused);
  EXPECT_EQ(ReadFile(other), before);
  // No "-wal" file appears beside it, so the refused database was never switched to write-ahead
  // logging.
  EXPECT_FALSE(std::filesystem::exists(other + "-wal"));

  // File("") names the temporary folder itself; the test asks only for CatalogueError here.
  EXPECT_THROW(OpenCatalogue(dir_.File("")), CatalogueError);  // a folder
}

// A catalogue cut short, or with bytes overwritten, is called damaged with
// SQLite's reason (not "not a catalogue"), wherever the damage shows: at
// once, or when a read reaches it. Nothing is written to it.
TEST_F(StorageTest, ADamagedCatalogueSaysSoWithTheReason) {
  const std::string whole = dir_.File("catalogue.sqlite");
  {
    auto catalogue = Open();
    std::vector<NewEntry> entries;
    // 5000 entries make the file larger than 100000 bytes, big enough to cut and overwrite.
    for (int i = 0; i < 5000; ++i)
      entries.push_back(MakeEntry(i, "entry number " + std::to_string(i)));
    catalogue->AddBatch(entries);
  }
  const std::string bytes = ReadFile(whole);
  ASSERT_GT(bytes.size(), 100000u);
  std::string overwritten = bytes;
  // A fixed seed makes the overwritten bytes the same on every run.
  std::mt19937 random(21);
  // Overwrites the middle half of the file; the first and last quarters stay as written.
  for (size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; ++i)
    overwritten[i] = static_cast<char>(random());
  const std::string cut = dir_.Write("cut.sqlite", bytes.substr(0, bytes.size() / 2));
  const std::string noise = dir_.Write("noise.sqlite", overwritten);
  for (const std::string& file : {cut, noise}) {
    const std::string before = ReadFile(file);
    try {
      // Export reads every entry, so damage is reached even when opening succeeds.
      OpenCatalogue(file)->Export([](const Entry&) {});
      ADD_FAILURE() << file << " was read whole";
    } catch (const CatalogueDamaged& e) {
      EXPECT_THAT(e.what(), HasSubstr("damaged catalogue: "));
      EXPECT_THAT(e.what(), HasSubstr("malformed"));
    }
    // Whichever way it fails, the file must stay byte for byte as it was.
    EXPECT_EQ(ReadFile(file), before) << file;
  }
  try {
    OpenCatalogue(cut);
    ADD_FAILURE() << "a file cut short was opened";
  } catch (const CatalogueDamaged& e) {
    // A file cut in half already fails at open, and the message begins with its path.
    EXPECT_THAT(e.what(), HasSubstr(cut + ": damaged catalogue: database disk image is malformed"));
  }
}

// A catalogue written before import made every link valid UTF-8 may hold
// other bytes: what leaves it (an entry, the index site's pages, the
// export) is text all the same.
TEST_F(StorageTest, WhatLeavesTheCatalogueIsValidUtf8) {
  auto catalogue = Open();
  // A byte 0xFF is not valid UTF-8 on its own.
  NewEntry old = MakeEntry(1, "old\xFF film");
  catalogue->AddBatch({old});
  // The bad byte comes back as U+FFFD, encoded as EF BF BD, in both the link and the name.
  const std::string kept = "ed2k://|file|old\xEF\xBF\xBD film|1000|" + old.Hash + "|/";
  const auto found = catalogue->Search("film", 0, 10);
  ASSERT_THAT(found, SizeIs(1));
  EXPECT_EQ(found[0].Link, kept);
  EXPECT_EQ(found[0].Name, "old\xEF\xBF\xBD film");
  EXPECT_TRUE(IsWellFormedUtf8(SiteDetailPage(found[0])));
  EXPECT_TRUE(IsWellFormedUtf8(SiteSearchPage("film", 1, 1, found)));
  std::vector<std::string> exported;
  catalogue->Export([&](const Entry& entry) { exported.push_back(entry.Link); });
  EXPECT_THAT(exported, ElementsAre(kept));
}

TEST_F(StorageTest, RefusesANewerLayoutUntouched) {
  const std::string file = dir_.File("catalogue.sqlite");
  Open()->AddBatch({MakeEntry(1, "a")});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // DELETE mode folds the log into the file so it stands alone before its bytes are captured; 99
  // is a layout newer than this code's.
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA user_version=99;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string before = ReadFile(file);
  try {
    OpenCatalogue(file);
    ADD_FAILURE() << "a newer layout was opened";
  } catch (const CatalogueRefused& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("layout version 99"));
  }
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
}

TEST_F(StorageTest, SearchesAreAnsweredWhileBatchesAreAdded) {
  auto catalogue = Open();
  // Its hash, number 0, lies outside the numbers 1 to 10000 added below, so it stays the one match
  // for "always".
  catalogue->AddBatch({MakeEntry(0, "always there")});
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    // Each searcher reads the shared catalogue with no lock of its own while the main thread adds
    // batches.
    searchers.emplace_back([&] {
      while (!done) {
        const auto found = catalogue->Search("always", 0, 5);
        if (found.size() != 1)
          ++wrong;
        catalogue->Lucky(3);
        ++answered;
      }
    });
  }
  for (int b = 0; b < 20; ++b) {
    std::vector<NewEntry> batch;
    for (int i = 0; i < 500; ++i)
      batch.push_back(MakeEntry(1 + b * 500 + i, "added " + std::to_string(i)));
    catalogue->AddBatch(batch);
  }
  // Set only after the last batch; the join below waits for the searchers to see it.
  done = true;
  for (auto& searcher : searchers)
    searcher.join();
  EXPECT_EQ(wrong, 0);
  // More than one answer per batch on average shows that searches were not held back until the
  // adding finished.
  EXPECT_GT(answered, 20);
  EXPECT_EQ(catalogue->CountMatches("added"), 10000);
}

TEST_F(StorageTest, AnImportLeavesTheIndexInOnePieceWithItsMergingOn) {
  const std::string file = dir_.File("catalogue.sqlite");
  {
    auto catalogue = Open();
    catalogue->BeginBulkAdd();
    // 40 batches of 50 make 2000 entries.
    AddBatches(*catalogue, 1, 40, 50);
    // During a bulk add the merging is off and the pieces pile up.
    EXPECT_FALSE(ShapeOf(file).MergingOn);
    EXPECT_GT(ShapeOf(file).Pieces, 1);
    catalogue->EndBulkAdd();
    EXPECT_EQ(catalogue->CountMatches("电影 part"), 2000);
    EXPECT_THAT(Names(catalogue->Search("film 1999", 0, 5)), ElementsAre("film 1999 电影 part"));
  }
  // Read after the catalogue is closed, so this is the state left on disk.
  const IndexShape shape = ShapeOf(file);
  EXPECT_EQ(shape.Pieces, 1);
  EXPECT_TRUE(shape.MergingOn);
}

TEST_F(StorageTest, AStoppedImportIsTidiedByTheNextOne) {
  const std::string file = dir_.File("catalogue.sqlite");
  {
    auto catalogue = Open();
    catalogue->BeginBulkAdd();
    AddBatches(*catalogue, 1, 20, 50);
    // Stopped here: no end.
  }
  EXPECT_FALSE(ShapeOf(file).MergingOn);
  auto catalogue = Open();
  // The entries of the stopped import are still found: 20 × 50 = 1000.
  EXPECT_EQ(catalogue->CountMatches("电影"), 1000);
  catalogue->BeginBulkAdd();
  AddBatches(*catalogue, 1001, 1, 10);
  catalogue->EndBulkAdd();
  // The next bulk add merges the old pieces too, so 1010 entries end in one piece.
  EXPECT_EQ(ShapeOf(file).Pieces, 1);
  EXPECT_TRUE(ShapeOf(file).MergingOn);
  EXPECT_EQ(catalogue->CountMatches("电影"), 1010);
}

TEST_F(StorageTest, ASmallImportIntoALargeCatalogueKeepsTheMergingAsItIs) {
  const std::string file = dir_.File("catalogue.sqlite");
  auto catalogue = Open();
  // 1000 entries added one batch at a time, before the bulk add begins.
  AddBatches(*catalogue, 1, 1, 1000);
  // A quarter of the catalogue and more: from then on the merging waits.
  catalogue->BeginBulkAdd();
  AddBatches(*catalogue, 1001, 5, 40);
  // 200 bulk-added entries on top of the 1000 leave merging on.
  EXPECT_TRUE(ShapeOf(file).MergingOn);
  AddBatches(*catalogue, 1201, 2, 40);
  // 280 still leave it on.
  EXPECT_TRUE(ShapeOf(file).MergingOn);
  AddBatches(*catalogue, 1281, 1, 40);
  // The next 40, 320 in all, turn it off.
  EXPECT_FALSE(ShapeOf(file).MergingOn);
  catalogue->EndBulkAdd();
  EXPECT_TRUE(ShapeOf(file).MergingOn);
  // The end of a bulk add that turned merging off leaves one piece: 1000 + 320 = 1320 entries.
  EXPECT_EQ(ShapeOf(file).Pieces, 1);
  EXPECT_EQ(catalogue->CountMatches("电影"), 1320);

  catalogue->BeginBulkAdd();
  AddBatches(*catalogue, 2001, 3, 10);
  catalogue->EndBulkAdd();
  EXPECT_TRUE(ShapeOf(file).MergingOn);
  // 30 entries in three batches never turn merging off, so ending the bulk add does not merge
  // them.
  EXPECT_EQ(ShapeOf(file).Pieces, 4);  // three new pieces, not merged into one
}

}  // namespace
}  // namespace kelvane::server
