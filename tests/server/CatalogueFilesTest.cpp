// The catalogue file as people's machines hand it to kelvane-server: created
// by two programs at once, damaged, in a read-only folder or on read-only
// media, on a disk that fills up; and an import that runs out of memory.
//
// A read-only folder and a full disk are made in a user namespace of the
// test's own (util-linux's unshare): there the program has no privilege over
// the test's files, and may mount a small or read-only file system that
// nobody else sees. Where the system allows no user namespaces, those tests
// are skipped.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "ChildProcess.h"
#include "TempDir.h"
#include "support/CodePage.h"
#include "wire/ServiceRequests.h"

namespace kelvane::server {
namespace {

using kelvane::testing::ChildOptions;
using kelvane::testing::ChildProcess;
using kelvane::testing::ChildResult;
using kelvane::testing::Lines;
using kelvane::testing::RunChild;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using ::testing::SizeIs;
using testing::TempDir;

const std::string kServer = KELVANE_SERVER_PATH;
const std::string kCli = KELVANE_CLI_PATH;
const std::string kDemoLinks = KELVANE_DEMO_LINKS;
const std::string kUnshare = "/usr/bin/unshare";
const std::string kShell = "/bin/sh";

// A list of `count` links.
std::string LinkList(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "ed2k://|file|file number %d of a long list.avi|%d|%032x|/\n",
                  i, 1000 + i, i);
    text += line;
  }
  return text;
}

// Runs `args` in a user namespace of its own (unshare's options first).
ChildResult Unshared(std::vector<std::string> args) {
  return RunChild(kUnshare, args);
}

// Runs a shell script with `args` as $1, $2, ... in a user and mount
// namespace of its own, where it may mount file systems.
ChildResult WithMounts(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-Urm", kShell, "-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return Unshared(all);
}

// Whether this system lets the test make user namespaces (and, with
// `mounts`, mount file systems in them).
bool CanUnshare(bool mounts) {
  TempDir dir;
  if (mounts)
    return WithMounts("mount -t tmpfs tmpfs \"$1\"", {dir.File("")}).Status == 0;
  return Unshared({"-U", "/bin/true"}).Status == 0;
}

// A catalogue of the demo links in a folder `name` of its own.
std::string CatalogueInFolder(const TempDir& dir, const std::string& name) {
  const std::string folder = dir.File(name);
  std::filesystem::create_directory(folder);
  const std::string catalogue = folder + "/catalogue.sqlite";
  EXPECT_EQ(RunChild(kServer, {"import", "--db", catalogue, kDemoLinks}).Status, 0);
  return catalogue;
}

TEST(CatalogueFilesTest, ProgramsCreatingOneCatalogueAtOnceAllSucceed) {
  TempDir dir;
  const std::string list = dir.Write("list.txt", LinkList(50));
  for (int trial = 0; trial < 10; ++trial) {
    const std::string catalogue = dir.File("catalogue" + std::to_string(trial) + ".sqlite");
    std::vector<std::unique_ptr<ChildProcess>> imports;
    for (int i = 0; i < 3; ++i) {
      imports.push_back(std::make_unique<ChildProcess>(
          kServer, std::vector<std::string>{"import", "--db", catalogue, list}));
    }
    for (auto& import : imports) {
      const auto result = import->Wait();
      EXPECT_EQ(result.Status, 0) << result.Err;
    }
    const auto stats = RunChild(kServer, {"stats", "--db", catalogue});
    EXPECT_THAT(stats.Out, HasSubstr("条目 (entries): 50\n")) << stats.Err;
  }
}

