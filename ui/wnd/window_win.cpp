#include "ui/wnd/window.h"

namespace wnd {
namespace {

// The Window of an HWND travels as a window property: a control class may use
// its own GWLP_USERDATA, a property name is ours alone.
const wchar_t kWindowProp[] = L"OrvicastWindowObject";

HWND ReflectTarget(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lparam);  // null for menus and accelerators
    case WM_NOTIFY:
      return lparam ? reinterpret_cast<const NMHDR*>(lparam)->hwndFrom : nullptr;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      return item && item->CtlType != ODT_MENU ? item->hwndItem : nullptr;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<HWND>(lparam);
  }
  (void)wparam;
  return nullptr;
}

}  // namespace

Window::~Window() {
  Detach();
}

bool Window::Create(DWORD ex_style, const wchar_t* class_name, const wchar_t* text, DWORD style, int x, int y,
                    int width, int height, HWND parent, int id) {
  if (hwnd_) return false;
  HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)) : nullptr;
  HWND hwnd = CreateWindowExW(ex_style, class_name, text, style, x, y, width, height, parent, menu,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return false;
  if (!Attach(hwnd)) {
    DestroyWindow(hwnd);
    return false;
  }
  return true;
}

bool Window::Attach(HWND hwnd) {
  if (hwnd_ || !IsWindow(hwnd) || FromHandle(hwnd)) return false;
  hwnd_ = hwnd;
  PreSubclass();
  if (!SetPropW(hwnd, kWindowProp, this)) {
    hwnd_ = nullptr;
    return false;
  }
  old_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::Thunk)));
  return true;
}

void Window::Detach() {
  if (!hwnd_) return;
  if (IsWindow(hwnd_)) {
    // Only undo our own subclassing: someone who subclassed after us keeps
    // calling our procedure, which then passes everything on.
    if (GetWindowLongPtrW(hwnd_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&Window::Thunk))
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_proc_));
    RemovePropW(hwnd_, kWindowProp);
  }
  hwnd_ = nullptr;
}

Window* Window::FromHandle(HWND hwnd) {
  return hwnd ? static_cast<Window*>(GetPropW(hwnd, kWindowProp)) : nullptr;
}

bool Window::Reflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  Window* control = FromHandle(ReflectTarget(msg, wparam, lparam));
  return control && control->OnReflect(msg, wparam, lparam, result);
}

LRESULT Window::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefaultProc(msg, wparam, lparam);
}

LRESULT Window::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (old_proc_) return CallWindowProcW(old_proc_, hwnd_, msg, wparam, lparam);
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

bool Window::OnReflect(UINT, WPARAM, LPARAM, LRESULT*) {
  return false;
}

LRESULT CALLBACK Window::Thunk(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Window* self = FromHandle(hwnd);
  if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
  LRESULT result = 0;
  if (Reflect(msg, wparam, lparam, &result)) return result;
  if (msg == WM_NCDESTROY) {
    WNDPROC old = self->old_proc_;
    LRESULT r = self->WndProc(msg, wparam, lparam);
    // The window is gone after this message: unlink first so nothing reaches
    // the object through a dead handle, then let it clean up.
    if (self->hwnd_ == hwnd) {
      RemovePropW(hwnd, kWindowProp);
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      self->hwnd_ = nullptr;
      self->OnFinalDestroy();
    }
    return r;
  }
  return self->WndProc(msg, wparam, lparam);
}

}  // namespace wnd
