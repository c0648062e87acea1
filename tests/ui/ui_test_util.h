// What the controls' tests under Wine share: a modeless test dialog from the
// test's resources, message pumping, real mouse input through the system's
// input queue (SendInput), pixels read back from the screen, and screenshots
// written as BMP files for a person to look at.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/bmp.h"
#include "test_paths.h"
#include "ui/wnd/window.h"

namespace ui_test {

// Dispatches the thread's messages for ms milliseconds.
inline void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(1);
  } while (GetTickCount() - start < ms);
}

// Dispatches messages until done() holds or timeout_ms passed; returns done().
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Pump(5);
  }
  return true;
}

// A top-level test window from a dialog template of the test's resources,
// created modeless and attached, so that it reflects its controls'
// notifications as the program's dialogs do. handler sees every message first.
class TestHost : public wnd::Window {
 public:
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> handler;

  // show false: placed but left hidden, for controls that must be set up
  // before their first paint; Show() then.
  bool Open(UINT template_id, int x, int y, int width, int height, bool show = true) {
    HWND h = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_id), nullptr, &Proc, 0);
    if (!h || !Attach(h)) return false;
    SetWindowPos(h, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE);
    if (show) Show();
    return true;
  }
  void Show() {
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd());
    UpdateWindow(hwnd());
    Pump(100);
  }
  void Close() {
    if (hwnd()) DestroyWindow(hwnd());
  }
  ~TestHost() override { Close(); }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
    LRESULT result = 0;
    if (handler && handler(msg, wparam, lparam, &result)) return result;
    return DefaultProc(msg, wparam, lparam);
  }

 private:
  static INT_PTR CALLBACK Proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
};

// Mouse input through the system's queue, at screen coordinates.
inline void MouseMove(int x, int y) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65536 + GetSystemMetrics(SM_CXSCREEN) / 2) / GetSystemMetrics(SM_CXSCREEN);
  in.mi.dy = (y * 65536 + GetSystemMetrics(SM_CYSCREEN) / 2) / GetSystemMetrics(SM_CYSCREEN);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

inline void MouseButton(bool down) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof in);
}

// Centre of a window on the screen.
inline POINT CentreOf(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A press and release at the window's centre, with the messages between.
// Two clicks at one place within the double-click time would make the
// second a double-click, which a button takes for no press: it waits.
// x, y: a client point instead of the centre.
inline void RealClick(HWND hwnd, int x = -1, int y = -1) {
  static DWORD last = GetTickCount() - 10000;
  const DWORD gap = GetDoubleClickTime() + 50;
  if (GetTickCount() - last < gap) Pump(gap - (GetTickCount() - last));
  last = GetTickCount();
  POINT p = CentreOf(hwnd);
  if (x >= 0) {
    p = {x, y};
    ClientToScreen(hwnd, &p);
  }
  MouseMove(p.x, p.y);
  Pump(30);
  MouseButton(true);
  Pump(30);
  MouseButton(false);
  Pump(50);
}

// The pixel on screen at a window's client point, after everything painted.
inline COLORREF ClientPixel(HWND hwnd, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(hwnd, &p);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

inline std::string Rgb(COLORREF c) {
  return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
         std::to_string(GetBValue(c));
}

// Writes the screen to BUILD/ui-screens/NAME.bmp, for looking at.
inline void Screenshot(const char* name) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  // GDI leaves the fourth byte 0 and GDI+ writes 255 there; viewers take it
  // for alpha, so it is made opaque throughout.
  auto* px = static_cast<uint8_t*>(bits);
  for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4) px[i] = 0xFF;
  const std::string dir = orv_test::BuildDir() + "/ui-screens";
  CreateDirectoryA(dir.c_str(), nullptr);
  WriteBitmapFile((dir + "/" + name + ".bmp").c_str(), bits, 0, w, -h, 32, 0);
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

}  // namespace ui_test
