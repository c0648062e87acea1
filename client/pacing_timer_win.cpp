#include "client/pacing_timer.h"

#include "base/log.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

PacingTimerCreateFn g_create = nullptr;

// A timer that never fires must not keep the send thread: a wait ends at
// most this much after its time even then.
const DWORD kTimerSlackMs = 1000;

}  // namespace

void PacingTimerSetCreateForTests(PacingTimerCreateFn create) {
  g_create = create;
}

void PacingTimerOpen(PacingTimer* pacing) {
  PacingTimerCreateFn create = g_create ? g_create : CreateWaitableTimerExW;
  pacing->timer =
      create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, SYNCHRONIZE | TIMER_MODIFY_STATE);
  if (pacing->timer) {
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: pacing with a high-resolution timer", "PacingTimerOpen",
             __LINE__);
    return;
  }
  const DWORD error = GetLastError();
  // ERROR_INVALID_PARAMETER: a system without high-resolution timers.
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: no high-resolution timer (%lu), pacing with timed waits",
           "PacingTimerOpen", __LINE__, static_cast<unsigned long>(error));
}

bool PacingTimerWait(PacingTimer* pacing, HANDLE wake, DWORD ms) {
  if (pacing->timer) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns
    if (SetWaitableTimer(pacing->timer, &due, 0, nullptr, nullptr, FALSE)) {
      HANDLE both[2] = {wake, pacing->timer};
      return WaitForMultipleObjects(2, both, FALSE, ms + kTimerSlackMs) == WAIT_OBJECT_0;
    }
  }
  return WaitForSingleObject(wake, ms) == WAIT_OBJECT_0;
}

void PacingTimerClose(PacingTimer* pacing) {
  if (pacing->timer) CloseHandle(pacing->timer);
  pacing->timer = nullptr;
}
