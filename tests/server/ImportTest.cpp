// Import: one fixture per kind of source and per kind of broken link; what
// is good is kept, what is broken is rejected with its place and reason.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempDir.h"
#include "server/Ed2kLinks.h"
#include "server/ImportReaders.h"
#include "server/Importer.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ReadFile;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

const std::string kFixtures = KELVANE_SERVER_FIXTURES;

// Everything a reader hands on, in order.
struct Collected {
  std::vector<NewEntry> Entries;
  std::vector<std::string> Faults;  // "position: reason"

  EntrySink OnEntry() {
    return [this](NewEntry&& entry) { Entries.push_back(std::move(entry)); };
  }
  FaultSink OnFault() {
    return [this](std::size_t at, const std::string& reason) {
      Faults.push_back(std::to_string(at) + ": " + reason);
    };
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : Entries)
      names.push_back(entry.Name);
    return names;
  }
};

// A catalogue that only remembers the batches it was given.
class BatchCatalogue : public Catalogue {
 public:
  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    AddCounts counts;
    for (const auto& entry : entries) {
      if (keys_.insert(entry.Hash + "/" + std::to_string(entry.Size)).second) {
        Entries.push_back(entry);
        ++counts.Added;
      } else {
        ++counts.Present;
      }
    }
    ++Batches;
    Calls.push_back("batch");
    return counts;
  }
  void BeginBulkAdd() override { Calls.push_back("begin"); }
  void EndBulkAdd() override { Calls.push_back("end"); }
  std::int64_t Remove(std::string_view) override { return 0; }
  std::vector<Entry> Search(std::string_view, std::int64_t, std::int64_t) override { return {}; }
  std::int64_t CountMatches(std::string_view) override { return 0; }
  std::vector<Entry> Lucky(std::int64_t) override { return {}; }
  std::optional<Entry> ById(std::int64_t) override { return std::nullopt; }
  CatalogueStats Stats() override { return {}; }
  void Export(const std::function<void(const Entry&)>&) override {}
  void CountSearches(std::string_view, std::int64_t) override {}
  void CountUsageReports(std::string_view, std::string_view, std::int64_t) override {}

  std::vector<NewEntry> Entries;
  int Batches = 0;
  std::vector<std::string> Calls;

 private:
  std::set<std::string> keys_;
};

struct Imported {
  std::unique_ptr<BatchCatalogue> Catalogue = std::make_unique<BatchCatalogue>();
  std::unique_ptr<Importer> Run;
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : Catalogue->Entries)
      names.push_back(entry.Name);
    return names;
  }
};

Imported ImportBytes(const std::string& bytes, const std::string& name,
                     std::size_t batch = Importer::kDefaultBatch) {
  Imported imported;
  imported.Run = std::make_unique<Importer>(*imported.Catalogue, batch);
  std::istringstream in(bytes);
  imported.Run->Read(in, name, name);
  imported.Run->Finish();
  return imported;
}

Imported ImportFixture(const std::string& name) {
  return ImportBytes(ReadFile(kFixtures + "/" + name), name);
}

TEST(ImportTest, TextListKeepsEveryFileLinkAndCountsRepeats) {
  const auto imported = ImportFixture("links.txt");
  EXPECT_THAT(imported.Names(),
              ElementsAre("Ubuntu-22.04-desktop-amd64.iso", "电驴使用入门.pdf",
                          "2024年 新闻联播.mp4", "The.Matrix.1999.1080p.mkv", "%B5%E7%C2%BF.txt",
                          "Ubuntu-22.04-desktop-amd64.iso"));
  EXPECT_EQ(imported.Run->Added(), 6);
  EXPECT_EQ(imported.Run->Present(), 1);  // the same hash in lower case, the same size
  EXPECT_EQ(imported.Run->Rejected(), 0);
  const auto& entries = imported.Catalogue->Entries;
  // The rest of a link stays as written; the hash is kept in lower case.
  EXPECT_EQ(entries[1].Link,
            "ed2k://|file|%E7%94%B5%E9%A9%B4%E4%BD%BF%E7%94%A8%E5%85%A5%E9%97%A8.pdf|2516582|"
            "1B2C3D4E5F60718293A4B5C6D7E8F901|h=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567|/");
  EXPECT_EQ(entries[3].Hash, "3d4e5f60718293a4b5c6d7e8f9011223");
  EXPECT_EQ(entries[3].Size, 8589934592);
  EXPECT_EQ(entries[3].Link,
            "ED2K://|FILE|The.Matrix.1999.1080p.mkv|8589934592|3d4e5f60718293a4b5c6d7e8f9011223|"
            "p=AAAA:BBBB|/");
}

