// The codec log: LOG_LEVEL filter, line layout, path choice, concurrent writers.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "codec/zvq.h"
#include "codec/zvq_log.h"
#include "codec/zvq_platform.h"
#include "test_env.h"
#include "test_paths.h"

namespace {

// TearDown passes nullptr to unset LOG_LEVEL, so each test starts from the default.
void SetLevel(const char* value) {
  orv_test::SetEnv("LOG_LEVEL", value);
}

// Each test writes its own core-<name>.log in the build folder, so line counts never mix between
// tests.
std::string LogPath(const char* name) {
  return orv_test::BuildDir() + "/core-" + name + ".log";
}

// A missing file gives an empty list. CR and LF are both stripped so that Windows line ends
// compare the same.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // System error texts bring their own line break, which leaves an empty line.
    if (!s.empty()) out.push_back(s);
  }
  fclose(f);
  return out;
}

class ZvqLogTest : public ::testing::Test {
 protected:
  // Any file left from an earlier run is removed so counts start at zero. A failed ASSERT here
  // ends only this helper, not the calling test.
  void Use(const char* name) {
    path_ = LogPath(name);
    remove(path_.c_str());
    ASSERT_EQ(ZVQSetLogFile(path_.c_str()), 0);
  }
  void TearDown() override { SetLevel(nullptr); }
  std::string path_;
};

// Leading blanks are skipped and digits are read up to the first non-digit (" 5" is 5, "4x" is 4).
// Text with no number acts as 0, negatives write nothing, values above 7 act as 7, and unset or
// empty means 6.
TEST_F(ZvqLogTest, LevelTable) {
  const struct {
    const char* value;  // nullptr: unset
    int limit;          // highest severity written, -1 none
  } cases[] = {{nullptr, 6}, {"", 6},  {"7", 7},  {"0", 0},  {"abc", 0}, {"-1", -1},
               {"-50", -1},  {"3", 3}, {" 5", 5}, {"99", 7}, {"4x", 4}};
  int row = 0;
  for (const auto& c : cases) {
    // SetLevel runs after Use, so each row passes only if the level is read at log time.
    Use(("level" + std::to_string(row++)).c_str());
    SetLevel(c.value);
    for (int severity = 0; severity <= 7; ++severity) {
      // ZVQLog returns a positive count for a written line and 0 for a filtered one.
      int r = ZVQLog(LOG_USER + severity, "line %d", severity);
      if (severity <= c.limit)
        EXPECT_GT(r, 0) << (c.value ? c.value : "unset") << " " << severity;
      else
        EXPECT_EQ(r, 0) << (c.value ? c.value : "unset") << " " << severity;
    }
    std::vector<std::string> lines = Lines(path_);
    // Severities 0 through limit are written, giving limit + 1 lines, and line i holds "line i".
    ASSERT_EQ((int)lines.size(), c.limit + 1) << (c.value ? c.value : "unset");
    for (int i = 0; i < (int)lines.size(); ++i)
      EXPECT_NE(lines[i].find("line " + std::to_string(i)), std::string::npos);
  }
}

TEST_F(ZvqLogTest, LineLayout) {
  Use("layout");
  SetLevel("7");
  // A null handle makes the codec log its own error line, with "ZVQ" filling the %s.
  ZVQConfig(nullptr, 8, 8, 8, 44);  // "%s: Invalid handle"
  ZVQLog(3, "no facility");
  ZVQLog(LOG_SYSTEM + LOG_WARNING, "system warning");
  ZVQLog(LOG_USER + LOG_ERROR, "user error");
  ZVQLog(0x40 + LOG_DEBUG, "other facility");
#ifdef _WIN32
  SetLastError(ERROR_FILE_NOT_FOUND);
#else
  // Both values are 2, the code expected in "error=2" below. They are set just before the call
  // that reports them.
  errno = ENOENT;
#endif
  ZVQLog(LOG_SYSTEM + LOG_ERROR, "system error");
  std::vector<std::string> lines = Lines(path_);
  ASSERT_EQ(lines.size(), 6u);
  const std::string stamp = R"(\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\.\d{3} )";
  // The layout is stamp, severity name, then facility name. Facility 0 and 0x40 print as "UNKOWN",
  // spelled as the log writes it.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "ERROR USER ZVQ: Invalid handle"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "ERROR UNKOWN no facility")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "WARNING SYSTEM system warning")));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + "ERROR USER user error")));
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(stamp + "DEBUG UNKOWN other facility")));
  // The error taken before LOG_LEVEL was read, with the system's own text.
  EXPECT_TRUE(std::regex_search(lines[5], std::regex("^" + stamp + "ERROR SYSTEM system error error=2, .+")))
      << lines[5];
}

TEST_F(ZvqLogTest, LongLinesAreCutNotOverrun) {
  Use("long");
  std::string big(5000, 'q');
  int r = ZVQLog(LOG_USER + LOG_ERROR, "%s", big.c_str());
  EXPECT_GT(r, 0);
  std::vector<std::string> lines = Lines(path_);
  ASSERT_EQ(lines.size(), 1u);
  // The cut line, stamp and prefix included, keeps ZVQ_LOG_LINE_SIZE - 1 characters once its line
  // break is stripped, and the call still counts as written.
  EXPECT_EQ(lines[0].size(), (size_t)ZVQ_LOG_LINE_SIZE - 1);
}

TEST_F(ZvqLogTest, PathChoice) {
  Use("path");
  ZVQLog(LOG_USER + LOG_ERROR, "first");
  // A folder that does not exist is refused and the earlier file stays.
  EXPECT_EQ(ZVQSetLogFile((orv_test::BuildDir() + "/no-such-folder/x.log").c_str()), -1);
  ZVQLog(LOG_USER + LOG_ERROR, "second");
  EXPECT_EQ(Lines(path_).size(), 2u);
  // Deleted between two lines: the next line creates it again.
  ASSERT_EQ(remove(path_.c_str()), 0);
  // The file is opened again by name for this line, so deleting it loses only the earlier lines.
  ZVQLog(LOG_USER + LOG_ERROR, "third");
  ASSERT_EQ(Lines(path_).size(), 1u);

  // The default: the executable's path without the extension of its file name.
  char module[1024], stem[1024];
  int n = ZVQModulePath(module, sizeof module);
  ASSERT_GT(n, 0);
  // k is the length of the stem, which must match the start of the module path.
  int k = ZVQLogDefaultPath(stem, 1019);
  ASSERT_GT(k, 0);
  EXPECT_EQ(strncmp(module, stem, (size_t)k), 0);
  std::string s(stem);
  size_t sep = s.find_last_of("/\\");
  // No dot may follow the last separator, so the stem has no extension.
  EXPECT_EQ(s.find('.', sep == std::string::npos ? 0 : sep), std::string::npos) << s;
#ifdef _WIN32
  EXPECT_EQ(std::string(module + k), ".exe");
#else
  EXPECT_EQ(k, n);  // no extension on the native test binary
#endif
}

TEST_F(ZvqLogTest, ConcurrentWritersLoseNoLine) {
  Use("threads");
  const int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ZVQLog(LOG_USER + LOG_INFO, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines(path_);
  // 4 threads times 200 lines must give 800 whole lines. Two writes running into each other would
  // change the count or break the " INFO USER thread " text, and INFO passes the default level.
  EXPECT_EQ(lines.size(), (size_t)(kThreads * kLines));
  for (const std::string& l : lines) EXPECT_NE(l.find(" INFO USER thread "), std::string::npos) << l;
}

}  // namespace
