// The application log: level filter, line layout, error suffix, the file's
// folder, truncation, long lines, concurrent writers and the hex dump.
#include "base/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "test_env.h"
#include "test_paths.h"

namespace {

using orv_test::SetEnv;

// Sets the error that LogWrite reads for the "error=" part of a SYSTEM ERROR line: the thread's
// last error on Windows, errno elsewhere.
void SetLastSystemError(long code) {
#ifdef _WIN32
  SetLastError(static_cast<DWORD>(code));
#else
  errno = static_cast<int>(code);
#endif
}

#ifdef _WIN32
// The log is written in text mode on Windows, so each line feed the log writes reaches the disk as
// CR LF; the tests split and match on this per-platform ending.
const char kNewline[] = "\r\n";  // text mode
#else
const char kNewline[] = "\n";
#endif

// Matches the stamp at the start of every line, for example "2024/01/02-03:04:05.006": date, dash,
// time with milliseconds.
const char kTimePattern[] = R"(\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\.\d{3})";

std::string ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  // A file that cannot be read gives "<missing>", so a check against "" fails differently from an
  // existing empty log.
  if (!orv_test::ReadFile(path, &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

// An empty text gives no lines, and a text ending in a newline gives no empty last element, so the
// count equals the number of complete lines plus any unterminated tail.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kNewline, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated tail: a half-written line
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + std::strlen(kNewline);
  }
  return lines;
}

// Each test gets a folder of its own as TMP, LOG_LEVEL unset and TEMP unset.
class LogFileTest : public ::testing::Test {
 protected:
  // The folder is removed and made again so a log left by an earlier run is not counted; TEMP is
  // unset so the log cannot land in a second folder; LogReset runs after TMP is set, so it empties
  // the file in this test's folder.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = orv_test::BuildDir() + "/log-test-tmp/" + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetEnv("TMP", dir_.c_str());
    SetEnv("TEMP", nullptr);
    SetEnv("LOG_LEVEL", nullptr);
    LogReset(LogLock());
  }
  void TearDown() override {
    SetEnv("LOG_LEVEL", nullptr);
    std::error_code ec;
    // Uses the error_code overload so a folder still in use does not throw from TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string LogPath() const { return dir_ + "/Orvicast.log"; }
  std::string Log() const { return ReadAll(LogPath()); }

  std::string dir_;
};

// The level byte carries a facility above the severity; ORing in 0, LOG_SYSTEM or LOG_USER must
// never change whether a severity passes. Unset or empty gives 6, "abc" gives 0 (only severity 0),
// "-1" lets nothing through, " 3" and "3x" give 3, and an oversized number gives 7.
TEST(LogLevel, TableAgainstEverySeverity) {
  struct Case {
    const char* value;  // null: LOG_LEVEL unset
    int highest_written;
  };
  const Case cases[] = {
      {nullptr, 6}, {"", 6}, {"7", 7}, {"abc", 0}, {"-1", -1}, {" 3", 3}, {"3x", 3}, {"99999999999999", 7},
  };
  for (const Case& c : cases) {
    int limit = LogLevelLimit(c.value);
    for (int severity = 0; severity <= 7; ++severity) {
      for (int facility : {0, int(LOG_SYSTEM), int(LOG_USER)}) {
        EXPECT_EQ(LogLevelPasses(limit, facility | severity), severity <= c.highest_written)
            << "LOG_LEVEL=" << (c.value ? c.value : "(unset)") << " severity " << severity;
      }
    }
  }
}

// LOG_LEVEL is changed between writes without any reset of the log's settings, so each LogWrite
// must read the variable again.
TEST_F(LogFileTest, LevelFilterReadsTheEnvironmentOnEveryCall) {
  struct Case {
    const char* value;
    int highest_written;
  };
  const Case cases[] = {{nullptr, 6}, {"", 6}, {"7", 7}, {"abc", 0}, {"-1", -1}, {" 3", 3}};
  for (const Case& c : cases) {
    SetEnv("LOG_LEVEL", c.value);
    for (int severity = 0; severity <= 7; ++severity) {
      // Emptied before every single write so the check of the file sees only this severity's line.
      LogReset(LogLock());
      int written = LogWrite(LogLock(), LOG_USER | severity, "severity %d", severity);
      std::string label = std::string("LOG_LEVEL=") + (c.value ? c.value : "(unset)") + " severity " +
                          std::to_string(severity);
      if (severity <= c.highest_written) {
        EXPECT_GT(written, 0) << label;
        EXPECT_NE(Log().find("severity " + std::to_string(severity)), std::string::npos) << label;
      } else {
        // A filtered line returns 0 and leaves the file empty, not merely missing that text.
        EXPECT_EQ(written, 0) << label;
        EXPECT_EQ(Log(), "") << label;
      }
    }
  }
}

// Severity is the low three bits and facility the bits above: 0x26 is USER INFO, 0x16 SYSTEM INFO,
// and 0x03, 0x31 and 0x40 name a facility that is neither, printed UNKOWN as the code spells it.
TEST_F(LogFileTest, OneLineMatchesTheLayout) {
  struct Case {
    int level;
    const char* words;
  };
  const Case cases[] = {
      {0x26, "INFO USER "},    {0x27, "DEBUG USER "},     {0x24, "WARNING USER "}, {0x23, "ERROR USER "},
      {0x16, "INFO SYSTEM "},  {0x14, "WARNING SYSTEM "}, {0x03, "ERROR UNKOWN "}, {0x40, "EMERG UNKOWN "},
      {0x31, "ALERT UNKOWN "}, {0x22, "CRIT USER "},      {0x25, "NOTICE USER "},
  };
  // Level 7 lets every severity through, including DEBUG (0x27).
  SetEnv("LOG_LEVEL", "7");
  for (const Case& c : cases) {
    LogReset(LogLock());
    int written = LogWrite(LogLock(), c.level, "%s-%d: Session thread begin...", "Fn", 42);
    std::string log = Log();
    std::regex pattern(std::string("^") + kTimePattern + " " + c.words +
                       "Fn-42: Session thread begin\\.\\.\\." + kNewline + "$");
    EXPECT_TRUE(std::regex_match(log, pattern)) << std::hex << c.level << ": [" << log << "]";
    // The count is of the line and its line feed, before any CR is added on disk.
    EXPECT_EQ(written, static_cast<int>(log.size() - std::strlen(kNewline) + 1));
  }
}

// Only SYSTEM with severity ERROR (0x13) adds the suffix; USER ERROR, SYSTEM WARNING and the other
// facilities (0x03, 0x33) do not, even with an error set.
TEST_F(LogFileTest, ErrorSuffixOnlyOnSystemErrorLines) {
  SetEnv("LOG_LEVEL", "7");
  struct Case {
    int level;
    bool suffix;
  };
  const Case cases[] = {{0x13, true}, {0x23, false}, {0x14, false}, {0x03, false}, {0x33, false}};
  for (const Case& c : cases) {
    LogReset(LogLock());
    // Set just before the call, so the suffix must show 5 followed by the system's text for it.
    SetLastSystemError(5);
    LogWrite(LogLock(), c.level, "CreateFile() failed");
    std::string log = Log();
    std::regex with(std::string("^") + kTimePattern +
                    " [A-Z]+ [A-Z]+ CreateFile\\(\\) failed error=5, [^\r\n]+" + kNewline + "$");
    std::regex without(std::string("^") + kTimePattern + " [A-Z]+ [A-Z]+ CreateFile\\(\\) failed" + kNewline +
                       "$");
    EXPECT_TRUE(std::regex_match(log, c.suffix ? with : without))
        << std::hex << c.level << ": [" << log << "]";
  }
}

// Return codes: -1 when neither TMP nor TEMP is set, -2 when the named folder does not exist; the
// log never creates the folder.
TEST_F(LogFileTest, FolderFromTmpElseTemp) {
  std::string temp_dir = dir_ + "/temp";
  std::filesystem::create_directories(temp_dir);

  SetEnv("TMP", nullptr);
  SetEnv("TEMP", temp_dir.c_str());
  EXPECT_GT(LogWrite(LogLock(), 0x26, "to temp"), 0);
  EXPECT_NE(ReadAll(temp_dir + "/Orvicast.log").find("to temp"), std::string::npos);

  SetEnv("TEMP", nullptr);
  EXPECT_EQ(LogWrite(LogLock(), 0x26, "nowhere"), -1);
  LogReset(LogLock());  // must not fail or create anything

  SetEnv("TMP", (dir_ + "/no-such-folder").c_str());
  EXPECT_EQ(LogWrite(LogLock(), 0x26, "lost"), -2);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-such-folder"));

  SetEnv("TMP", dir_.c_str());
  // The line refused with -1 must not have gone to either folder later.
  EXPECT_EQ(ReadAll(LogPath()).find("nowhere"), std::string::npos);
  EXPECT_EQ(ReadAll(temp_dir + "/Orvicast.log").find("nowhere"), std::string::npos);
}

// LogReset creates a missing file as well as emptying an existing one.
TEST_F(LogFileTest, ResetCreatesAndEmptiesTheFile) {
  std::filesystem::remove(LogPath());
  LogReset(LogLock());
  ASSERT_TRUE(std::filesystem::exists(LogPath()));
  EXPECT_EQ(std::filesystem::file_size(LogPath()), 0u);

  LogWrite(LogLock(), 0x26, "one");
  LogWrite(LogLock(), 0x26, "two");
  EXPECT_EQ(SplitLines(Log()).size(), 2u);
  LogReset(LogLock());
  EXPECT_EQ(std::filesystem::file_size(LogPath()), 0u);
}

// The line is cut to LOG_LINE_MAX characters; the count is one more, for the line feed, and the
// last kept character is still message text.
TEST_F(LogFileTest, OverlongMessageIsCutAtTheLineLimit) {
  std::string message(5000, 'm');
  int written = LogWrite(LogLock(), 0x26, "%s", message.c_str());
  EXPECT_EQ(written, LOG_LINE_MAX + 1);
  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), static_cast<size_t>(LOG_LINE_MAX));
  EXPECT_EQ(lines[0].back(), 'm');
}

