/*
 * Gives the codec's worker Win32-style events and threads on every platform. On Windows each call
 * maps straight onto a kernel object. Elsewhere an event is a mutex, a condition variable and a
 * flag, and a thread is a ThreadRecord shared by the running std::thread and the void* handle
 * returned to the caller. That record starts with two references: the thread drops one when its
 * function returns, and ZVQThreadClose drops the other. After ZVQThreadClose the handle must not
 * be passed to any call again.
 */
#include "zvq_thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#endif

#ifdef _WIN32

struct ZVQEvent {
  HANDLE handle;
};

ZVQEvent* ZVQEventCreate(int signalled) {
  ZVQEvent* e = static_cast<ZVQEvent*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ZVQEvent)));
  if (!e) return nullptr;
  // Passing FALSE for manual reset makes an auto-reset event: one finished wait takes the signal,
  // as the non-Windows version does.
  e->handle = CreateEventA(NULL, FALSE, signalled ? TRUE : FALSE, NULL);
  if (!e->handle) {
    HeapFree(GetProcessHeap(), 0, e);
    return nullptr;
  }
  return e;
}

void ZVQEventSet(ZVQEvent* e) {
  if (e) SetEvent(e->handle);
}

int ZVQEventWait(ZVQEvent* e) {
  if (!e) return ZVQ_WAIT_FAILED;
  switch (WaitForSingleObject(e->handle, INFINITE)) {
    case WAIT_OBJECT_0:
      return ZVQ_WAIT_OK;
    case WAIT_ABANDONED:
      return ZVQ_WAIT_ABANDONED;
    default:
      return ZVQ_WAIT_FAILED;
  }
}

void ZVQEventClose(ZVQEvent* e) {
  if (!e) return;
  CloseHandle(e->handle);
  HeapFree(GetProcessHeap(), 0, e);
}

void* ZVQThreadCreate(ZVQThreadFn fn, uint32_t flags, void* param, uint32_t stack_size) {
  if (!fn) return nullptr;
  // flags and stack_size go to CreateThread unchanged, so stack_size 0 takes the default and the
  // thread HANDLE itself serves as the opaque handle.
  HANDLE t = CreateThread(NULL, stack_size, fn, param, flags, NULL);
  return t;
}

int ZVQThreadWait(void* thread, uint32_t* exit_code, uint32_t ms) {
  if (!thread) return ZVQ_WAIT_FAILED;
  // ZVQ_WAIT_INFINITE has the same value as INFINITE, so ms passes through unchanged.
  DWORD r = WaitForSingleObject(static_cast<HANDLE>(thread), ms);
  if (r == WAIT_TIMEOUT) return ZVQ_WAIT_TIMEOUT;
  if (r == WAIT_ABANDONED) return ZVQ_WAIT_ABANDONED;
  if (r != WAIT_OBJECT_0) return ZVQ_WAIT_FAILED;
  if (exit_code) {
    DWORD code = 0;
    // The exit code is read only after the wait succeeded, so it is the thread's final code.
    if (!GetExitCodeThread(static_cast<HANDLE>(thread), &code)) return ZVQ_WAIT_FAILED;
    *exit_code = code;
  }
  return ZVQ_WAIT_OK;
}

int ZVQThreadTerminate(void* thread) {
  if (!thread) return -1;
  return TerminateThread(static_cast<HANDLE>(thread), 0) ? 0 : -1;
}

int ZVQThreadCanTerminate(void) {
  return 1;
}

int ZVQThreadClose(void* thread) {
  if (!thread) return -1;
  return CloseHandle(static_cast<HANDLE>(thread)) ? 0 : -1;
}

void ZVQThreadSleep(uint32_t ms) {
  Sleep(ms);
}

#else

struct ZVQEvent {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled;
};

ZVQEvent* ZVQEventCreate(int signalled) {
  ZVQEvent* e = new (std::nothrow) ZVQEvent();
  if (e) e->signalled = signalled != 0;
  return e;
}

void ZVQEventSet(ZVQEvent* e) {
  if (!e) return;
  {
    std::lock_guard<std::mutex> guard(e->mutex);
    e->signalled = true;
  }
  e->cv.notify_one();
}

int ZVQEventWait(ZVQEvent* e) {
  if (!e) return ZVQ_WAIT_FAILED;
  std::unique_lock<std::mutex> guard(e->mutex);
  // The predicate covers spurious wake-ups and also a Set that came before this wait began.
  e->cv.wait(guard, [e] { return e->signalled; });
  e->signalled = false;  // auto-reset: one waiter takes the signal
  return ZVQ_WAIT_OK;
}

void ZVQEventClose(ZVQEvent* e) {
  delete e;
}

namespace {

// Shared by the thread and its handle; whichever lets go last frees it, so a
// handle may be closed while the thread still runs, as a Win32 handle may.
struct ThreadRecord {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  uint32_t exit_code = 0;
  // One reference belongs to the running thread and one to the caller's handle.
  std::atomic<int> refs{2};
  std::thread thread;
};

void Release(ThreadRecord* t) {
  // fetch_sub returns the count before the decrement, so 1 means this call let go last and must
  // free the record.
  if (t->refs.fetch_sub(1) == 1) delete t;
}

}  // namespace

void* ZVQThreadCreate(ZVQThreadFn fn, uint32_t flags, void* param, uint32_t stack_size) {
  (void)stack_size;  // std::thread takes the system's stack size
  // Only flags 0 is accepted, so a request such as starting suspended fails instead of being
  // ignored.
  if (!fn || flags != 0) return nullptr;
  ThreadRecord* t = new (std::nothrow) ThreadRecord();
  if (!t) return nullptr;
  try {
    t->thread = std::thread([t, fn, param] {
      uint32_t code = (uint32_t)fn(param);
      {
        std::lock_guard<std::mutex> guard(t->mutex);
        t->done = true;
        t->exit_code = code;
      }
      t->cv.notify_all();
      // This is the lambda's last use of t, because the record may already be freed once its
      // reference is dropped.
      Release(t);
    });
  } catch (const std::system_error&) {
    // No thread was started, so both references belong to this function and the record is deleted
    // directly.
    delete t;
    return nullptr;
  }
  return t;
}

int ZVQThreadWait(void* thread, uint32_t* exit_code, uint32_t ms) {
  if (!thread) return ZVQ_WAIT_FAILED;
  ThreadRecord* t = static_cast<ThreadRecord*>(thread);
  std::unique_lock<std::mutex> guard(t->mutex);
  if (ms == ZVQ_WAIT_INFINITE) {
    t->cv.wait(guard, [t] { return t->done; });
  } else if (!t->cv.wait_for(guard, std::chrono::milliseconds(ms), [t] { return t->done; })) {
    return ZVQ_WAIT_TIMEOUT;
  }
  if (exit_code) *exit_code = t->exit_code;
  return ZVQ_WAIT_OK;
}

int ZVQThreadTerminate(void* thread) {
  (void)thread;
  return -1;
}

int ZVQThreadCanTerminate(void) {
  return 0;
}

int ZVQThreadClose(void* thread) {
  if (!thread) return -1;
  ThreadRecord* t = static_cast<ThreadRecord*>(thread);
  bool done;
  {
    std::lock_guard<std::mutex> guard(t->mutex);
    done = t->done;
  }
  // An ended thread is joined so nothing of it outlives the handle.
  if (done)
    t->thread.join();
  else
    t->thread.detach();
  // When the thread still runs after being detached, its own Release frees the record once it
  // finishes.
  Release(t);
  return 0;
}

void ZVQThreadSleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#endif
