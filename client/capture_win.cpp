// The capture object over its two back-ends, the capture thread that fills a
// frame pipe, and the capture-ahead thread of the session's send thread.
#include <windows.h>

#include <new>

#include "client/capture.h"
#include "client/capture_backend_win.h"
#include "base/config.h"
#include "client/frame_pipe.h"
#include "base/log.h"
#include "base/thread_join.h"

namespace {

const uint32_t kCaptureTimeoutMs = 5;  // how long a DXGI capture waits for a new desktop frame
const DWORD kThreadStack = 0x100000;
const DWORD kStopWaitMs = 3 * 30;
const int kPausedSleepMs = 1000;
const int kPollMs = 10;
// A capture-ahead thread is never inside a wait of its own that the stop
// misses; it finishes the capture it is in, which under load can take far
// longer than 90 ms, and ending it inside GDI would leave GDI's locks held.
const DWORD kAheadStopWaitMs = 5000;
const uint8_t kAheadFailed = 0xFF;  // in place of a slot: the capture failed
// How often a wait for the next picture looks at its cancel flag.
const int kNextSliceMs = 20;

// Frees a pipe (closed already) unless the thread that used it was
// terminated: it may have died holding the pipe's lock, and freeing the
// pipe, even closing it again, would then wait for ever.
void DropPipe(PipeContext*& pipe, bool terminated) {
  if (!terminated) PipeDestroy(pipe);
  pipe = nullptr;
}

CaptureThreadHook g_thread_hook = nullptr;
bool g_ahead_refused = false;

void RunThreadHook(CaptureContext* c) {
  if (g_thread_hook) g_thread_hook(c);
}

}  // namespace

void ScreenCaptureSetThreadHookForTests(CaptureThreadHook hook) {
  g_thread_hook = hook;
}

void ScreenCaptureRefuseAheadForTests(bool refuse) {
  g_ahead_refused = refuse;
}

CaptureContext* ScreenCaptureCreate(int width, int height, int type) {
  CaptureContext* c = new (std::nothrow) CaptureContext;
  if (!c) return nullptr;
  c->type = type;
  const CaptureBackendInfo* info = nullptr;
  if (type == CAPTURE_TYPE_GDI) {
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "Initialize GDI...");
    c->gdi = ScreenCaptureGDIInit("DISPLAY", nullptr, width, height);
    if (!c->gdi) {
      LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Initialize GDI failed()");
      delete c;
      return nullptr;
    }
    info = &c->gdi->info;
  } else if (type == CAPTURE_TYPE_DXGI) {
    // Gives a display-mode switch made just before time to settle.
    Sleep(200);
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "Initialize DXGI...");
    c->dxgi = ScreenCaptureDXGIInit("DISPLAY", nullptr, width, height);
    if (!c->dxgi) {
      LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Initialize DXGI failed()");
      delete c;
      return nullptr;
    }
    info = ScreenCaptureDXGIInfo(c->dxgi);
  } else {
    delete c;
    return nullptr;
  }
  c->width = info->width;
  c->height = info->height;
  c->bits_per_pixel = info->bits_per_pixel;
  c->frame_size = info->frame_size;
  LogWrite(LogLock(), LOG_USER | LOG_INFO,
           type == CAPTURE_TYPE_GDI ? "Initialize GDI...OK" : "Initialize DXGI...OK");
  return c;
}

uint8_t* ScreenCapture(CaptureContext* c) {
  RunThreadHook(c);
  switch (c->type) {
    case CAPTURE_TYPE_GDI:
      return ScreenCaptureGDI(c->gdi);
    case CAPTURE_TYPE_DXGI:
      return ScreenCaptureDXGI(c->dxgi, kCaptureTimeoutMs);
    default:
      return nullptr;
  }
}