TEST(CatalogueFilesTest, ADamagedCatalogueIsToldApartFromAFileThatIsNone) {
  TempDir dir;
  const std::string catalogue = dir.File("catalogue.sqlite");
  ASSERT_EQ(RunChild(kServer, {"import", "--db", catalogue, kDemoLinks}).Status, 0);
  const std::string bytes = ReadFile(catalogue);
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {dir.Write("cut.sqlite", bytes.substr(0, bytes.size() / 2)),
       "目录文件已损坏，未作任何改动 ("},
      {dir.Write("notes.txt", "some notes\n"), "拒绝使用该目录文件，未作任何改动 ("},
  };
  for (const auto& c : cases) {
    for (const char* command : {"export", "import", "stats"}) {
      std::vector<std::string> args{command, "--db", c.file};
      if (std::string(command) == "import")
        args.push_back(kDemoLinks);
      const auto result = RunChild(kServer, args);
      EXPECT_EQ(result.Status, 3) << command << " " << c.file;
      EXPECT_THAT(result.Err, HasSubstr(c.says)) << command << " " << c.file;
    }
  }
  const auto damaged = RunChild(kServer, {"stats", "--db", cases[0].file});
  EXPECT_THAT(damaged.Err,
              HasSubstr("cut.sqlite: damaged catalogue: database disk image is malformed; left "
                        "untouched)"));
  const auto none = RunChild(kServer, {"stats", "--db", cases[1].file});
  EXPECT_THAT(none.Err, HasSubstr("notes.txt is not a Kelvane catalogue"));
  EXPECT_THAT(none.Err, Not(HasSubstr("damaged")));
}

// Served, searched, counted in memory and exported; never written, and
// nothing written beside it.
TEST(CatalogueFilesTest, ACatalogueInAReadOnlyFolderIsServedAndReadButNotWritten) {
  if (!CanUnshare(false))
    GTEST_SKIP() << "no user namespaces on this system";
  TempDir dir;
  const std::string catalogue = CatalogueInFolder(dir, "shelf");
  const std::string folder = dir.File("shelf");
  const std::string exported = RunChild(kServer, {"export", "--db", catalogue}).Out;
  ASSERT_THAT(Lines(exported), SizeIs(39));
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  const auto again = Unshared({"-U", kServer, "export", "--db", catalogue});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(again.Out, exported);
  EXPECT_EQ(Unshared({"-U", kServer, "stats", "--db", catalogue}).Status, 0);
  for (const auto& change : {std::vector<std::string>{"import", "--db", catalogue, kDemoLinks},
                             std::vector<std::string>{"remove", "--db", catalogue,
                                                      "FB051547ADB90E1F9F8F3A42EE93CEEB"}}) {
    std::vector<std::string> args{"-U", kServer};
    args.insert(args.end(), change.begin(), change.end());
    const auto refused = Unshared(args);
    EXPECT_EQ(refused.Status, 3) << change[0];
    EXPECT_THAT(refused.Err, HasSubstr("目录只读，无法写入 (the catalogue cannot be written: " +
                                       catalogue + " is read-only)"));
  }

  ChildProcess server(kUnshare,
                      {"-U", kServer, "serve", "--db", catalogue, "--listen", "127.0.0.1:0"});
  const auto address = server.WaitForLines(1, std::chrono::seconds(30));
  ASSERT_TRUE(address.has_value()) << "the server did not start";
  ChildOptions options;
  options.Env["KELVANE_SERVICE_URL"] = address->front();
  const auto found = RunChild(kCli, {"search", "城市漫步"}, options);
  EXPECT_EQ(found.Status, 0) << found.Err;
  EXPECT_THAT(Lines(found.Out), SizeIs(3));
  httplib::Client client(address->front());
  const auto report = client.Post(std::string(wire::kUsageReportPath),
                                  ToUtf8(wire::UsageReportBody(u"Kelvane", u"1")),
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(6));  // past a time the counts are written
  server.Signal(SIGTERM);
  const auto ended = server.Wait(std::chrono::seconds(30));
  EXPECT_EQ(ended.Status, 0);
  // One line of the server's log (time, level, message), nothing else.
  EXPECT_THAT(Lines(ended.Err),
              ::testing::ElementsAre(::testing::EndsWith(
                  "kelvane-server warning: the catalogue is read-only: 1 searches and 1 "
                  "usage reports counted since the start are not kept")));

  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
      << "a file was written beside the catalogue";
}

// A catalogue of an older layout is brought up to date when it is opened,
// which a read-only one cannot be: it is refused with the reason, untouched.
TEST(CatalogueFilesTest, AnOlderCatalogueInAReadOnlyFolderIsRefusedUntouched) {
  if (!CanUnshare(false))
    GTEST_SKIP() << "no user namespaces on this system";
  TempDir dir;
  const std::string folder = dir.File("shelf");
  std::filesystem::create_directory(folder);
  const std::string older = std::string(KELVANE_SERVER_FIXTURES) + "/catalogue-layout-1.sqlite";
  const std::string catalogue = folder + "/catalogue.sqlite";
  std::filesystem::copy_file(older, catalogue);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const auto refused = Unshared({"-U", kServer, "export", "--db", catalogue});
  EXPECT_EQ(refused.Status, 3);
  EXPECT_THAT(refused.Err, HasSubstr("has layout version 1, older than this program's"));
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(catalogue), ReadFile(older));
}

