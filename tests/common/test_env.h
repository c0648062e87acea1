// Setting the process environment from a test. The code under test reads it
// through the system (on Windows GetEnvironmentVariable, which the C
// runtime's putenv copy does not feed), so the test writes it the same way.
#pragma once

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

}  // namespace orv_test
