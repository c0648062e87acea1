// The capture back-ends behind CaptureContext (Windows only). Both records
// begin with the same values, so the capture object reads the size and frame
// size of either alike.
#pragma once

#include <windows.h>

#include <cstdint>

#include "client/capture_bands.h"

struct CaptureBackendInfo {
  int screen_width;   // HORZRES, read once at set-up
  int screen_height;  // VERTRES
  int width;          // the capture size: asked for, or the screen's for 0
  int height;
  int bits_per_pixel;  // 32
  int planes;          // 1
  int frame_size;      // width x height x 4
};

// A top-down 32-bit DIB section's description and its one colour entry.
struct CaptureBitmapInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colors[1];
};

struct GDICaptureContext {
  CaptureBackendInfo info;
  uint8_t* pixels;  // the DIB section's memory: every image is produced here
  CaptureBitmapInfo bitmap;
  HDC display;
  HDC memory;
  HBITMAP dib;
  HGDIOBJ previous;  // what the memory context held before the DIB section
  // The second image of capture ahead (made on demand) and which of the two
  // DIB sections the memory context holds (0: dib, 1: second_dib).
  HBITMAP second_dib;
  uint8_t* second_pixels;
  int selected;
  // One BitBlt of the screen or bands of rows: decided by the first captures.
  CaptureBandTrial bands;
};

struct DXGICaptureContext;

GDICaptureContext* ScreenCaptureGDIInit(const char* driver, const char* device, int width, int height);
uint8_t* ScreenCaptureGDI(GDICaptureContext* gdi);
// Makes the second image (once); false when it cannot be made.
bool ScreenCaptureGDIAddSecond(GDICaptureContext* gdi);
// Captures into image 0 (the one ScreenCaptureGDI fills) or 1 (the second).
uint8_t* ScreenCaptureGDIInto(GDICaptureContext* gdi, int slot);
void ScreenCaptureGDIRelease(GDICaptureContext* gdi);

DXGICaptureContext* ScreenCaptureDXGIInit(const char* driver, const char* device, int width, int height);
uint8_t* ScreenCaptureDXGI(DXGICaptureContext* dxgi, uint32_t timeout_ms);
void ScreenCaptureDXGIRelease(DXGICaptureContext* dxgi);
const CaptureBackendInfo* ScreenCaptureDXGIInfo(const DXGICaptureContext* dxgi);

// Shared by both back-ends.
void CaptureFillBitmapInfo(CaptureBitmapInfo* bitmap, int width, int height);
// Draws the current cursor into memory at its screen position less its hot
// spot; leaves the image as it is when the cursor cannot be read. Ends by
// flushing the thread's GDI batch, so the bits are complete when it returns.
void CaptureDrawCursor(HDC memory);

DWORD WINAPI ScreenCaptureThread(LPVOID capture);
// Test seam: called right before each capture, by either capture thread
// and by ScreenCapture on its caller's thread (null: nothing).
struct CaptureContext;
typedef void (*CaptureThreadHook)(CaptureContext* capture);
void ScreenCaptureSetThreadHookForTests(CaptureThreadHook hook);
// Test seam: called by the GDI capture right before it reads the screen,
// under the screen lock where it took it (client/screen_lock.h), on
// whichever thread captures (null: nothing).
typedef void (*CaptureReadHook)();
void ScreenCaptureSetReadHookForTests(CaptureReadHook hook);
// Test seam: ScreenCaptureStartAhead refuses (-2), as it does for DXGI, so
// the caller captures on its own thread.
void ScreenCaptureRefuseAheadForTests(bool refuse);
DWORD WINAPI ScreenCaptureAheadThread(LPVOID capture);