TEST(CatalogueFilesTest, ACatalogueOnReadOnlyMediaIsReadButNotWritten) {
  if (!CanUnshare(true))
    GTEST_SKIP() << "no mounts in user namespaces on this system";
  TempDir dir;
  const std::string folder = std::filesystem::path(CatalogueInFolder(dir, "disc")).parent_path();
  const auto result = WithMounts(
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99;"
      "\"$2\" export --db \"$1/catalogue.sqlite\"; echo \"export $?\";"
      "\"$2\" import --db \"$1/catalogue.sqlite\" \"$3\"; echo \"import $?\"",
      {folder, kServer, kDemoLinks});
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, SizeIs(41)) << result.Err;
  EXPECT_EQ(lines[39], "export 0");
  EXPECT_EQ(lines[40], "import 3");
  EXPECT_THAT(result.Err, HasSubstr("is read-only"));
}

// The disk is a small file system of the test's own, which the import fills
// after a few batches: it tells what it committed, and that is what the
// catalogue holds.
TEST(CatalogueFilesTest, AnImportThatFillsTheDiskTellsWhatItCommitted) {
  if (!CanUnshare(true))
    GTEST_SKIP() << "no mounts in user namespaces on this system";
  TempDir dir;
  const std::string list = dir.Write("list.txt", LinkList(150000));
  const std::string disk = dir.File("disk");
  std::filesystem::create_directory(disk);
  const auto result = WithMounts(
      "mount -t tmpfs -o size=12m tmpfs \"$1\" || exit 99;"
      "\"$2\" import --db \"$1/catalogue.sqlite\" \"$3\"; echo \"import $?\";"
      "\"$2\" stats --db \"$1/catalogue.sqlite\"",
      {disk, kServer, list});
  EXPECT_THAT(result.Err, HasSubstr("无法写入目录，导入中止 (cannot write the catalogue, import "
                                    "stopped: database or disk is full)"));
  const auto lines = Lines(result.Out);
  ASSERT_GE(lines.size(), 5u) << result.Out << result.Err;
  const std::string added = "新增 (added): ";
  ASSERT_EQ(lines[0].rfind(added, 0), 0u) << lines[0];
  const long committed = std::stol(lines[0].substr(added.size()));
  EXPECT_GT(committed, 0);
  EXPECT_LT(committed, 150000);
  EXPECT_EQ(lines[3], "import 3");
  EXPECT_EQ(lines[4], "条目 (entries): " + std::to_string(committed));
}

// Whatever the memory the system grants, an import ends with a status and a
// message: from too little to start at all, through too little for a long
// line, to enough.
TEST(CatalogueFilesTest, AnImportWithoutMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
#endif
  TempDir dir;
  const std::string list =
      dir.Write("list.txt", std::string(15u << 20, 'x') + "\n" + LinkList(2000));
  bool toldOutOfMemory = false;
  bool succeeded = false;
  for (int megabytes = 32; megabytes <= 1024 && !succeeded; megabytes += 12) {
    const std::string catalogue = dir.File("catalogue" + std::to_string(megabytes) + ".sqlite");
    const auto result =
        RunChild(kShell, {"-c", "ulimit -v $(($1 * 1024)) && exec \"$2\" import --db \"$3\" \"$4\"",
                          "sh", std::to_string(megabytes), kServer, catalogue, list});
    if (result.Status == 127 &&
        result.Err.find("error while loading shared libraries") != std::string::npos)
      continue;  // too little for the program to be loaded
    ASSERT_TRUE(result.Status == 0 || result.Status == 3)
        << megabytes << " MB: status " << result.Status << "\n"
        << result.Err;
    succeeded = result.Status == 0;
    if (result.Status == 3) {
      EXPECT_THAT(result.Err, HasSubstr("kelvane-server: ")) << megabytes << " MB";
      toldOutOfMemory = toldOutOfMemory || (result.Out.find("新增 (added): ") == 0 &&
                                            result.Err.find("out of memory") != std::string::npos);
    }
  }
  EXPECT_TRUE(toldOutOfMemory);
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace kelvane::server