int ScreenCaptureStop(CaptureContext* c) {
  if (!c) return 0;
  c->stop = 1;
  // A writer waiting for room in a full pipe wakes up and sees the stop flag.
  PipeClose(c->pipe);
  PipeClose(c->ahead_free);
  PipeClose(c->ahead_full);
  bool terminated = false;
  if (c->thread) {
    // The release runs on the window's thread: every wait is bounded and
    // answers sent messages.
    const DWORD wait = c->ahead_free ? kAheadStopWaitMs : kStopWaitMs;
    // A thread that outlived its termination before is not waited for again.
    const ThreadEnd end = !c->thread_left_running ? EndThreadBounded(c->thread, wait, "ScreenCaptureStop")
                          : WaitForSingleObject(c->thread, 0) == WAIT_OBJECT_0 ? THREAD_TERMINATED
                                                                               : THREAD_STILL_RUNNING;
    if (end == THREAD_STILL_RUNNING) {
      // Stuck inside a capture even after its termination: the thread keeps
      // its handle, its pipes and the object (see ScreenCaptureRelease).
      c->thread_left_running = true;
      return 0;
    }
    c->thread_left_running = false;
    if (end == THREAD_TERMINATED) {
      // Last resort: the thread was stuck inside a capture.
      LogWrite(LogLock(), LOG_USER | LOG_WARNING, "%s-%d: Capture thread terminated", "ScreenCaptureStop",
               __LINE__);
      terminated = true;
      c->running = 0;
    }
    CloseHandle(c->thread);
    c->thread = nullptr;
    c->thread_id = 0;
  }
  if (c->pipe) DropPipe(c->pipe, terminated);
  if (c->ahead_free) DropPipe(c->ahead_free, terminated);
  if (c->ahead_full) DropPipe(c->ahead_full, terminated);
  c->ahead_held = -1;
  return 0;
}

void ScreenCaptureRelease(CaptureContext* c) {
  if (!c) return;
  ScreenCaptureStop(c);
  if (c->thread) {
    // A capture thread that outlived its termination may still use the
    // back-end and the object: both are left to it.
    LogWrite(LogLock(), LOG_USER | LOG_WARNING,
             "%s-%d: capture thread still runs, the capture object is kept", "ScreenCaptureRelease",
             __LINE__);
    return;
  }
  if (c->type == CAPTURE_TYPE_GDI)
    ScreenCaptureGDIRelease(c->gdi);
  else if (c->type == CAPTURE_TYPE_DXGI)
    ScreenCaptureDXGIRelease(c->dxgi);
  delete c;
}

DWORD WINAPI ScreenCaptureThread(LPVOID arg) {
  CaptureContext* c = static_cast<CaptureContext*>(arg);
  c->running = 1;
  while (!c->stop) {
    uint8_t* image = ScreenCapture(c);
    if (!image) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "ScreenCapture()");
      break;
    }
    if (c->stop) break;
    if (c->paused) {
      // The image just taken is dropped; the wait ends early on a stop.
      for (int waited = 0; waited < kPausedSleepMs && !c->stop; waited += kPollMs) Sleep(kPollMs);
    } else {
      PipeWrite(c->pipe, image, c->frame_size);
      Sleep(1);
    }
  }
  c->running = 0;
  return 0;
}

int ScreenCaptureStart(CaptureContext* c, int frames) {
  if (!c) return -1;
  if (c->thread) return -3;  // one capture thread per object
  const int capacity = PipeCapacityFor(c->width, c->height, frames);
  c->pipe = capacity > 0 ? PipeCreate(capacity) : nullptr;
  if (!c->pipe) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "PipeCreate()");
    return -2;
  }
  c->stop = 0;
  c->thread = CreateThread(nullptr, kThreadStack, ScreenCaptureThread, c, 0, &c->thread_id);
  if (!c->thread) {
    PipeDestroy(c->pipe);
    c->pipe = nullptr;
    c->thread_id = 0;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateThread()");
    return -3;
  }
  return 0;
}

