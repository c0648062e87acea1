#include "client/screen_lock.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/log.h"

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

// Each hold of the lock gets a serial, so that a wait can tell whether the
// holder it gave up on still holds it. 0: none.
std::atomic<uint32_t> g_next_hold{0};
std::atomic<uint32_t> g_hold{0};         // the current hold
std::atomic<uint32_t> g_stuck_hold{0};   // the last hold that a wait gave up on
std::atomic<uint32_t> g_logged_hold{0};  // the stuck hold whose lock-free reads were logged

// Reads under way without the lock, and a query under way: each side
// announces itself before it looks at the other (sequentially consistent),
// so at least one of the two sees the other and stands back.
std::atomic<int> g_reads_without{0};
std::atomic<bool> g_query_running{false};

uint32_t NewHold() {
  uint32_t hold = ++g_next_hold;
  if (hold == 0) hold = ++g_next_hold;
  return hold;
}

// Takes the lock within SCREEN_LOCK_WAIT_MS. A hold that an earlier wait
// gave up on is not waited for again while it lasts; a wait that passes
// its bound marks the hold it waited for.
bool Acquire(HANDLE mutex) {
  const uint32_t hold = g_hold.load();
  DWORD r;
  if (hold != 0 && hold == g_stuck_hold.load()) {
    r = WaitForSingleObject(mutex, 0);
    // The stuck holder let go just now and another took the lock: that one
    // is waited for as any.
    if (r == WAIT_TIMEOUT && g_hold.load() != hold) r = WaitForSingleObject(mutex, SCREEN_LOCK_WAIT_MS);
  } else {
    r = WaitForSingleObject(mutex, SCREEN_LOCK_WAIT_MS);
  }
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    g_hold.store(NewHold());
    return true;
  }
  if (r == WAIT_TIMEOUT) g_stuck_hold.store(g_hold.load());
  return false;
}

void Release(HANDLE mutex) {
  g_hold.store(0);
  ReleaseMutex(mutex);
}

}  // namespace

ScreenReadLock::ScreenReadLock() : state_(kHeld) {
  HANDLE mutex = ScreenMutex();
  if (!mutex || Acquire(mutex)) return;
  ++g_reads_without;
  if (!g_query_running.load()) {
    state_ = kWithout;
    const uint32_t stuck = g_stuck_hold.load();
    if (g_logged_hold.exchange(stuck) != stuck)
      LogWrite(LogLock(), LOG_USER | LOG_WARNING,
               "%s-%d: the screen lock is still held after %d ms; the screen is read without it",
               "ScreenReadLock", __LINE__, static_cast<int>(SCREEN_LOCK_WAIT_MS));
    return;
  }
  // The stuck holder let go and a query holds the lock now: its hold is one
  // system call long, so the read waits for it.
  --g_reads_without;
  if (Acquire(mutex)) return;
  state_ = kRefused;
  LogWrite(LogLock(), LOG_USER | LOG_ERROR, "%s-%d: a screen-saver query holds the screen lock; no read",
           "ScreenReadLock", __LINE__);
}

ScreenReadLock::~ScreenReadLock() {
  if (state_ == kHeld) {
    if (HANDLE mutex = ScreenMutex()) Release(mutex);
  } else if (state_ == kWithout) {
    --g_reads_without;
  }
}

ScreenSaverQuery ScreenSaverActiveQuery(bool* active) {
  HANDLE mutex = ScreenMutex();
  if (mutex) {
    if (!Acquire(mutex)) return SCREEN_SAVER_LOCK_BUSY;
    g_query_running.store(true);
    if (g_reads_without.load() != 0) {
      g_query_running.store(false);
      Release(mutex);
      return SCREEN_SAVER_LOCK_BUSY;
    }
  }
  BOOL on = FALSE;
  const BOOL ok = SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &on, 0);
  if (mutex) {
    g_query_running.store(false);
    Release(mutex);
  }
  if (!ok) return SCREEN_SAVER_FAILED;
  if (active) *active = on != FALSE;
  return SCREEN_SAVER_ANSWERED;
}
