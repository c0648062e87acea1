// The Windows side of the log: the last error and its system text on SYSTEM
// ERROR lines, and SafeTerminateThread against a thread that is logging.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "client/config.h"
#include "client/log.h"
#include "test_paths.h"

namespace {

const char kTime[] = R"(\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\.\d{3})";

std::string ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!orv_test::ReadFile(path, &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

std::string SystemText(DWORD code) {
  char text[1024];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

class WinLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = orv_test::BuildDir() + "/log-wintest-tmp/" + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetEnvironmentVariableA("TMP", dir_.c_str());
    SetEnvironmentVariableA("TEMP", nullptr);
    SetEnvironmentVariableA("LOG_LEVEL", nullptr);
    LogReset(LogLock());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Log() const { return ReadAll(dir_ + "/Orvicast.log"); }
  std::string dir_;
};

// The error must be the one the caller saw, although LogWrite reads LOG_LEVEL,
// TMP and TEMP (and a missing variable sets an error of its own) before it
// composes the line; the system's CR LF must not leave a blank line behind.
TEST_F(WinLogTest, SystemErrorLineCarriesTheCallersError) {
  std::string missing = dir_ + "\\no-such-file.txt";
  struct Case {
    const char* log_level;  // null: unset
    bool real_call;         // a failing CreateFile sets the error, else SetLastError(5)
  };
  const Case cases[] = {{nullptr, false}, {"6", false}, {nullptr, true}, {"7", true}};
  for (const Case& c : cases) {
    SetEnvironmentVariableA("LOG_LEVEL", c.log_level);
    LogReset(LogLock());
    DWORD expected;
    if (c.real_call) {
      HANDLE h = CreateFileA(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_EQ(h, INVALID_HANDLE_VALUE);
      expected = GetLastError();
      ASSERT_NE(expected, 0u);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
      expected = ERROR_ACCESS_DENIED;
    }
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateFile(): %s", "x");
    std::string log = Log();
    std::smatch m;
    std::regex pattern(std::string("^") + kTime +
                       R"( ERROR SYSTEM CreateFile\(\): x error=(\d+), ([^\r\n]*)\r\n$)");
    ASSERT_TRUE(std::regex_match(log, m, pattern)) << "[" << log << "]";
    EXPECT_EQ(std::stoul(m[1]), expected);
    EXPECT_EQ(m[2].str(), SystemText(expected));
  }
  SetEnvironmentVariableA("LOG_LEVEL", nullptr);
}

TEST_F(WinLogTest, ErrorWithoutSystemTextWritesNoErrorPart) {
  const DWORD no_text = 0x2000ABCD;  // the customer bit: the system has no text for it
  ASSERT_EQ(SystemText(no_text), "");
  SetLastError(no_text);
  LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "custom failure");
  std::regex pattern(std::string("^") + kTime + " ERROR SYSTEM custom failure\r\n$");
  std::string log = Log();
  EXPECT_TRUE(std::regex_match(log, pattern)) << "[" << log << "]";
}

DWORD WINAPI LoggingThread(void* param) {
  volatile LONG* started = static_cast<volatile LONG*>(param);
  for (int i = 0;; ++i) {
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "logging thread line %d end", i);
    *started = 1;
  }
  return 0;
}

// TryEnterCriticalSection is no probe here: a thread killed while it waited
// for the lock leaves the waiter count raised, and a try then fails although
// nobody owns the lock. A real enter must succeed.
DWORD WINAPI EnterLogLock(void*) {
  EnterCriticalSection(LogLock());
  LeaveCriticalSection(LogLock());
  return 0;
}

// Terminating a thread in the middle of its logging must never leave the log
// lock owned by the dead thread or half a line in the file.
TEST_F(WinLogTest, SafeTerminateThreadAgainstALoggingThread) {
  const DWORD waits_ms[] = {0, 1, 2, 3, 5, 7, 11, 13, 17, 23};
  for (DWORD wait_ms : waits_ms) {
    volatile LONG started = 0;
    HANDLE thread = CreateThread(nullptr, 0, LoggingThread, const_cast<LONG*>(&started), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A lock left owned in an earlier round would keep the new thread from its first line.
    for (int i = 0; i < 5000 && !started; ++i) Sleep(1);
    ASSERT_TRUE(started) << "the logging thread never got the log lock (round " << wait_ms << " ms)";
    Sleep(wait_ms);
    EXPECT_NE(SafeTerminateThread(thread, 0), 0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 1234;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);

    // Nobody owns the lock any more: another thread gets it.
    EXPECT_EQ(LogLock()->OwningThread, nullptr) << "after " << wait_ms << " ms";
    HANDLE probe = CreateThread(nullptr, 0, EnterLogLock, nullptr, 0, nullptr);
    if (WaitForSingleObject(probe, 5000) != WAIT_OBJECT_0) {
      TerminateThread(probe, 1);
      ADD_FAILURE() << "log lock left owned after " << wait_ms << " ms";
    }
    CloseHandle(probe);

    // A thread that has already ended is simply passed to the system again.
    SafeTerminateThread(thread, 0);
    CloseHandle(thread);
  }
  EXPECT_GT(LogWrite(LogLock(), LOG_USER | LOG_INFO, "after"), 0);

  std::string log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  std::regex pattern(std::string("^") + kTime + R"( INFO USER (logging thread line \d+ end|after)$)");
  size_t start = 0;
  int lines = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail: [" << log.substr(start) << "]";
    std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, pattern)) << "[" << line << "]";
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, static_cast<int>(std::size(waits_ms)));
}

}  // namespace
