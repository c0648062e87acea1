// Joining a worker thread from a thread that owns windows, and ending one by
// force when it does not leave.
//
// A worker may stand inside SendMessage to a window of the very thread that
// waits for it (the main window stops discovery, the latency probe and the
// session from its UI thread), so the waits answer messages sent to this
// thread's windows; posted messages stay queued.
//
// TerminateThread only starts a thread's end and returns at once; the thread
// may still run (a kernel call it is in finishes first) until its handle is
// signalled. Whatever such a thread may touch is freed only once it is gone.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

// True when the thread ended within ms milliseconds. The handle stays open.
bool JoinThreadPumping(HANDLE thread, DWORD ms);

// Waits ms milliseconds, answering sent messages meanwhile.
void SleepPumping(DWORD ms);

// How long a terminated thread is given to be gone.
const DWORD kThreadTerminateWaitMs = 1000;

// Terminates the thread (SafeTerminateThread) and waits, answering sent
// messages, up to ms for it to be gone. True when it has ended (also when it
// had ended before); false when it still runs: the caller must then leave
// allocated whatever the thread may touch. The handle stays open.
bool TerminateThreadAndWait(HANDLE thread, DWORD ms);

// What a stop made of a thread that it had asked to leave.
enum ThreadEnd {
  THREAD_LEFT,           // it left within the join
  THREAD_TERMINATED,     // it was terminated and is gone
  THREAD_STILL_RUNNING,  // it outlived its termination; keep what it uses
};

// The stop of a thread already asked to leave: a pumping join of join_ms,
// then TerminateThreadAndWait with kThreadTerminateWaitMs. A thread that
// still runs after that is logged with who (the stopping function). The
// handle stays open.
ThreadEnd EndThreadBounded(HANDLE thread, DWORD join_ms, const char* who);

// Test seam: the function that terminates (SafeTerminateThread's form);
// null restores SafeTerminateThread.
typedef int (*ThreadTerminateFn)(void* thread, unsigned long exit_code);
void SetThreadTerminateForTests(ThreadTerminateFn terminate);
#endif
