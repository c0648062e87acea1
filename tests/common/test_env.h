// Setting the process environment from a test. The code under test reads it
// through the system (on Windows GetEnvironmentVariable, which the C
// runtime's putenv copy does not feed), so the test writes it the same way.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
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
// The application log as it stands (TMP's Orvicast.log), read while the
// program may still append to it; empty when there is none.
inline std::string AppLogText() {
  char dir[MAX_PATH];
  GetEnvironmentVariableA("TMP", dir, sizeof dir);
  HANDLE f = CreateFileA((std::string(dir) + "\\Orvicast.log").c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string text;
  if (f == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(f);
  return text;
}
#endif

}  // namespace orv_test
