// The screen lock: the process's reads of the screen through GDI and its
// queries of the screen saver's state never run at once.
//
// Why: under Wine, both are round trips to the X server on the one display
// connection that the process draws with. A BitBlt from the screen makes
// its round trip with the connection locked; the screen-saver query
// (SPI_GETSCREENSAVEACTIVE) makes one without. With the X library of
// Debian 12 (libX11 1.8.4) the two deadlock as soon as the query has to
// hand one of the X errors that Wine ignores as a matter of course (every
// repaint of a child window makes some) to the error handler: it waits for
// the capture's lock first, while the capture waits for the query to take
// its reply. Both then hang for good, and with them every thread that
// draws (backtraces of a stuck mirroring session: the capture thread in
// XGetImage, the window thread in _XError under XGetScreenSaver). On
// Windows the lock is never contended for more than one capture.
//
// A GDI capture holds the lock while it reads the screen
// (client/capture_gdi_win.cpp); every query of the screen saver's state
// goes through ScreenSaverActiveQuery. The lock is taken by no code that
// holds another lock of the program, and the code under it waits for no
// other thread.
//
// No wait for it is unbounded: a capture can stick inside the system while
// it holds the lock (a display driver reset, a desktop switch), and a
// capture thread whose forced end does not take keeps it for as long as it
// lives. The waits therefore end at SCREEN_LOCK_WAIT_MS, far longer than
// one capture takes and short enough that the window never looks stuck:
// - a query whose wait passes it makes no query (the caller leaves the
//   screen saver as it is);
// - a read whose wait passes it reads without the lock, so that a later
//   session still sends pictures behind a stuck capture; a hold that one
//   wait gave up on is not waited for again by anyone, and a query never
//   runs while such a read does (a query refuses, a read waits for a
//   running query).
// So a query and a read never run at once, however long a holder keeps the
// lock. A thread terminated while it holds the lock hands it on to the next.
//
// Windows only.
#pragma once

#ifdef _WIN32

// How long a read of the screen or a screen-saver query waits for the lock.
enum { SCREEN_LOCK_WAIT_MS = 1000 };

// A read of the screen, for its scope: under the lock, or without it where
// the lock's holder kept it past SCREEN_LOCK_WAIT_MS (logged once for that
// holder). The read is to be made only when may_read(); it is refused only
// when a screen-saver query holds the lock past the bound, which a query
// never does unless it hangs.
class ScreenReadLock {
 public:
  ScreenReadLock();
  ~ScreenReadLock();
  ScreenReadLock(const ScreenReadLock&) = delete;
  ScreenReadLock& operator=(const ScreenReadLock&) = delete;

  bool may_read() const { return state_ != kRefused; }
  bool held() const { return state_ == kHeld; }

 private:
  enum State { kHeld, kWithout, kRefused };
  State state_;
};

enum ScreenSaverQuery {
  SCREEN_SAVER_ANSWERED,   // *active holds the state
  SCREEN_SAVER_FAILED,     // SystemParametersInfo failed
  SCREEN_SAVER_LOCK_BUSY,  // no query made: the lock stayed busy past its bound, or a read ran without it
};

// SystemParametersInfo(SPI_GETSCREENSAVEACTIVE) under the screen lock.
ScreenSaverQuery ScreenSaverActiveQuery(bool* active);

#endif