TEST(ImportTest, HtmlHasItsCharacterReferencesDecodedFirst) {
  const auto imported = ImportFixture("page.html");
  EXPECT_THAT(imported.Names(), ElementsAre("Tom&Jerry.S01E01.avi", "海洋世界.mkv", "<b>bold</b>.txt"));
  EXPECT_EQ(imported.Catalogue->Entries[1].Link,
            "ed2k://|file|海洋世界.mkv|700000000|60718293A4B5C6D7E8F9011223344556|/");
  EXPECT_EQ(imported.Run->Rejected(), 0);
}

TEST(ImportTest, CollectionFilesInTheirTextAndBinaryForms) {
  EXPECT_THAT(ImportFixture("text.emulecollection").Names(),
              ElementsAre("示例 合集 第1集.mkv", "示例 合集 第2集.mkv"));
  const auto binary = ImportFixture("binary.emulecollection");
  EXPECT_THAT(binary.Names(), ElementsAre("示例 二进制合集 第1集.mkv", "big 大文件.iso"));
  EXPECT_EQ(binary.Run->Rejected(), 0);
  const auto& entries = binary.Catalogue->Entries;
  EXPECT_EQ(entries[0].Link,
            "ed2k://|file|示例 二进制合集 第1集.mkv|734003200|A1A2A3A4A5A6A7A8A9AAABACADAEAFB0|/");
  EXPECT_EQ(entries[1].Size, 5000000000);  // the 64-bit size tag
}

TEST(ImportTest, KnownMetWrittenByADownloadClient) {
  const auto imported = ImportFixture("known.met");
  EXPECT_EQ(imported.Run->Rejected(), 0) << ::testing::PrintToString(imported.Run->Rejections());
  EXPECT_THAT(imported.Names(),
              UnorderedElementsAre("示例 电驴 入门.txt", "rate 100%.txt", "Ubuntu-22.04 sample.iso",
                                   "big sample 大文件.bin"));
  for (const auto& entry : imported.Catalogue->Entries) {
    if (entry.Name == "rate 100%.txt") {
      // A "%" of the name is escaped in the link, so the link reads back alike.
      EXPECT_THAT(entry.Link, HasSubstr("|rate 100%25.txt|300|"));
      EXPECT_EQ(NameOfLink(entry.Link), "rate 100%.txt");
    }
    if (entry.Name == "big sample 大文件.bin") {
      EXPECT_EQ(entry.Size, 4300000000);  // above 4 GiB: the 64-bit size tag
    }
  }
}

TEST(ImportTest, TruncatedKnownMetKeepsTheRecordsBeforeTheCut) {
  const std::string whole = ReadFile(kFixtures + "/known.met");
  Collected all;
  ReadKnownMet(whole, all.OnEntry(), all.OnFault());
  ASSERT_THAT(all.Entries, SizeIs(4));
  // Every cut inside the last record keeps the first three.
  for (size_t cut = whole.size() - 1; cut > whole.size() - 40; --cut) {
    Collected part;
    ReadKnownMet(whole.substr(0, cut), part.OnEntry(), part.OnFault());
    ASSERT_THAT(part.Entries, SizeIs(3)) << "cut at " << cut;
    EXPECT_THAT(part.Faults, ElementsAre("4: truncated file record"));
  }
}

// Little-endian bytes of a known.met.
std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A file record with a name and a size, and `more` tags of `moreTags`.
std::string FileRecord(const std::string& name, char hashByte, const std::string& moreTags = "",
                       int more = 0) {
  return Le(0, 4) + std::string(16, hashByte) + Le(0, 2) + Le(2 + more, 4) + "\x82\x01" +
         Le(name.size(), 2) + name + "\x83\x02" + Le(1000, 4) + moreTags;
}

