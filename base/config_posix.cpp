// Native back-end of the configuration helpers (the Windows build has
// config_win.cpp instead).
#ifndef _WIN32

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/log_platform.h"

// readlink neither terminates nor reports a cut, so a result that fills all size - 1 bytes counts
// as cut: with size 1024, at most 1022 characters are kept.
int PlatformModuleFileName(char* area, size_t size) {
  if (size < 2) return 0;
  ssize_t n = readlink("/proc/self/exe", area, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) return 0;
  area[n] = '\0';
  return static_cast<int>(n);
}

int ReadEnvironment(const char* name, char* area, size_t size) {
  if (!area || size == 0) return -1;
  const char* v = std::getenv(name);
  size_t n = v ? std::strlen(v) : 0;
  if (n == 0) {
    area[0] = '\0';
    return 0;
  }
  // The terminator needs one more byte, so a value of size characters or more does not fit.
  if (n >= size) {
    std::memset(area, 0, size);
    return -1;
  }
  std::memcpy(area, v, n + 1);
  return static_cast<int>(n);
}

#endif  // !_WIN32