// A flood of lines (a hostile peer) must not fill the disk: past the limit
// the file is set aside as the old log, replacing the one before, and a new
// one starts. Every line lands whole in one of the two files, in order.
TEST_F(LogFileTest, FileStartsAfreshPastTheLimitKeepingThePreviousOne) {
  const std::string old_path = dir_ + "/Orvicast.old.log";
  const std::string padding(1900, 'p');
  std::regex pattern(std::string("^") + kTimePattern + R"( WARNING USER flood (\d+) p+$)");
  auto numbers = [&](const std::string& text) {
    std::vector<int> out;
    for (const std::string& line : SplitLines(text)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, pattern)) << line.substr(0, 80);
      out.push_back(std::stoi(m[1]));
    }
    return out;
  };
  auto consecutive = [](const std::vector<int>& v, int first) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] != first + static_cast<int>(i)) return false;
    return true;
  };
  int rotations = 0;
  int first_of_current = 0;
  int first_of_old = -1;
  // Runs until the file has been set aside twice, so the second set-aside is seen replacing the
  // first old log; 10000 writes bounds the loop.
  for (int i = 0; rotations < 2; ++i) {
    ASSERT_LT(i, 10000) << "the file never started afresh";
    ASSERT_GT(LogWrite(LogLock(), 0x24, "flood %d %s", i, padding.c_str()), 0);
    // Just after the set-aside the new file may not exist yet, which counts as size 0.
    const uintmax_t size = std::filesystem::exists(LogPath()) ? std::filesystem::file_size(LogPath()) : 0;
    ASSERT_LT(size, static_cast<uintmax_t>(LOG_FILE_LIMIT)) << "line " << i;
    // A non-zero size means this line went into the current file; only a size of 0 marks a
    // set-aside.
    if (size > 0) continue;
    // This line took the file past the limit: it is the old log's last.
    ++rotations;
    std::vector<int> old_lines = numbers(ReadAll(old_path));
    ASSERT_FALSE(old_lines.empty());
    EXPECT_TRUE(consecutive(old_lines, first_of_current)) << "rotation " << rotations;
    EXPECT_EQ(old_lines.back(), i);
    // The old log holds at least the limit and at most the limit plus one full line with its CR
    // LF, since the line crossing the limit stays whole.
    EXPECT_GE(std::filesystem::file_size(old_path), static_cast<uintmax_t>(LOG_FILE_LIMIT));
    EXPECT_LT(std::filesystem::file_size(old_path),
              static_cast<uintmax_t>(LOG_FILE_LIMIT + LOG_LINE_MAX + 2));
    first_of_old = first_of_current;
    first_of_current = i + 1;
  }
  // Had the first old log been kept, its first number would be 0; after the second set-aside it
  // starts later.
  EXPECT_GT(first_of_old, 0) << "the second old log replaced the first";
  // Writing goes on into the new file.
  LogWrite(LogLock(), 0x24, "flood %d %s", first_of_current, padding.c_str());
  // The new file holds exactly this one line, numbered right after the old log's last.
  EXPECT_EQ(numbers(Log()), std::vector<int>{first_of_current});
}