// A known.met of more than 1 GiB, made up as it is read: a file record, one
// with a tag of 1 GiB that no file record needs, and one more. Past its
// first 64 MiB it waits until the first batch has reached the catalogue:
// an import that took in the whole file before its first record would wait
// here in vain.
class HugeKnownMet : public std::streambuf {
 public:
  static constexpr std::uint64_t kTag = 1u << 30;

  HugeKnownMet()
      : head_("\x0E" + Le(3, 4) + FileRecord("first", 'a') +
              FileRecord("second", 'b', "\x87\x55" + Le(kTag, 4), 1)),
        tail_(FileRecord("third", 'c')),
        zeros_(1u << 20, '\0') {}

  void FirstBatchArrived() {
    std::lock_guard lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
  }
  bool WaitedInVain() const { return waitedInVain_; }

 protected:
  int_type underflow() override {
    if (served_ == 0)
      return Serve(head_);
    const std::uint64_t zerosServed = served_ - head_.size();
    if (zerosServed < kTag) {
      if (zerosServed >= (64u << 20))
        WaitForTheFirstBatch();
      return Serve(zeros_.substr(0, std::min<std::uint64_t>(zeros_.size(), kTag - zerosServed)));
    }
    if (zerosServed == kTag)
      return Serve(tail_);
    return traits_type::eof();
  }

 private:
  int_type Serve(std::string_view part) {
    current_.assign(part);
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    served_ += part.size();
    return traits_type::to_int_type(current_[0]);
  }

  void WaitForTheFirstBatch() {
    std::unique_lock lock(mutex_);
    if (!waitedInVain_ &&
        !changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_; }))
      waitedInVain_ = true;
  }

  const std::string head_;
  const std::string tail_;
  const std::string zeros_;
  std::string current_;
  std::uint64_t served_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool waitedInVain_ = false;
};

TEST(ImportTest, AHugeKnownMetIsReadAsItComes) {
  HugeKnownMet file;
  class Signalling : public BatchCatalogue {
   public:
    explicit Signalling(HugeKnownMet& file) : file_(file) {}
    AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
      file_.FirstBatchArrived();
      return BatchCatalogue::AddBatch(entries);
    }

   private:
    HugeKnownMet& file_;
  } catalogue(file);
  Importer importer(catalogue, 1);
  std::istream in(&file);
  importer.Read(in, "known.met", "known.met");
  importer.Finish();
  EXPECT_FALSE(file.WaitedInVain());
  EXPECT_EQ(importer.Rejected(), 0) << ::testing::PrintToString(importer.Rejections());
  std::vector<std::string> names;
  for (const auto& entry : catalogue.Entries)
    names.push_back(entry.Name);
  EXPECT_THAT(names, ElementsAre("first", "second", "third"));
}

