// Windows back-end of the configuration helpers: the program path, the
// process environment and the forced end of a thread.
#include <windows.h>

#include <cstring>

#include "base/config.h"
#include "base/log.h"
#include "base/log_platform.h"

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
  PlatformLockEnter(lock);
  BOOL result = TerminateThread(static_cast<HANDLE>(thread), exit_code);
  PlatformLockLeave(lock);
  return result;
}

LockObject* LockInit(LockObject* lock) {
  lock->mutex = CreateMutexW(nullptr, FALSE, nullptr);
  return lock->mutex ? lock : nullptr;
}

void LockEnter(LockObject* lock) {
  // WAIT_ABANDONED: the owner ended without leaving (a plain TerminateThread;
  // SafeTerminateThread never ends the log lock's owner). The mutex is ours
  // all the same, and the caller goes on.
  WaitForSingleObject(static_cast<HANDLE>(lock->mutex), INFINITE);
}

void LockLeave(LockObject* lock) {
  ReleaseMutex(static_cast<HANDLE>(lock->mutex));
}
