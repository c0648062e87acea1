// Shows a known pattern over the whole screen with a cursor of its own (a
// black 32 x 32 square, hot spot 5,7), captures the screen through the GDI
// back-end and writes the image for capture_import.sh, which compares it
// with ImageMagick's `import -window root` of the same moment.
//
// Usage: capture_import_probe OUT_DIR  (writes OUT_DIR\capture.raw, the
// snapshot OUT_DIR\Orvicast.bmp and OUT_DIR\geometry.txt, then
// OUT_DIR\ready, and waits for OUT_DIR\done).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/capture.h"

namespace {

const int kCursorX = 400, kCursorY = 300, kHotX = 5, kHotY = 7, kCursorSize = 32;

uint8_t PatternByte(int x, int y, int c) {
  switch (c) {
    case 0:
      return static_cast<uint8_t>((x ^ y) | 1);  // blue, never 0: the cursor is the only black
    case 1:
      return static_cast<uint8_t>(y * 3 + 1);
    default:
      return static_cast<uint8_t>(x * 5 + 2);
  }
}

std::vector<uint8_t> g_pattern;
int g_w, g_h;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = g_w;
    bi.bmiHeader.biHeight = -g_h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, g_w, g_h, 0, 0, 0, g_h, g_pattern.data(), &bi, DIB_RGB_COLORS);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  g_w = GetSystemMetrics(SM_CXSCREEN);
  g_h = GetSystemMetrics(SM_CYSCREEN);
  g_pattern.resize(static_cast<size_t>(g_w) * g_h * 4);
  for (int y = 0; y < g_h; ++y)
    for (int x = 0; x < g_w; ++x)
      for (int c = 0; c < 4; ++c)
        g_pattern[(static_cast<size_t>(y) * g_w + x) * 4 + c] = c < 3 ? PatternByte(x, y, c) : 0;

  // AND mask 0 and XOR mask 0: every pixel of the cursor is black.
  std::vector<uint8_t> and_mask(kCursorSize * kCursorSize / 8, 0x00), xor_mask(and_mask.size(), 0x00);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HCURSOR cursor =
      CreateCursor(inst, kHotX, kHotY, kCursorSize, kCursorSize, and_mask.data(), xor_mask.data());
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = inst;
  wc.hCursor = cursor;
  wc.lpszClassName = L"OrvCaptureProbe";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 0, 0, g_w,
                              g_h, nullptr, nullptr, inst, nullptr);
  if (!hwnd) return 3;
  SetForegroundWindow(hwnd);
  Pump(700);
  SetCursorPos(kCursorX, kCursorY);
  SetCursor(cursor);
  Pump(300);
  SetCursor(cursor);

  // The start's snapshot goes to OUT_DIR\Orvicast.bmp.
  SetEnvironmentVariableA("TMP", dir.c_str());
  CaptureContext* capture = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  if (!capture) return 4;
  const uint8_t* image = ScreenCapture(capture);
  if (!image) return 5;

  FILE* f = std::fopen((dir + "\\capture.raw").c_str(), "wb");
  if (!f) return 6;
  std::fwrite(image, 1, capture->frame_size, f);
  std::fclose(f);
  // The rectangle the cursor covers, in ImageMagick's inclusive corners.
  f = std::fopen((dir + "\\geometry.txt").c_str(), "w");
  std::fprintf(f, "%d %d %d %d %d %d\n", capture->width, capture->height, kCursorX - kHotX, kCursorY - kHotY,
               kCursorX - kHotX + kCursorSize - 1, kCursorY - kHotY + kCursorSize - 1);
  std::fclose(f);
  ScreenCaptureRelease(capture);

  f = std::fopen((dir + "\\ready").c_str(), "w");
  std::fclose(f);
  // Keep the pattern on screen while the screen is read from outside.
  for (int i = 0; i < 12000 && !Exists(dir + "\\done"); ++i) Pump(10);
  DestroyWindow(hwnd);
  return 0;
}
