// Setting the process environment from a test. The code under test reads it
// through the system (on Windows GetEnvironmentVariable, which the C
// runtime's putenv copy does not feed), so the test writes it the same way.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <system_error>
#else
#include <cstdlib>
#endif

namespace orv_test {

// value null: unset.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

#ifdef _WIN32
// The application log's path: TMP's Orvicast.log, or the old log it is set
// aside as once it passes its size limit.
inline std::string AppLogPath(const char* name = "Orvicast.log") {
  char dir[MAX_PATH] = {};
  GetEnvironmentVariableA("TMP", dir, sizeof dir);
  return std::string(dir) + "\\" + name;
}

// Bytes [from, end) of a file the program may be appending to (empty when
// there is none). Shared for delete too, so that a reader never keeps the
// program from setting its full log aside.
inline std::string ReadFileFrom(const std::string& path, unsigned long long from = 0) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  std::string text;
  if (f == INVALID_HANDLE_VALUE) return text;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  }
  CloseHandle(f);
  return text;
}

inline unsigned long long FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A temporary folder of the test's own for what the code under test writes
// to TMP (the application log among it): made and set as TMP for the
// object's life, then removed with its files and TMP set back, so that the
// prefix's temporary folder keeps nothing of the test and the next test
// makes its folder beside this one, not inside it. The removal does what it
// can: a thread that a test leaves running may still hold a file.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const std::string& name) {
    char dir[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("TMP", dir, sizeof dir);
    had_tmp_ = n > 0 && n < sizeof dir;
    if (had_tmp_) previous_ = dir;
    GetTempPathA(sizeof dir, dir);
    path_ = std::string(dir) + name + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", path_.c_str());
  }
  ~PrivateTempFolder() {
    SetEnvironmentVariableA("TMP", had_tmp_ ? previous_.c_str() : nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_tmp_ = false;
};

// The application log as it stands, read while the program may still
// append to it; empty when there is none.
inline std::string AppLogText() {
  return ReadFileFrom(AppLogPath());
}

// Waits on the application log for a line written after the watch began,
// the sign that some work of the program has ended. Each look reads only
// what was appended since the last one, so polling a log of megabytes (a
// port walk writes a line a port) costs little and does not slow the
// program down. A log that grew past its limit was set aside as the old
// log and started afresh: the rest of the old one is read first.
class AppLogWatch {
 public:
  AppLogWatch() : offset_(FileSizeOf(AppLogPath())) {}

  // True once text has appeared in what was written since the watch began.
  bool Saw(const std::string& text) {
    if (FileSizeOf(AppLogPath()) < offset_) {
      written_ += ReadFileFrom(AppLogPath("Orvicast.old.log"), offset_);
      offset_ = 0;
    }
    std::string more = ReadFileFrom(AppLogPath(), offset_);
    offset_ += more.size();
    written_ += more;
    return written_.find(text) != std::string::npos;
  }

 private:
  unsigned long long offset_;
  std::string written_;  // what was written since the watch began
};

// Says so when a wait that succeeded took more than half its bound (of 2 s
// or more), with the caller's line: a slow machine shows where its margin
// went.
inline void NoteSlowWait(int line, unsigned long took_ms, unsigned long bound_ms) {
  if (bound_ms < 2000 || took_ms * 2 <= bound_ms) return;
  std::printf("     slow: the wait at line %d took %lu ms of its %lu\n", line, took_ms, bound_ms);
  std::fflush(stdout);
}
#endif

}  // namespace orv_test
