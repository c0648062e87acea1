// The GDI back-end: a BitBlt of the display (whole, or in bands of rows where
// the first captures found that faster) into a top-down 32-bit DIB section
// that the encoder then reads in place.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "client/bmp.h"
#include "client/capture_backend_win.h"
#include "client/screen_lock.h"
#include "base/log.h"

// Each row is width*4 bytes with no padding, so biSizeImage is width*height*4; for example,
// 1920x1080 gives 8,294,400 bytes. The struct is zeroed first, so the fields not set here, such as
// the palette counts, stay 0.
void CaptureFillBitmapInfo(CaptureBitmapInfo* bitmap, int width, int height) {
  ZeroMemory(bitmap, sizeof *bitmap);
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap->header.biWidth = width;
  bitmap->header.biHeight = -height;  // rows top to bottom, as the codec reads them
  bitmap->header.biPlanes = 1;
  bitmap->header.biBitCount = 32;
  bitmap->header.biCompression = BI_RGB;
  bitmap->header.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
}

namespace {

uint64_t TicksToMicroseconds(LONGLONG ticks) {
  // The counter frequency is read once, on the first call, and kept. A failed or zero reading
  // falls back to 1, so the division below never divides by zero.
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  // Ticks of 0 or less give 0. For example, at 10,000,000 ticks a second, 25,000 ticks give
  // 25,000*1,000,000/10,000,000 = 2,500 microseconds.
  return ticks > 0 ? static_cast<uint64_t>(ticks) * 1000000u / static_cast<uint64_t>(frequency) : 0;
}

// It is atomic so that it can be set while captures on another thread read it; null means no hook.
std::atomic<CaptureReadHook> g_read_hook{nullptr};

void RunReadHook() {
  // The hook is copied once, so the null check and the call see the same value.
  if (CaptureReadHook hook = g_read_hook) hook();
}

}  // namespace

void ScreenCaptureSetReadHookForTests(CaptureReadHook hook) {
  g_read_hook = hook;
}

void CaptureDrawCursor(HDC memory) {
  CURSORINFO cursor;
  ZeroMemory(&cursor, sizeof cursor);
  cursor.cbSize = sizeof cursor;
  // When the cursor cannot be read, the picture is left without one.
  if (!GetCursorInfo(&cursor)) return;
  POINT at = cursor.ptScreenPos;
  GetCursorPos(&at);
  ICONINFO icon;
  if (GetIconInfo(cursor.hCursor, &icon)) {
    // The position moves up and left by the hotspot, so the cursor's hot pixel lands on the screen
    // point. GetIconInfo hands back bitmaps that must be deleted here.
    at.x -= static_cast<LONG>(icon.xHotspot);
    at.y -= static_cast<LONG>(icon.yHotspot);
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
  }
  DrawIcon(memory, at.x, at.y, cursor.hCursor);
  // The caller reads the DIB section's bits directly, and GDI may still hold
  // this thread's drawing (the capture blits and the cursor) in its batch.
  GdiFlush();
}

uint8_t* ScreenCaptureGDI(GDICaptureContext* gdi) {
  return ScreenCaptureGDIInto(gdi, 0);
}

// Calling this again once the second section exists returns true without making another. On
// failure nothing is kept, and only slot 0 stays usable.
bool ScreenCaptureGDIAddSecond(GDICaptureContext* gdi) {
  if (!gdi) return false;
  if (gdi->second_dib) return true;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(gdi->memory, reinterpret_cast<BITMAPINFO*>(&gdi->bitmap), DIB_RGB_COLORS,
                                 &bits, nullptr, 0);
  if (!dib || !bits) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDIBSection()");
    if (dib) DeleteObject(dib);
    return false;
  }
  gdi->second_dib = dib;
  gdi->second_pixels = static_cast<uint8_t*>(bits);
  return true;
}

