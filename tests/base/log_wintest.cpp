// The Windows side of the log: the last error and its system text on SYSTEM
// ERROR lines, and SafeTerminateThread against a thread that is logging.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "test_env.h"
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

// The tests' watch on the log (the sign a Windows test waits for) reads on
// across the set-aside: the lines the full log took with it since the last
// look are found in the old log, and the new log is read from its start.
// The watch never keeps the program from setting its log aside.
TEST_F(WinLogTest, WatchFindsLinesOnBothSidesOfTheSetAside) {
  orv_test::AppLogWatch watch;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "first line");
  EXPECT_TRUE(watch.Saw("first line"));
  EXPECT_FALSE(watch.Saw("filler 5 "));
  const std::string old_path = dir_ + "/Orvicast.old.log";
  const std::string pad(1800, 'x');
  int n = 0;
  while (!std::filesystem::exists(old_path) && n < 10000) {
    ++n;
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "filler %d %s", n, pad.c_str());
    if (n % 500 == 0) {
      EXPECT_FALSE(watch.Saw("after the set-aside"));
    }
  }
  ASSERT_TRUE(std::filesystem::exists(old_path)) << "the log was never set aside";
  ASSERT_GT(n % 500, 1) << "the set-aside came right after a look; the old log's end is read by it";
  // The line that took the file past its limit is the old log's last.
  const std::string last_of_old = "filler " + std::to_string(n) + " ";
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "after the set-aside");
  EXPECT_TRUE(watch.Saw(last_of_old));
  EXPECT_TRUE(watch.Saw("after the set-aside"));
  EXPECT_TRUE(watch.Saw("filler 5 "));
  EXPECT_NE(std::string::npos, ReadAll(old_path).find(last_of_old)) << "the log was emptied, not set aside";
}

// A thread that logs one kind of line for ever, as the session and network
// threads do until they are ended from outside.
struct Logger {
  int level;
  volatile LONG started;
};

DWORD WINAPI LoggingThread(void* param) {
  Logger* logger = static_cast<Logger*>(param);
  for (int i = 0;; ++i) {
    SetLastError(ERROR_ACCESS_DENIED);
    LogWrite(LogLock(), logger->level, "logging thread line %d end", i);
    logger->started = 1;
  }
  return 0;
}

// The state another thread finds the log lock in: WAIT_OBJECT_0 when it is
// free at once, WAIT_ABANDONED when a dead thread owned it, WAIT_TIMEOUT when
// it is held (or a waiter that died left it looking held).
DWORD WINAPI TryLogLock(void*) {
  HANDLE mutex = static_cast<HANDLE>(LogLock()->mutex);
  DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  return result;
}

DWORD WINAPI WriteOneLine(void*) {
  return static_cast<DWORD>(LogWrite(LogLock(), LOG_USER | LOG_INFO, "probe line"));
}

// Runs fn on a thread of its own; false when it does not end within 5 s (a
// lock left held for ever), with the thread ended.
bool RunOnThread(LPTHREAD_START_ROUTINE fn, DWORD* result) {
  HANDLE thread = CreateThread(nullptr, 0, fn, nullptr, 0, nullptr);
  if (!thread) return false;
  bool ended = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
  if (ended) {
    GetExitCodeThread(thread, result);
  } else {
    TerminateThread(thread, 1);
  }
  CloseHandle(thread);
  return ended;
}

