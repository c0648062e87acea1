/*
 * Events and threads for the codec's worker: Win32 kernel objects on
 * Windows, std::thread, mutex and condition_variable elsewhere. Results
 * follow the Win32 waits they stand for, so callers tell a time-out from a
 * failure the same way on both.
 */
#ifndef ORV_CODEC_ZVQ_THREAD_H
#define ORV_CODEC_ZVQ_THREAD_H

#include <stdint.h>

#define ZVQ_WAIT_INFINITE 0xFFFFFFFFu
#define ZVQ_WAIT_OK 0
#define ZVQ_WAIT_FAILED (-1)
#define ZVQ_WAIT_ABANDONED (-2)
#define ZVQ_WAIT_TIMEOUT (-5)

#ifdef _WIN32
#define ZVQ_THREAD_CALL __stdcall
#else
#define ZVQ_THREAD_CALL
#endif

/* Same shape as a Win32 thread routine, so Windows starts it directly. */
typedef unsigned long(ZVQ_THREAD_CALL* ZVQThreadFn)(void* param);

/* ---- auto-reset events ---- */
struct ZVQEvent;
/* Null when the event cannot be made. */
ZVQEvent* ZVQEventCreate(int signalled);
void ZVQEventSet(ZVQEvent* event);
/* Waits without time-out: ZVQ_WAIT_OK, ZVQ_WAIT_ABANDONED or ZVQ_WAIT_FAILED. */
int ZVQEventWait(ZVQEvent* event);
void ZVQEventClose(ZVQEvent* event);

/* ---- threads ---- */
/* Null when fn is null or the thread cannot be made. Only flags 0 (run at
 * once) exist; stack_size 0 takes the system's default. */
void* ZVQThreadCreate(ZVQThreadFn fn, uint32_t flags, void* param, uint32_t stack_size);
/* ZVQ_WAIT_OK once the thread has ended (its exit code into exit_code when
 * that is not null), ZVQ_WAIT_ABANDONED, ZVQ_WAIT_TIMEOUT, or ZVQ_WAIT_FAILED
 * for a null thread or any other failure. */
int ZVQThreadWait(void* thread, uint32_t* exit_code, uint32_t ms);
/* Ends the thread with exit code 0: 0, or -1 for a null thread or failure.
 * Only Windows can do this; elsewhere it is always -1. */
int ZVQThreadTerminate(void* thread);
/* 1 where ZVQThreadTerminate can succeed. */
int ZVQThreadCanTerminate(void);
/* Releases the handle (a running thread goes on): 0, or -1 for null. */
int ZVQThreadClose(void* thread);
/* A real sleep that test clocks do not replace. */
void ZVQThreadSleep(uint32_t ms);

#endif
