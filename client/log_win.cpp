// Windows back-end of the log: the lock is a critical section, the error
// text comes from FormatMessage, the clock from GetLocalTime.
#include <windows.h>

#include <cstdlib>

#include "client/log.h"
#include "client/log_platform.h"

namespace {
// Made on first use on the UI thread, before any other thread exists.
CRITICAL_SECTION* g_log_lock = nullptr;
}  // namespace

LogLockHandle LogLock() {
  if (!g_log_lock) {
    CRITICAL_SECTION* lock = static_cast<CRITICAL_SECTION*>(std::calloc(1, sizeof(CRITICAL_SECTION)));
    if (!lock) return nullptr;
    InitializeCriticalSection(lock);
    g_log_lock = lock;
  }
  return g_log_lock;
}

void LogLockDelete() {
  if (!g_log_lock) return;
  DeleteCriticalSection(g_log_lock);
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

// A null lock (allocation failed at the first LogLock) leaves the file
// unguarded rather than crashing the caller.
void PlatformLockEnter(LogLockHandle lock) {
  if (lock) EnterCriticalSection(lock);
}

void PlatformLockLeave(LogLockHandle lock) {
  if (lock) LeaveCriticalSection(lock);
}
