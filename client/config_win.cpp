// Windows back-end of the configuration helpers: the program path, the
// process environment and the forced end of a thread.
#include <windows.h>

#include <cstring>

#include "client/config.h"
#include "client/log.h"
#include "client/log_platform.h"

static_assert(sizeof(LockObject::storage) >= sizeof(CRITICAL_SECTION), "LockObject too small");

int PlatformModuleFileName(char* area, size_t size) {
  if (size < 2) return 0;
  DWORD limit = static_cast<DWORD>(size - 1);
  DWORD n = GetModuleFileNameA(nullptr, area, limit);
  // n == limit means the path was cut (and on old systems left unterminated).
  if (n == 0 || n >= limit) return 0;
  area[n] = '\0';
  return static_cast<int>(n);
}

int ReadEnvironment(const char* name, char* area, size_t size) {
  if (!area || size == 0) return -1;
  // GetEnvironmentVariable, not getenv: the C runtime keeps its own copy that
  // SetEnvironmentVariable does not update.
  DWORD n = GetEnvironmentVariableA(name, area, static_cast<DWORD>(size));
  if (n == 0) {
    area[0] = '\0';
    return 0;
  }
  if (n >= size) {
    std::memset(area, 0, size);
    return -1;
  }
  return static_cast<int>(n);
}

int SafeTerminateThread(void* thread, unsigned long exit_code) {
  LogLockHandle lock = LogLock();
  if (lock) EnterCriticalSection(lock);
  BOOL result = TerminateThread(static_cast<HANDLE>(thread), exit_code);
  if (lock) LeaveCriticalSection(lock);
  return result;
}

static CRITICAL_SECTION* Section(LockObject* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}

LockObject* LockInit(LockObject* lock) {
  InitializeCriticalSection(Section(lock));
  return lock;
}

void LockEnter(LockObject* lock) {
  EnterCriticalSection(Section(lock));
}

void LockLeave(LockObject* lock) {
  LeaveCriticalSection(Section(lock));
}