// Bytes that are no UTF-8 become U+FFFD before the checks: no control
// character passes behind a broken sequence, and the link kept carries the
// name as it is kept.
TEST(ImportTest, NamesAndLinksAreKeptAsValidUtf8) {
  const std::string rest = "|5|0123456789abcdef0123456789ABCDEF|";
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string name;  // as written in the link
    std::string more;  // the fields after the hash
    std::string kept;  // the name kept, or empty
    std::string fault;
  } cases[] = {
      {"a\xFF"
       "b",
       "/", "a" + bad + "b", ""},
      {"\xB5\xE7\xC2\xBF.txt", "/", bad + bad + "\xC2\xBF.txt", ""},  // GBK, not UTF-8
      {"cut \xE7\x94", "/", "cut " + bad + bad, ""},
      {"\xED\xA0\x80 \xC0\xAF", "/", bad + bad + bad + " " + bad + bad, ""},  // surrogate, overlong
      {"%FF%C2%9B", "/", "%FF%C2%9B", ""},  // escapes that decode to no UTF-8 stay as written
      {"\xFF\xC2\x9B[2J", "/", "", "control character in name"},  // C1 after a broken byte
      {"%C2%9B[2J", "/", "", "control character in name"},
      // The fields after the hash are printable ASCII: anything else ends them.
      {"n", "h=\xFF|/", "", "no closing \"|/\""},
      {"n", "h=\x1B[2J|/", "", "no closing \"|/\""},
      {"n", "h=\xC2\x85|/", "", "no closing \"|/\""},
  };
  for (const auto& c : cases) {
    const std::string link = "ed2k://|file|" + c.name + rest + c.more;
    Collected line;
    ReadTextLine(link, false, 1, line.OnEntry(), line.OnFault());
    if (c.kept.empty()) {
      EXPECT_THAT(line.Entries, IsEmpty()) << link;
      EXPECT_THAT(line.Faults, ElementsAre("1: " + c.fault)) << link;
      continue;
    }
    ASSERT_THAT(line.Entries, SizeIs(1)) << link << ::testing::PrintToString(line.Faults);
    const NewEntry& entry = line.Entries[0];
    EXPECT_EQ(entry.Name, c.kept) << link;
    EXPECT_TRUE(IsWellFormedUtf8(entry.Link)) << link;
    EXPECT_EQ(NameOfLink(entry.Link), entry.Name) << link;
  }

  // The same for the names of a client's list of files.
  const std::string met =
      "\x0E" + Le(2, 4) + FileRecord("a\xFF|b%", 'a') + FileRecord("\xFF\xC2\x9B[2J", 'b');
  Collected records;
  ReadKnownMet(met, records.OnEntry(), records.OnFault());
  ASSERT_THAT(records.Entries, SizeIs(1));
  EXPECT_EQ(records.Entries[0].Name, "a" + bad + "|b%");
  EXPECT_EQ(records.Entries[0].Link,
            "ed2k://|file|a" + bad + "%7Cb%25|1000|61616161616161616161616161616161|/");
  EXPECT_THAT(records.Faults, ElementsAre("2: control character in name"));
}

TEST(ImportTest, EveryKindOfBrokenLinkIsRejectedWithItsReasonAndLine) {
  const auto imported = ImportFixture("broken.txt");
  EXPECT_THAT(imported.Run->Rejections(),
              ElementsAre("broken.txt:1: size is not a number",
                          "broken.txt:2: hash is not 32 hexadecimal digits",
                          "broken.txt:3: no closing \"|/\"",
                          "broken.txt:4: control character in name",
                          "broken.txt:5: control character in name",
                          "broken.txt:6: empty name",
                          "broken.txt:7: size is not between 1 byte and 256 GiB",
                          "broken.txt:8: size is not between 1 byte and 256 GiB",
                          "broken.txt:9: name longer than 1024 bytes"));
  // The limits themselves are allowed.
  ASSERT_THAT(imported.Catalogue->Entries, SizeIs(2));
  EXPECT_EQ(imported.Catalogue->Entries[0].Size, 274877906944);
  EXPECT_THAT(imported.Catalogue->Entries[1].Name, SizeIs(1024));
}

TEST(ImportTest, ABrokenLinkDoesNotHideTheNextOneOnItsLine) {
  Collected line;
  ReadTextLine("ed2k://|file|a|12|0123 ed2k://|file|b|12|0123456789abcdef0123456789ABCDEF|/", false,
               7, line.OnEntry(), line.OnFault());
  EXPECT_THAT(line.Names(), ElementsAre("b"));
  EXPECT_THAT(line.Faults, ElementsAre("7: hash is not 32 hexadecimal digits"));
}

TEST(ImportTest, OnlyTheFirst20RejectionsAreKeptAllAreCounted) {
  std::string text;
  for (int i = 0; i < 25; ++i)
    text += "ed2k://|file|x|y|z|/\n";
  text += "ed2k://|file|kept|1|0123456789abcdef0123456789ABCDEF|/";  // no final line break
  const auto imported = ImportBytes(text, "-");
  EXPECT_EQ(imported.Run->Rejected(), 25);
  EXPECT_THAT(imported.Run->Rejections(), SizeIs(20));
  EXPECT_EQ(imported.Run->Rejections()[19], "-:20: size is not a number");
  EXPECT_THAT(imported.Names(), ElementsAre("kept"));
}

