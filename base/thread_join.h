// Joining a worker thread from a thread that owns windows.
//
// A worker may stand inside SendMessage to a window of the very thread that
// waits for it (the main window stops discovery, the latency probe and the
// session from its UI thread), so the wait answers messages sent to this
// thread's windows; posted messages stay queued.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

// True when the thread ended within ms milliseconds. The handle stays open.
bool JoinThreadPumping(HANDLE thread, DWORD ms);
#endif
