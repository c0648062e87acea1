// The timed waits of the send thread's pacing, each cut short when the
// session's wake event is set.
//
// Windows 11 stops honouring timeBeginPeriod for a process whose windows
// are all hidden or minimised (this program streams from the tray); its
// timed waits then end on the default timer's 15.6 ms steps. A
// high-resolution waitable timer keeps its precision there. Systems without
// one (before Windows 10 1803) refuse the flag with ERROR_INVALID_PARAMETER
// and keep the plain timed wait, which timeBeginPeriod still makes fine.
//
// Life cycle: PacingTimerOpen on the send thread, PacingTimerWait per timed
// wait, PacingTimerClose as it leaves. Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

struct PacingTimer {
  HANDLE timer = nullptr;  // the high-resolution timer; null: plain timed waits
};

// Makes the high-resolution timer where the system has one, else leaves the
// timer null. Logs the choice.
void PacingTimerOpen(PacingTimer* pacing);

// Waits ms milliseconds, or until wake is set: true when wake ended it.
bool PacingTimerWait(PacingTimer* pacing, HANDLE wake, DWORD ms);

void PacingTimerClose(PacingTimer* pacing);

// Test seam: the function that makes the timer (CreateWaitableTimerExW's
// form); null restores CreateWaitableTimerExW.
typedef HANDLE(WINAPI* PacingTimerCreateFn)(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags,
                                            DWORD access);
void PacingTimerSetCreateForTests(PacingTimerCreateFn create);
#endif