// Terminating a thread in the middle of its logging must never leave the log
// lock owned by the dead thread, a lock of the system held (which would stop
// every later line), or half a line in the file. Where the thread stops
// depends on what it logs: plain lines spend their time in the file and
// waiting for the lock, filtered lines in the environment read, SYSTEM ERROR
// lines also in the system's error text.
TEST_F(WinLogTest, SafeTerminateThreadAgainstALoggingThread) {
  struct Victim {
    const char* name;
    int level;
    const char* line;  // what its lines look like after the time; null: it writes none
  };
  const Victim victims[] = {
      {"plain lines", LOG_USER | LOG_INFO, R"( INFO USER logging thread line \d+ end)"},
      {"filtered lines", LOG_USER | LOG_DEBUG, nullptr},
      {"system error lines", LOG_SYSTEM | LOG_ERROR,
       R"( ERROR SYSTEM logging thread line \d+ end error=5, .*)"},
  };
  const DWORD waits_ms[] = {0, 1, 2, 3, 5, 7, 11, 13, 17, 23};
  for (const Victim& victim : victims) {
    SCOPED_TRACE(victim.name);
    LogReset(LogLock());
    for (DWORD wait_ms : waits_ms) {
      Logger logger{victim.level, 0};
      HANDLE thread = CreateThread(nullptr, 0, LoggingThread, &logger, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      // A lock left owned in an earlier round would keep the new thread from its first line.
      for (int i = 0; i < 5000 && !logger.started; ++i) Sleep(1);
      ASSERT_TRUE(logger.started) << "the logging thread never got the log lock (round " << wait_ms << " ms)";
      Sleep(wait_ms);
      EXPECT_NE(SafeTerminateThread(thread, 0), 0);
      ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
      DWORD code = 1234;
      EXPECT_TRUE(GetExitCodeThread(thread, &code));
      EXPECT_EQ(code, 0u);

      // Nobody owns the lock any more, and the dead thread left no trace in
      // it: another thread gets it at once.
      DWORD state = 1234;
      ASSERT_TRUE(RunOnThread(TryLogLock, &state)) << "no thread starts any more after " << wait_ms << " ms";
      EXPECT_EQ(state, WAIT_OBJECT_0) << "log lock left owned after " << wait_ms << " ms";
      // And the whole of a line (environment, clock, error text, file) still works.
      DWORD written = 0;
      ASSERT_TRUE(RunOnThread(WriteOneLine, &written)) << "log left unusable after " << wait_ms << " ms";
      EXPECT_GT(static_cast<int>(written), 0);

      // A thread that has already ended is simply passed to the system again.
      SafeTerminateThread(thread, 0);
      CloseHandle(thread);
    }
    EXPECT_GT(LogWrite(LogLock(), LOG_USER | LOG_INFO, "after"), 0);

    std::string log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    std::string own = victim.line ? std::string(victim.line) + "|" : "";
    std::regex pattern(std::string("^") + kTime + "(" + own + R"( INFO USER probe line| INFO USER after)$)");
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
}

// The lock object itself, whichever way a thread holding on to it ends.
struct LockUser {
  LockObject* lock;
  HANDLE waiting;  // set just before the thread asks for the lock
};

DWORD WINAPI EnterAndStay(void* param) {
  LockUser* user = static_cast<LockUser*>(param);
  SetEvent(user->waiting);
  LockEnter(user->lock);
  Sleep(INFINITE);
  return 0;
}

struct TryResult {
  LockObject* lock;
  DWORD state;
};

DWORD WINAPI TryLock(void* param) {
  TryResult* r = static_cast<TryResult*>(param);
  r->state = WaitForSingleObject(static_cast<HANDLE>(r->lock->mutex), 0);
  if (r->state == WAIT_OBJECT_0 || r->state == WAIT_ABANDONED)
    ReleaseMutex(static_cast<HANDLE>(r->lock->mutex));
  return 0;
}

DWORD WINAPI EnterLeave(void* param) {
  LockObject* lock = static_cast<LockObject*>(param);
  LockEnter(lock);
  LockLeave(lock);
  return 0;
}

TEST(LockObjectTest, ThreadEndedWhileWaitingOrOwningLeavesTheLockUsable) {
  struct Case {
    const char* name;
    bool held_by_us;  // true: the thread dies waiting for us; false: it dies owning the lock
    DWORD state_after;
  };
  const Case cases[] = {
      {"ended while waiting", true, WAIT_OBJECT_0},
      {"ended while owning", false, WAIT_ABANDONED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockObject lock;
    ASSERT_EQ(LockInit(&lock), &lock);
    LockUser user{&lock, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (c.held_by_us) LockEnter(&lock);
    HANDLE thread = CreateThread(nullptr, 0, EnterAndStay, &user, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(user.waiting, 5000), WAIT_OBJECT_0);
    Sleep(50);  // into its wait, or past it to its Sleep
    ASSERT_TRUE(TerminateThread(thread, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    if (c.held_by_us) LockLeave(&lock);

    // Another thread finds it free at once (abandoned after a dead owner).
    TryResult r{&lock, 1234};
    HANDLE probe = CreateThread(nullptr, 0, TryLock, &r, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(probe, 5000), WAIT_OBJECT_0);
    CloseHandle(probe);
    EXPECT_EQ(r.state, c.state_after);
    // After that a plain enter and leave works from any thread.
    HANDLE next = CreateThread(nullptr, 0, EnterLeave, &lock, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(next, 5000), WAIT_OBJECT_0) << "lock left held";
    TerminateThread(next, 1);
    CloseHandle(next);
    LockEnter(&lock);
    LockLeave(&lock);

    CloseHandle(user.waiting);
    CloseHandle(static_cast<HANDLE>(lock.mutex));
  }
}

}  // namespace
