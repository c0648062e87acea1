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
// other thread. A thread terminated while it holds the lock (a capture
// stuck in the system, ended as a last resort) hands it on to the next.
//
// Windows only.
#pragma once

#ifdef _WIN32

void ScreenLockEnter();
void ScreenLockLeave();

// Holds the screen lock for its scope.
class ScreenLockHeld {
 public:
  ScreenLockHeld() { ScreenLockEnter(); }
  ~ScreenLockHeld() { ScreenLockLeave(); }
  ScreenLockHeld(const ScreenLockHeld&) = delete;
  ScreenLockHeld& operator=(const ScreenLockHeld&) = delete;
};

// SystemParametersInfo(SPI_GETSCREENSAVEACTIVE) under the screen lock: true
// when the call succeeded, with the state in *active.
bool ScreenSaverActiveQuery(bool* active);

#endif
