// Native back-end of the log, so that portable modules which log link and
// run in the native build: a recursive mutex (re-entrant like a critical
// section), errno with strerror, the C library's local time.
#ifndef _WIN32

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/log_platform.h"

struct OrvLogMutex {
  pthread_mutex_t mutex;
};

namespace {
OrvLogMutex* g_log_lock = nullptr;
}  // namespace

LogLockHandle LogLock() {
  if (!g_log_lock) {
    OrvLogMutex* lock = static_cast<OrvLogMutex*>(std::calloc(1, sizeof(OrvLogMutex)));
    if (!lock) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    g_log_lock = lock;
  }
  return g_log_lock;
}

void LogLockDelete() {
  if (!g_log_lock) return;
  pthread_mutex_destroy(&g_log_lock->mutex);
  std::free(g_log_lock);
  g_log_lock = nullptr;
}

long PlatformLastError() {
  return errno;
}

bool PlatformErrorText(long error, char* area, size_t size) {
  if (size == 0) return false;
  char text[256];
  // The GNU strerror_r: thread-safe, returns the text (maybe not in text).
  const char* s = strerror_r(static_cast<int>(error), text, sizeof text);
  std::snprintf(area, size, "%s", s);
  return area[0] != '\0';
}

void PlatformLocalTime(LogTime* time) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  time->year = static_cast<unsigned>(tm.tm_year + 1900);
  time->month = static_cast<unsigned>(tm.tm_mon + 1);
  time->day = static_cast<unsigned>(tm.tm_mday);
  time->hour = static_cast<unsigned>(tm.tm_hour);
  time->minute = static_cast<unsigned>(tm.tm_min);
  time->second = static_cast<unsigned>(tm.tm_sec);
  time->millisecond = static_cast<unsigned>(ts.tv_nsec / 1000000);
}

void PlatformLockEnter(LogLockHandle lock) {
  if (lock) pthread_mutex_lock(&lock->mutex);
}

void PlatformLockLeave(LogLockHandle lock) {
  if (lock) pthread_mutex_unlock(&lock->mutex);
}

#endif  // !_WIN32