// Captures into whichever slot comes back free and hands it over, until
// the stop or a failed capture (which it hands over as kAheadFailed).
DWORD WINAPI ScreenCaptureAheadThread(LPVOID arg) {
  CaptureContext* c = static_cast<CaptureContext*>(arg);
  c->running = 1;
  uint8_t slot = 0;
  while (!c->stop && PipeRead(c->ahead_free, &slot, 1) == 1) {
    RunThreadHook(c);
    if (!ScreenCaptureGDIInto(c->gdi, slot)) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "ScreenCapture()");
      const uint8_t failed = kAheadFailed;
      PipeWrite(c->ahead_full, &failed, 1);
      break;
    }
    if (PipeWrite(c->ahead_full, &slot, 1) != 1) break;
  }
  c->running = 0;
  return 0;
}

int ScreenCaptureStartAhead(CaptureContext* c) {
  if (!c) return -1;
  if (c->thread) return -3;
  if (g_ahead_refused || c->type != CAPTURE_TYPE_GDI || !ScreenCaptureGDIAddSecond(c->gdi)) return -2;
  c->ahead_free = PipeCreate(2);
  c->ahead_full = PipeCreate(2);
  const uint8_t both[2] = {0, 1};
  if (!c->ahead_free || !c->ahead_full || PipeWrite(c->ahead_free, both, 2) != 2) {
    PipeDestroy(c->ahead_free);
    PipeDestroy(c->ahead_full);
    c->ahead_free = c->ahead_full = nullptr;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "PipeCreate()");
    return -2;
  }
  c->stop = 0;
  c->ahead_held = -1;
  c->thread = CreateThread(nullptr, kThreadStack, ScreenCaptureAheadThread, c, 0, &c->thread_id);
  if (!c->thread) {
    PipeDestroy(c->ahead_free);
    PipeDestroy(c->ahead_full);
    c->ahead_free = c->ahead_full = nullptr;
    c->thread_id = 0;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateThread()");
    return -3;
  }
  return 0;
}

uint8_t* ScreenCaptureNext(CaptureContext* c, const std::atomic<uint8_t>* cancel) {
  if (!c || !c->ahead_full) return nullptr;
  if (c->ahead_held >= 0) {
    const uint8_t back = static_cast<uint8_t>(c->ahead_held);
    c->ahead_held = -1;
    if (PipeWrite(c->ahead_free, &back, 1) != 1) return nullptr;
  }
  // In slices, so that a cancel is seen within one.
  uint8_t slot = kAheadFailed;
  const DWORD start = GetTickCount();
  int r;
  while ((r = PipeReadWithin(c->ahead_full, &slot, 1, kNextSliceMs)) == PIPE_TIMED_OUT) {
    if (cancel && cancel->load()) return nullptr;
    if (GetTickCount() - start >= CAPTURE_NEXT_WAIT_MS) {
      LogWrite(LogLock(), LOG_USER | LOG_ERROR, "%s-%d: no picture within %d ms", "ScreenCaptureNext",
               __LINE__, static_cast<int>(CAPTURE_NEXT_WAIT_MS));
      return nullptr;
    }
  }
  if (r != 1 || slot == kAheadFailed) return nullptr;
  c->ahead_held = slot;
  return slot ? c->gdi->second_pixels : c->gdi->pixels;
}

int ScreenCaptureReadFrame(CaptureContext* c, void* buffer) {
  if (!c) return -1;
  return PipeRead(c->pipe, buffer, c->frame_size);
}

CaptureContext* ScreenCapturePause(CaptureContext* c) {
  if (c) c->paused = 1;
  return c;
}

CaptureContext* ScreenCaptureResume(CaptureContext* c) {
  if (c) c->paused = 0;
  return c;
}

int ScreenCaptureGetWidth(const CaptureContext* c) {
  return c ? c->width : 0;
}

int ScreenCaptureGetHeight(const CaptureContext* c) {
  return c ? c->height : 0;
}
