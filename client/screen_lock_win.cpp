#include "client/screen_lock.h"

#include <windows.h>

namespace {

// A kernel mutex, not a lighter lock: a capture thread stuck in a read of the
// screen is terminated as a last resort (ScreenCaptureStop), and a mutex
// whose owner ended that way passes to its next waiter (WAIT_ABANDONED)
// rather than stay held for good. Made on first use; null when the system
// could make none, and then nothing is held.
HANDLE ScreenMutex() {
  static const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  return mutex;
}

}  // namespace

void ScreenLockEnter() {
  // WAIT_OBJECT_0 or WAIT_ABANDONED: either way the lock is this thread's.
  if (HANDLE mutex = ScreenMutex()) WaitForSingleObject(mutex, INFINITE);
}

void ScreenLockLeave() {
  if (HANDLE mutex = ScreenMutex()) ReleaseMutex(mutex);
}

bool ScreenSaverActiveQuery(bool* active) {
  BOOL on = FALSE;
  BOOL ok;
  {
    ScreenLockHeld held;
    ok = SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &on, 0);
  }
  if (ok && active) *active = on != FALSE;
  return ok != FALSE;
}
