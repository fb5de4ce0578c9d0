/*
 * Tests the daily log writer, which appends each message as a CRLF-ended line to
 * Log/<day>/<name>_<day> <hh-mm>.log under a base folder, one file per minute. The fixture gives
 * each test a fresh temporary base folder and drives detail::WriteDailyLogIn with a fixed clock,
 * so file names are known in advance. The cases cover a place that cannot be written, many threads
 * writing at once, the 4 KB cut, a held file lock, the folder beside the executable, and the move
 * to the state folder when the program folder is read-only.
 */
#include "support/DailyLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Builds a time_t from local wall-clock parts, as the file names show local time. tm_year counts
// from 1900 and tm_mon from 0, so (2024, 3, 7) becomes 124, 2, 7; tm_isdst = -1 lets mktime decide
// on daylight saving.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folders; remove_all first clears what an earlier run with the same id left behind.
    base_ = fs::temp_directory_path() /
            ("kelvane-log-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void Write(const std::string& line, std::time_t when) {
    // The clock always answers `when`, so the minute, and with it the file, is fixed by the
    // caller.
    detail::WriteDailyLogIn(base_, u"E1", line, [when] { return when; });
  }

  fs::path base_;
};

TEST_F(DailyLogTest, CreatesDayFolderAndAppendsLinesOfOneMinuteToOneFile) {
  Write("first \xB4\xED\xCE\xF3", LocalTime(2024, 3, 7, 9, 5, 1));  // "错误" in code page 936
  Write("second", LocalTime(2024, 3, 7, 9, 5, 59));
  // 09:06:00 starts a new minute, so this line opens a second file.
  Write("third", LocalTime(2024, 3, 7, 9, 6, 0));

  const fs::path day = base_ / "Log" / "2024-03-07";
  ASSERT_TRUE(fs::is_directory(day));
  EXPECT_EQ(ReadFile(day / "E1_2024-03-07 09-05.log"), "first \xB4\xED\xCE\xF3\r\nsecond\r\n");
  EXPECT_EQ(ReadFile(day / "E1_2024-03-07 09-06.log"), "third\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(day), fs::directory_iterator()), 2);
}

TEST_F(DailyLogTest, UnwritablePlaceLogsNothingAndRaisesNothing) {
  // A file where the "Log" folder should be: no folder can be made.
  std::ofstream(base_ / "Log") << "in the way";
  // The file standing where the Log folder should be must come through unchanged.
  EXPECT_NO_THROW(Write("lost", LocalTime(2024, 3, 7, 9, 5, 0)));
  EXPECT_EQ(ReadFile(base_ / "Log"), "in the way");
  EXPECT_NO_THROW(detail::WriteDailyLogIn(base_ / "Log" / "deeper", u"E1", "lost",
                                          [] { return std::time(nullptr); }));
}

TEST_F(DailyLogTest, WritersAtTheSameMomentLoseNoLine) {
  const std::time_t when = LocalTime(2024, 3, 7, 23, 59, 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t, when] {
      for (int i = 0; i < kLines; ++i) {
        Write("writer " + std::to_string(t) + " line " + std::to_string(i), when);
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  // All 800 lines carry the same minute, so they must all be in this one file; getline splits at
  // '\n', leaving the '\r' of each CRLF at the end of every whole line.
  std::istringstream content(ReadFile(base_ / "Log" / "2024-03-07" / "E1_2024-03-07 23-59.log"));
  int lines = 0;
  for (std::string line; std::getline(content, line);) {
    EXPECT_EQ(line.back(), '\r');
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(DailyLogTest, ALineHoldsAtMostTheFirst4KBOfAMessage) {
  const std::time_t when = LocalTime(2024, 3, 7, 10, 0, 0);
  const fs::path file = base_ / "Log" / "2024-03-07" / "E1_2024-03-07 10-00.log";
  const std::string digits(400 * 1024, '9');
  Write("'" + digits + "' is not a valid integer value", when);
  // The quote plus 4095 digits is exactly 4096 bytes; the rest of the 400 KB message is dropped.
  EXPECT_EQ(ReadFile(file), "'" + digits.substr(0, 4095) + "\r\n");

  fs::remove(file);
  // 4095 bytes, then a two-byte character ("错") that would end past 4 KB.
  const std::string ascii(4095, 'a');
  // The two-byte character would fill bytes 4096 and 4097, so it goes whole, together with the
  // tail.
  Write(ascii + "\xB4\xED" + "tail", when);
  EXPECT_EQ(ReadFile(file), ascii + "\r\n");

  fs::remove(file);
  Write(std::string(4096, 'b'), when);  // exactly 4 KB stays whole
  EXPECT_EQ(ReadFile(file), std::string(4096, 'b') + "\r\n");
}

// A writer stopped while holding the lock (here: a lock taken on another
// open file of the same log) holds a line up for two seconds, not for ever.
TEST_F(DailyLogTest, AHeldLockDelaysALineButDoesNotLoseIt) {
  const std::time_t when = LocalTime(2024, 3, 7, 11, 0, 0);
  Write("before", when);
  const fs::path file = base_ / "Log" / "2024-03-07" / "E1_2024-03-07 11-00.log";
  // flock locks belong to an open file description, so a lock on this second descriptor blocks the
  // writer's own lock on the same file.
  const int holder = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const auto start = std::chrono::steady_clock::now();
  Write("while held", when);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The writer waits about kLogLockWait (50 ms slack) and then still appends the line.
  EXPECT_GE(waited, detail::kLogLockWait - std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(ReadFile(file), "before\r\nwhile held\r\n");

  // A lock given up during the wait lets the line go at once.
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::flock(holder, LOCK_UN);
  });
  const auto again = std::chrono::steady_clock::now();
  Write("after release", when);
  release.join();
  // The lock is freed after 200 ms, so finishing well under the full wait shows the writer noticed
  // the release.
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1500));
  EXPECT_EQ(ReadFile(file), "before\r\nwhile held\r\nafter release\r\n");
  ::close(holder);
}

TEST(DailyLog, WritesBesideTheExecutable) {
  const std::string name = "BesideTest" + std::to_string(::getpid());
  WriteDailyLog(std::u16string(name.begin(), name.end()), "beside");
  const fs::path log = fs::read_symlink("/proc/self/exe").parent_path() / "Log";
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(log)) {
    if (entry.path().filename().string().rfind(name + "_", 0) == 0) {
      written.push_back(entry.path());
    }
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(ReadFile(written[0]), "beside\r\n");
  EXPECT_EQ(written[0].parent_path().parent_path(), log);
  fs::remove(written[0]);
  std::error_code ignored;
  // Removing with an error code fails quietly on a folder that is not empty, leaving other logs of
  // the run in place.
  fs::remove(written[0].parent_path(), ignored);  // only when empty
  fs::remove(log, ignored);
}

TEST_F(DailyLogTest, AProgramFolderTheUserCannotWriteSendsTheLogToTheStateFolder) {
  const fs::path program = base_ / "usr-bin";
  const fs::path state = base_ / "state";
  fs::create_directories(program);
  fs::create_directories(state);
  // A writable program folder is used as the base itself.
  EXPECT_EQ(detail::LogBaseFolder(program), program);  // writable: beside the program

  ::chmod(program.c_str(), 0555);
  ::chmod(state.c_str(), 0777);
  ::chmod(base_.c_str(), 0755);
  // As root every folder is writable, so the child gives up root first.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes 2, 3 and 4 tell the parent which step failed, as the message below spells out.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const fs::path chosen = detail::LogBaseFolder(program);
    if (chosen != state / "kelvane") {
      ::_exit(3);
    }
    detail::WriteDailyLogIn(chosen, u"E1", "line", [] { return std::time(nullptr); });
    ::_exit(fs::exists(state / "kelvane" / "Log") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(program.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: cannot give up root, 3: wrong folder, 4: no log";
  EXPECT_FALSE(fs::exists(program / "Log"));
}

}  // namespace
}  // namespace kelvane