TEST_F(LogFileTest, ConcurrentWritersLeaveWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  LogLockHandle lock = LogLock();  // made before the threads start, as the program does
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The handle is copied into each thread; every thread shares the one lock made above.
    threads.emplace_back([lock, t] {
      for (int i = 0; i < kLines; ++i) LogWrite(lock, 0x26, "writer %d line %d end", t, i);
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = SplitLines(Log());
  // 8000 lines: none lost and none split into two.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex pattern(std::string("^") + kTimePattern + R"( INFO USER writer (\d) line (\d+) end$)");
  std::set<std::pair<int, int>> seen;
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << "[" << line << "]";
    int t = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    // A duplicate would mean one line was written twice.
    EXPECT_TRUE(seen.insert({t, i}).second) << line;
    // Writers interleave freely, but each writer's own lines must keep their order.
    EXPECT_EQ(i, next[t]) << "one writer's lines out of order";
    next[t] = i + 1;
  }
}

// With the time and error text passed in, the whole line is known in advance. Trailing CR and LF
// are stripped from the text ("odd\r\n\r\n" becomes "odd"), a null text gives no suffix, a
// negative error prints signed, and 0x1B is severity 3 (ERROR) with an unknown facility.
TEST(LogFormat, FixedTimeAndErrorTexts) {
  const LogTime time = {2024, 1, 2, 3, 4, 5, 6};
  struct Case {
    int level;
    long error;
    const char* error_text;
    const char* expected;
  };
  const Case cases[] = {
      {0x26, 0, nullptr, "2024/01/02-03:04:05.006 INFO USER msg 7"},
      {0x13, 5, "Access is denied.\r\n",
       "2024/01/02-03:04:05.006 ERROR SYSTEM msg 7 error=5, Access is denied."},
      {0x13, 2, "File not found.\n", "2024/01/02-03:04:05.006 ERROR SYSTEM msg 7 error=2, File not found."},
      {0x13, -1, "odd\r\n\r\n", "2024/01/02-03:04:05.006 ERROR SYSTEM msg 7 error=-1, odd"},
      {0x13, 5, nullptr, "2024/01/02-03:04:05.006 ERROR SYSTEM msg 7"},
      {0x23, 5, "Access is denied.\r\n", "2024/01/02-03:04:05.006 ERROR USER msg 7"},
      {0x14, 5, "Access is denied.\r\n", "2024/01/02-03:04:05.006 WARNING SYSTEM msg 7"},
      {0x1B, 5, "Access is denied.\r\n", "2024/01/02-03:04:05.006 ERROR UNKOWN msg 7"},
  };
  for (const Case& c : cases) {
    char line[LOG_LINE_MAX + 1];
    // LogFormatLine takes a va_list, so this variadic lambda builds one from the format and its
    // arguments.
    auto format = [&](const char* fmt, ...) {
      va_list args;
      va_start(args, fmt);
      int n = LogFormatLine(line, sizeof line, time, c.level, c.error, c.error_text, fmt, args);
      va_end(args);
      return n;
    };
    int n = format("msg %d", 7);
    EXPECT_STREQ(line, c.expected);
    // Unlike LogWrite, the count is the line alone, with no line feed.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
  }
}

TEST(LogFormat, CutsWithoutOverflowingASmallArea) {
  const LogTime time = {2024, 12, 31, 23, 59, 59, 999};
  // Eight guard bytes of '#' after the largest area show any write past the given size.
  std::vector<char> area(40 + 8, '#');
  auto format = [&](size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = LogFormatLine(area.data(), size, time, 0x13, 5, "Access is denied.\r\n", fmt, args);
    va_end(args);
    return n;
  };
  // Each size cuts in a different piece: the time, the words, the message, the error part.
  for (size_t size : {1u, 10u, 25u, 33u, 40u}) {
    std::fill(area.begin(), area.end(), '#');
    int n = format(size, "%s", "a long message");
    // A cut line returns size - 1 characters and keeps its terminating zero at size - 1; size 1
    // gives an empty string.
    EXPECT_EQ(n, static_cast<int>(size - 1));
    EXPECT_EQ(area[size - 1], '\0');
    EXPECT_EQ(area[size], '#') << "wrote beyond the area of " << size;
    std::string full = "2024/12/31-23:59:59.999 ERROR SYSTEM a long message error=5, Access is denied.";
    EXPECT_EQ(std::string(area.data()), full.substr(0, size - 1));
  }
}

// Each row has a four-digit hex offset, sixteen hex bytes and then the bytes as characters, with
// '.' for non-printing ones. Here the bytes run 0x1E, 0x26 … 0x96, then 0x87 to 0x8A; the short
// second row pads its twelve missing columns with three blanks each.
TEST(LogHexDump, TwentyBytes) {
  std::string dir = orv_test::BuildDir() + "/log-test-tmp";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/hexdump.bin";
  // Opened in binary mode so the CR LF pairs the dump writes reach the file unchanged.
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i < 16 ? 0x1E + i * 8 : 'w' + i);
  EXPECT_EQ(WriteHexDump(f, data, 20), 0);
  // A zero-length dump adds nothing past the blank line that closes the expected text.
  EXPECT_EQ(WriteHexDump(f, data, 0), 0);
  std::fclose(f);
  std::string expected =
      "0000: 1E 26 2E 36 3E 46 4E 56 5E 66 6E 76 7E 86 8E 96 .&.6>FNV^fnv~...\r\n"
      "0010: 87 88 89 8A" +
      std::string(12 * 3, ' ') +
      " ....\r\n"
      "\r\n";
  EXPECT_EQ(ReadAll(path), expected);
  std::filesystem::remove(path);
}

}  // namespace