TEST(ImportTest, ATenMegabyteLineAndBinaryNoiseLoseNothingElse) {
  const std::string good = "ed2k://|file|good|5|0123456789abcdef0123456789ABCDEF|/";
  std::string text = good + "\n" + std::string(10u << 20, 'x') + good.substr(0, 30) + "\n";
  std::mt19937 random(13);
  for (int i = 0; i < (1 << 20); ++i)
    text.push_back(static_cast<char>(random()));
  text += "\nend " + good.substr(0, 13) + "second|6|1123456789abcdef0123456789ABCDEF|/\n";
  const auto imported = ImportBytes(text, "noise.txt", 1);
  EXPECT_THAT(imported.Names(), ElementsAre("good", "second"));
}

// Lines an attacker writes: a reference or a link start after every few
// characters, or links whose fields run to the line's end. Each is read in
// one pass (a walk to the line's end for each of them would take minutes
// here).
TEST(ImportTest, HostileLinesAreReadInOnePass) {
  const std::string ampersands(4u << 20, '&');
  EXPECT_EQ(DecodeCharacterReferences(ampersands), ampersands);
  std::string references;
  while (references.size() < (4u << 20))
    references += "&amp;&#x41;&#0000000000065;&";
  EXPECT_THAT(DecodeCharacterReferences(references), StartsWith("&A&#0000000000065;&&A"));

  std::string starts;
  while (starts.size() < (4u << 20))
    starts += "ed2k://|file|";
  const size_t count = starts.size() / 13;
  for (const bool html : {false, true}) {
    Collected line;
    ReadTextLine(starts, html, 1, line.OnEntry(), line.OnFault());
    EXPECT_THAT(line.Entries, IsEmpty());
    ASSERT_THAT(line.Faults, SizeIs(count));
    EXPECT_EQ(line.Faults.back(), "1: no closing \"|/\"");
  }
  const std::string link = "ed2k://|file|a|1|0123456789abcdef0123456789ABCDEF|";
  std::string linked;
  while (linked.size() < (4u << 20))
    linked += link;
  for (const std::string end : {"\x01|/", "\xC2\x9B|/"}) {
    Collected line;
    ReadTextLine(linked + end, false, 1, line.OnEntry(), line.OnFault());
    EXPECT_THAT(line.Entries, IsEmpty());
    EXPECT_THAT(line.Faults, SizeIs(linked.size() / link.size()));
  }
}

// Links that share their last fields, or whose fields run into the next
// link: each is still found or rejected as on a line of its own.
TEST(ImportTest, LinksThatRunIntoEachOtherAreEachReadAsAlone) {
  const std::string hash = "0123456789abcdef0123456789ABCDEF";
  const struct {
    std::string line;
    std::vector<std::string> names;
    std::vector<std::string> faults;
  } cases[] = {
      {"ed2k://|file|a|x|" + hash + "|ed2k://|file|b|1|" + hash + "|/",
       {"b"},
       {"1: size is not a number"}},
      {"ed2k://|file|a|1|" + hash + "|p=x y ed2k://|file|b|2|" + hash + "|/",
       {"b"},
       {"1: no closing \"|/\""}},
      {"ed2k://|file|a|1|" + hash + "|h=X|/ ed2k://|file|b|2|" + hash + "|/", {"a", "b"}, {}},
      {"ed2k://|file|a|1|" + hash + "|ed2k://|file|b|2|" + hash + "|/",  // one link: fields
       {"a"},
       {}},
      {"ed2k://|file|a|0|" + hash + "|ed2k://|file|b|0|" + hash + "|ed2k://|file|c|3|" + hash +
           "|/",
       {"c"},
       {"1: size is not between 1 byte and 256 GiB", "1: size is not between 1 byte and 256 GiB"}},
  };
  for (const auto& c : cases) {
    Collected line;
    ReadTextLine(c.line, false, 1, line.OnEntry(), line.OnFault());
    EXPECT_EQ(line.Names(), c.names) << c.line;
    EXPECT_EQ(line.Faults, c.faults) << c.line;
  }
}

