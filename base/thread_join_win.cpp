#include "base/thread_join.h"

#include "base/config.h"
#include "base/log.h"

namespace {
ThreadTerminateFn g_terminate = nullptr;
}  // namespace

namespace {

// Waits up to ms for the handle (none: the time alone), answering sent
// messages. True when the handle was signalled.
bool WaitPumping(HANDLE handle, DWORD ms) {
  const DWORD count = handle ? 1 : 0;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return handle && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    DWORD r = MsgWaitForMultipleObjects(count, &handle, FALSE, ms - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0 && handle) return true;
    if (r == WAIT_OBJECT_0 + count) {
      // Peeking dispatches the sent messages; nothing is removed.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    if (r == WAIT_FAILED) {
      if (handle) return WaitForSingleObject(handle, ms - spent) == WAIT_OBJECT_0;
      Sleep(ms - spent);
      return false;
    }
  }
}

}  // namespace

bool JoinThreadPumping(HANDLE thread, DWORD ms) {
  return WaitPumping(thread, ms);
}

void SleepPumping(DWORD ms) {
  WaitPumping(nullptr, ms);
}

void SetThreadTerminateForTests(ThreadTerminateFn terminate) {
  g_terminate = terminate;
}

bool TerminateThreadAndWait(HANDLE thread, DWORD ms) {
  if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
  if (g_terminate)
    g_terminate(thread, 0);
  else
    SafeTerminateThread(thread, 0);
  // Even a failed termination is waited for: the thread may be leaving.
  return JoinThreadPumping(thread, ms);
}

ThreadEnd EndThreadBounded(HANDLE thread, DWORD join_ms, const char* who) {
  if (JoinThreadPumping(thread, join_ms)) return THREAD_LEFT;
  if (TerminateThreadAndWait(thread, kThreadTerminateWaitMs)) return THREAD_TERMINATED;
  LogWrite(LogLock(), LOG_USER | LOG_WARNING,
           "%s-%d: thread %lu still runs after its termination, its data are kept", who, __LINE__,
           static_cast<unsigned long>(GetThreadId(thread)));
  return THREAD_STILL_RUNNING;
}
