#include "client/screen_lock.h"

#include <windows.h>

namespace {
// Static initialisation: the lock exists before any thread of the program.
SRWLOCK g_screen_lock = SRWLOCK_INIT;
}  // namespace

void ScreenLockEnter() {
  AcquireSRWLockExclusive(&g_screen_lock);
}

void ScreenLockLeave() {
  ReleaseSRWLockExclusive(&g_screen_lock);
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
