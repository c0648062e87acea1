// Windows back-end of the log: the lock is a LockObject (a kernel mutex), the
// error text comes from FormatMessage, the clock from GetLocalTime.
#include <windows.h>

#include <cstdlib>

#include "base/config.h"
#include "base/log.h"
#include "base/log_platform.h"

namespace {
// Made on first use on the UI thread, before any other thread exists.
LockObject* g_log_lock = nullptr;
}  // namespace

LogLockHandle LogLock() {
  if (!g_log_lock) {
    LockObject* lock = static_cast<LockObject*>(std::calloc(1, sizeof(LockObject)));
    if (!lock) return nullptr;
    if (!LockInit(lock)) {
      std::free(lock);
      return nullptr;
    }
    g_log_lock = lock;
  }
  return g_log_lock;
}

void LogLockDelete() {
  if (!g_log_lock) return;
  CloseHandle(static_cast<HANDLE>(g_log_lock->mutex));
  std::free(g_log_lock);
  g_log_lock = nullptr;
}

long PlatformLastError() {
  return static_cast<long>(GetLastError());
}

bool PlatformErrorText(long error, char* area, size_t size) {
  if (size == 0) return false;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), area,
                           static_cast<DWORD>(size), nullptr);
  if (n == 0) {
    area[0] = '\0';
    return false;
  }
  area[n < size ? n : size - 1] = '\0';
  return true;
}

void PlatformLocalTime(LogTime* time) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  time->year = st.wYear;
  time->month = st.wMonth;
  time->day = st.wDay;
  time->hour = st.wHour;
  time->minute = st.wMinute;
  time->second = st.wSecond;
  time->millisecond = st.wMilliseconds;
}

// A null lock (the first LogLock could not make one) leaves the file
// unguarded rather than crashing the caller.
void PlatformLockEnter(LogLockHandle lock) {
  if (lock) LockEnter(lock);
}

void PlatformLockLeave(LogLockHandle lock) {
  if (lock) LockLeave(lock);
}
