/*
 * Routes the codec's clock, sleep and heap through optional function pointers and falls back to
 * the system calls when a pointer is null. The clock hooks share one context pointer, which is
 * passed to both tick and sleep. The allocator pair is swapped together, so memory must be freed
 * through the same pair that allocated it. The environment and module-path helpers always leave
 * buf terminated, and empty on failure.
 */
#include "zvq_platform.h"

#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace {

ZVQTickFn g_tick = nullptr;
ZVQSleepFn g_sleep = nullptr;
void* g_clock_ctx = nullptr;
ZVQAllocFn g_alloc = nullptr;
ZVQFreeFn g_free = nullptr;

uint32_t SystemTick() {
#ifdef _WIN32
  return GetTickCount();
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds in 32 bits wrap after 2^32 ms (about 49.7 days), as GetTickCount does.
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
#endif
}

void SystemSleep(uint32_t ms) {
#ifdef _WIN32
  Sleep(ms);
#else
  struct timespec ts;
  ts.tv_sec = ms / 1000u;
  ts.tv_nsec = (long)(ms % 1000u) * 1000000L;
  // When interrupted, nanosleep writes the time still left into ts, so the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
#endif
}

}  // namespace

uint32_t ZVQTickCount(void) {
  return g_tick ? g_tick(g_clock_ctx) : SystemTick();
}

void ZVQSleep(uint32_t ms) {
  if (g_sleep)
    g_sleep(g_clock_ctx, ms);
  else
    SystemSleep(ms);
}

void ZVQPlatformSetClock(ZVQTickFn tick, ZVQSleepFn sleep, void* ctx) {
  g_tick = tick;
  g_sleep = sleep;
  g_clock_ctx = ctx;
}

void* ZVQAlloc(size_t size) {
  return g_alloc ? g_alloc(size) : malloc(size);
}

void ZVQFree(void* p) {
  if (!p) return;
  if (g_free)
    g_free(p);
  else
    free(p);
}

void ZVQPlatformSetAllocator(ZVQAllocFn alloc, ZVQFreeFn release) {
  g_alloc = alloc;
  g_free = release;
}

int ZVQGetEnv(const char* name, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  if (!name) return 0;
#ifdef _WIN32
  DWORD n = GetEnvironmentVariableA(name, buf, (DWORD)size);
  // A return of size or more means the buffer was too small, so a value that would be cut is
  // reported as unset.
  if (n == 0 || n >= (DWORD)size) {
    buf[0] = '\0';
    return 0;
  }
  return (int)n;
#else
  const char* v = getenv(name);
  if (!v) return 0;
  size_t n = strlen(v);
  if (n >= (size_t)size) return 0;
  memcpy(buf, v, n + 1);
  return (int)n;
#endif
}

int ZVQModulePath(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(NULL, buf, (DWORD)size);
  if (n == 0 || n >= (DWORD)size) {
    buf[0] = '\0';
    return 0;
  }
  return (int)n;
#else
  // readlink writes no terminator, so one byte is kept free for the terminator added below.
  ssize_t n = readlink("/proc/self/exe", buf, (size_t)size - 1);
  if (n <= 0) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return (int)n;
#endif
}
