// The window base of the program's thin layer over Win32.
//
// A Window object owns nothing but its link to one HWND: it is attached to a
// window (one it created, or a dialog template's control) by subclassing, so
// every message goes through the virtual WndProc first; what WndProc does not
// take goes on to DefaultProc, the window's own procedure from before.
//
// Reflection: a child control tells its parent about itself with WM_COMMAND,
// WM_NOTIFY, WM_DRAWITEM and WM_CTLCOLOR*. When the control that caused one of
// these is itself attached to a Window, that Window's OnReflect sees it
// first, before the parent's WndProc; returning true there ends the message
// with the result it wrote. So a control class handles its own clicks,
// custom draw and colours, and its parent need not know.
//
// Windows only; everything runs on the thread that owns the windows.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace wnd {

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Creates a window of a registered (system or own) class and attaches to it.
  // Returns false when the window cannot be made.
  bool Create(DWORD ex_style, const wchar_t* class_name, const wchar_t* text, DWORD style, int x, int y,
              int width, int height, HWND parent, int id);

  // Subclasses an existing window. PreSubclass runs just before, while the
  // window keeps its old procedure. False when hwnd is not a window or is
  // attached already.
  bool Attach(HWND hwnd);
  // Gives the window its own procedure back; the window itself stays.
  void Detach();

  // The Window attached to hwnd, or null.
  static Window* FromHandle(HWND hwnd);

  // Reflection done by hand: offers msg to the control that caused it (see
  // above). True when that control handled it; *result is then set.
  static bool Reflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

 protected:
  virtual LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam);
  // The window's procedure from before attaching (the class's own).
  LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam);
  // A notification this control caused, sent to its parent. msg is the
  // parent's message as it arrived (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM or a
  // WM_CTLCOLOR*). Return true to end it there with *result.
  virtual bool OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual void PreSubclass() {}
  // Called after WM_NCDESTROY, when the HWND is gone and detached.
  virtual void OnFinalDestroy() {}

 private:
  static LRESULT CALLBACK Thunk(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  WNDPROC old_proc_ = nullptr;
};

}  // namespace wnd
#endif