TEST(ImportTest, ALineIsReadUpTo16MiBAndALongerOneIsRejectedWithItsPlace) {
  const std::string first = "ed2k://|file|first|5|0123456789abcdef0123456789ABCDEF|/";
  const std::string second = "ed2k://|file|second|5|1123456789abcdef0123456789ABCDEF|/";
  const std::string third = "ed2k://|file|third|5|2123456789abcdef0123456789ABCDEF|/";
  const std::string text = std::string(Importer::kMaxLine - first.size(), 'x') + first + "\n" +
                           std::string(Importer::kMaxLine + 1 - second.size(), 'y') + second +
                           "\n" + third;
  const auto imported = ImportBytes(text, "big.txt");
  EXPECT_THAT(imported.Names(), ElementsAre("first", "third"));
  EXPECT_THAT(imported.Run->Rejections(), ElementsAre("big.txt:2: line longer than 16 MiB"));
}

// A list of `count` links named n0, n1, ...
std::string NumberedLinks(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i);
    text += "ed2k://|file|n" + std::to_string(i) + "|1|" + hash + "|/\n";
  }
  return text;
}

TEST(ImportTest, BatchesAreAddedAsTheyFill) {
  const std::string text = NumberedLinks(25);
  const auto imported = ImportBytes(text, "list.txt", 10);
  EXPECT_EQ(imported.Catalogue->Batches, 3);
  EXPECT_EQ(imported.Run->Added(), 25);
  // The catalogue hears of the import around its batches (to tidy its
  // index once at the end), and not at all when there is nothing to add.
  EXPECT_THAT(imported.Catalogue->Calls, ElementsAre("begin", "batch", "batch", "batch", "end"));
  EXPECT_THAT(ImportBytes("no links here\n", "empty.txt").Catalogue->Calls, IsEmpty());
}

// Refuses its second batch.
class FailingCatalogue : public BatchCatalogue {
 public:
  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    if (Batches == 1) {
      ++Batches;
      throw CatalogueError("disk full");
    }
    return BatchCatalogue::AddBatch(entries);
  }
};

TEST(ImportTest, AFailedBatchStopsTheImportWithItsErrorAndKeepsTheBatchesBefore) {
  const std::string text = NumberedLinks(45);
  FailingCatalogue catalogue;
  Importer importer(catalogue, 10);
  std::istringstream in(text);
  try {
    importer.Read(in, "list.txt", "list.txt");
    importer.Finish();
    FAIL() << "the failed batch went unnoticed";
  } catch (const CatalogueError& error) {
    EXPECT_STREQ(error.what(), "disk full");
  }
  // The batch before is in; none after the failed one was tried.
  EXPECT_EQ(importer.Added(), 10);
  EXPECT_EQ(catalogue.Batches, 2);
  EXPECT_THAT(catalogue.Calls, ElementsAre("begin", "batch"));
}

TEST(ImportTest, SniffsTheKindFromTheBytesAndTheName) {
  EXPECT_EQ(SniffKind("", std::string("\x0E\x02\0\0\0", 5)), SourceKind::kKnownMet);
  EXPECT_EQ(SniffKind("x.emulecollection", std::string("\x02\0\0\0\x01\0\0\0", 8)),
            SourceKind::kBinaryCollection);
  EXPECT_EQ(SniffKind("x.emulecollection", "ed2k://|file|"), SourceKind::kText);
  EXPECT_EQ(SniffKind("saved.HTM", "anything"), SourceKind::kHtml);
  EXPECT_EQ(SniffKind("-", "<!DOCTYPE html><html>"), SourceKind::kHtml);
}

TEST(DecodeNameTest, PercentEscapesAsUtf8OrTheNameAsWritten) {
  EXPECT_EQ(DecodeName("%E7%94%B5%E9%A9%B4%20x"), "电驴 x");
  EXPECT_EQ(DecodeName("%B5%E7"), "%B5%E7");  // not UTF-8 once decoded
  EXPECT_EQ(DecodeName("100%"), "100%");
  EXPECT_EQ(DecodeName("%zz%4"), "%zz%4");
}

TEST(DecodeCharacterReferencesTest, NamedAndNumericReferences) {
  EXPECT_EQ(DecodeCharacterReferences("a&amp;b&lt;&gt;&quot;&apos;&#124;&#x7C;&#X7c;"), "a&b<>\"'|||");
  EXPECT_EQ(DecodeCharacterReferences("&unknown; &amp &#; &#0; &#xD800;"),
            "&unknown; &amp &#; \xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelvane::server
