#include "base/thread_join.h"

#include "base/config.h"
#include "base/log.h"

namespace {
ThreadTerminateFn g_terminate = nullptr;
}  // namespace

bool JoinThreadPumping(HANDLE thread, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, ms - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_OBJECT_0 + 1) {
      // Peeking dispatches the sent messages; nothing is removed.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    if (r == WAIT_FAILED) return WaitForSingleObject(thread, ms - spent) == WAIT_OBJECT_0;
  }
}

void SleepPumping(DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return;
    DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    } else if (r == WAIT_FAILED) {
      Sleep(ms - spent < 10 ? ms - spent : 10);
    }
  }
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
