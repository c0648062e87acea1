/*
 * The codec's only platform needs: a lock, a millisecond tick, a sleep, the
 * module path and the heap. Tests replace the clock (and the allocator) so
 * that stream scripts and failure paths run without waiting or luck.
 */
#ifndef ORV_CODEC_ZVQ_PLATFORM_H
#define ORV_CODEC_ZVQ_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

class ZVQLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

typedef uint32_t (*ZVQTickFn)(void* ctx);
typedef void (*ZVQSleepFn)(void* ctx, uint32_t ms);
typedef void* (*ZVQAllocFn)(size_t size);
typedef void (*ZVQFreeFn)(void* p);

/* Millisecond tick count (GetTickCount on Windows, a monotonic clock elsewhere). */
uint32_t ZVQTickCount(void);
void ZVQSleep(uint32_t ms);
/* Null functions restore the system clock. Not thread-safe: set it before use. */
void ZVQPlatformSetClock(ZVQTickFn tick, ZVQSleepFn sleep, void* ctx);

/* Heap of the codec's handle, maps and work buffers; ZVQFree(NULL) is a no-op. */
void* ZVQAlloc(size_t size);
void ZVQFree(void* p);
/* Null functions restore malloc/free. Set it while no handle exists. */
void ZVQPlatformSetAllocator(ZVQAllocFn alloc, ZVQFreeFn release);

/* Value of environment variable `name` into buf (size chars, terminator
 * included); returns its length, 0 when unset, empty or too long. Reads the
 * process environment itself: on Windows the system's copy, which
 * SetEnvironmentVariable changes and the C runtime's getenv does not see. */
int ZVQGetEnv(const char* name, char* buf, int size);

/* Full path of the running executable into buf (size chars, terminator
 * included); returns its length, 0 when the system gives none. */
int ZVQModulePath(char* buf, int size);

#endif