uint8_t* ScreenCaptureGDIInto(GDICaptureContext* gdi, int slot) {
  // Slot 1 returns null until ScreenCaptureGDIAddSecond has succeeded.
  if (!gdi || (slot != 0 && !gdi->second_dib)) return nullptr;
  // A DC holds one bitmap at a time. selected remembers which slot is in it, so SelectObject runs
  // only when the slot changes.
  if (gdi->selected != slot) {
    if (!SelectObject(gdi->memory, slot ? gdi->second_dib : gdi->dib)) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "SelectObject()");
      return nullptr;
    }
    gdi->selected = slot;
  }
  const CaptureBackendInfo& info = gdi->info;
  // A capture at the screen's own size is copied in bands and timed. Any other size is scaled by
  // one StretchBlt and is not timed.
  if (info.width == info.screen_width && info.height == info.screen_height) {
    // SRCCOPY without CAPTUREBLT: layered windows stay out, the cursor is drawn below.
    const int band = CaptureBandTrialRows(gdi->bands);
    bool read = true;
    LARGE_INTEGER start, end;
    {
      // The screen is read under the screen lock (client/screen_lock.h); a
      // wait for it is not timed.
      ScreenReadLock lock;
      // A refused lock returns null with nothing captured and nothing logged.
      if (!lock.may_read()) return nullptr;
      RunReadHook();
      // The timing starts after the lock is held and the hook has run, so neither is counted.
      QueryPerformanceCounter(&start);
      // The last band takes the rows that remain. For example, a height of 1080 with bands of 256
      // blits at rows 0, 256, 512 and 768, then 56 rows at 1024. The loop stops at the first
      // failed BitBlt.
      for (int y = 0; read && y < info.height; y += band) {
        const int rows = info.height - y < band ? info.height - y : band;
        read = BitBlt(gdi->memory, 0, y, info.width, rows, gdi->display, 0, y, SRCCOPY) != FALSE;
      }
      QueryPerformanceCounter(&end);
    }
    if (!read) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "BitBlt()");
      return nullptr;
    }
    // This is read before the time is recorded, so the log line appears only on the capture at
    // which chosen turns from 0 to a row count.
    const bool deciding = gdi->bands.chosen == 0;
    CaptureBandTrialRecord(&gdi->bands, TicksToMicroseconds(end.QuadPart - start.QuadPart));
    if (deciding && gdi->bands.chosen)
      LogWrite(LogLock(), LOG_USER | LOG_INFO, "GDI capture: %d rows a BitBlt", gdi->bands.chosen);
  } else {
    BOOL stretched;
    {
      ScreenReadLock lock;
      if (!lock.may_read()) return nullptr;
      RunReadHook();
      stretched = StretchBlt(gdi->memory, 0, 0, info.width, info.height, gdi->display, 0, 0,
                             info.screen_width, info.screen_height, SRCCOPY);
    }
    if (!stretched) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "StretchBlt()");
      return nullptr;
    }
  }
  // The cursor is drawn at screen coordinates into the picture just taken, after the screen lock
  // is released.
  CaptureDrawCursor(gdi->memory);
  // The pointer stays valid until the next capture into the same slot.
  return slot ? gdi->second_pixels : gdi->pixels;
}

void ScreenCaptureGDIRelease(GDICaptureContext* gdi) {
  if (!gdi) return;
  // Each handle is freed only if it is set, so a half-built context can be released. The first
  // bitmap is put back into the memory DC before the DIB sections are deleted, because GDI does
  // not delete a bitmap that is still selected.
  if (gdi->previous) SelectObject(gdi->memory, gdi->previous);
  if (gdi->dib) DeleteObject(gdi->dib);
  if (gdi->second_dib) DeleteObject(gdi->second_dib);
  if (gdi->memory) DeleteDC(gdi->memory);
  if (gdi->display) DeleteDC(gdi->display);
  std::free(gdi);
}

GDICaptureContext* ScreenCaptureGDIInit(const char* driver, const char* device, int width, int height) {
  // calloc zeroes the context, so each handle starts null for ScreenCaptureGDIRelease, and
  // selected starts at slot 0, which matches the bitmap selected below.
  auto* gdi = static_cast<GDICaptureContext*>(std::calloc(1, sizeof(GDICaptureContext)));
  if (!gdi) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "malloc()");
    return nullptr;
  }
  gdi->display = CreateDCA(driver, device, nullptr, nullptr);
  if (!gdi->display) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDC()");
    std::free(gdi);
    return nullptr;
  }
  CaptureBackendInfo& info = gdi->info;
  info.screen_width = GetDeviceCaps(gdi->display, HORZRES);
  info.screen_height = GetDeviceCaps(gdi->display, VERTRES);
  // A width or height of 0 means the screen's own size.
  info.width = width != 0 ? width : info.screen_width;
  info.height = height != 0 ? height : info.screen_height;
  info.bits_per_pixel = 32;
  info.planes = 1;
  // No DIB section is made for a size whose image does not fit an int; it is
  // refused before it is multiplied out.
  const bool size_ok = info.width > 0 && info.height > 0 && info.width <= INT_MAX / 4 / info.height;
  info.frame_size = size_ok ? info.width * info.height * 4 : 0;
  CaptureBandTrialStart(&gdi->bands, info.width, info.height);

  gdi->memory = CreateCompatibleDC(gdi->display);
  if (!gdi->memory) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateCompatibleDC()");
    ScreenCaptureGDIRelease(gdi);
    return nullptr;
  }
  void* bits = nullptr;
  if (size_ok) {
    CaptureFillBitmapInfo(&gdi->bitmap, info.width, info.height);
    gdi->dib = CreateDIBSection(gdi->memory, reinterpret_cast<BITMAPINFO*>(&gdi->bitmap), DIB_RGB_COLORS,
                                &bits, nullptr, 0);
  }
  // When the size was refused, dib is still null from calloc, so this one error path covers both
  // cases.
  if (!gdi->dib || !bits) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDIBSection()");
    ScreenCaptureGDIRelease(gdi);
    return nullptr;
  }
  gdi->pixels = static_cast<uint8_t*>(bits);
  gdi->previous = SelectObject(gdi->memory, gdi->dib);
  // previous is cleared on failure so that ScreenCaptureGDIRelease does not select an error value
  // back into the DC.
  if (!gdi->previous || gdi->previous == HGDI_ERROR) {
    gdi->previous = nullptr;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "SelectObject()");
    ScreenCaptureGDIRelease(gdi);
    return nullptr;
  }
  // A first capture is taken at once, so a display that cannot be read fails here rather than
  // later.
  if (!ScreenCaptureGDI(gdi)) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "ScreenCaptureGDI()");
    ScreenCaptureGDIRelease(gdi);
    return nullptr;
  }
  WriteBitmapFile(nullptr, gdi->pixels, info.frame_size, info.width, -info.height, 32, 0);
  return gdi;
}
