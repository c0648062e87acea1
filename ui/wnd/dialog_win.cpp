#include "ui/wnd/dialog.h"

#include <commctrl.h>

#include "ui/wnd/resources.h"

namespace wnd {
namespace {

// A template may name any common control (the list view, tooltips): their
// window classes must be registered before the dialog is made.
void RegisterCommonControls() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    return InitCommonControlsEx(&controls) != FALSE;
  }();
  (void)done;
}

}  // namespace

Dialog::Dialog(UINT template_id, HWND owner) : template_id_(template_id), owner_(owner) {}

Dialog::~Dialog() {
  if (hwnd()) ::DestroyWindow(hwnd());
}

bool Dialog::BindControl(int id, Window* control) {
  HWND item = Item(id);
  return item && control && control->Attach(item);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lparam) {
  if (msg != WM_INITDIALOG) return FALSE;  // the rest went through WndProc already
  auto* self = reinterpret_cast<Dialog*>(lparam);
  if (!self->Attach(hwnd)) return TRUE;
  return self->OnInitDialog();
}

INT_PTR Dialog::DoModal() {
  const DLGTEMPLATE* templ = ResDialog(template_id_);
  if (!templ || hwnd()) return -1;
  RegisterCommonControls();
  ended_ = false;
  result_ = -1;
  // A modal dialog takes its owner's input away while it runs.
  HWND owner = owner_;
  bool owner_was_enabled = owner && IsWindowEnabled(owner);
  if (owner_was_enabled) EnableWindow(owner, FALSE);

  HWND created = CreateDialogIndirectParamW(ResModule(), templ, owner, &Dialog::DialogProc,
                                            reinterpret_cast<LPARAM>(this));
  if (!created) {
    if (owner_was_enabled) EnableWindow(owner, TRUE);
    return -1;
  }
  // A template without WS_VISIBLE is shown here, as DialogBox would.
  if (!ended_ && hwnd() && !IsWindowVisible(hwnd())) ShowWindow(hwnd(), SW_SHOWNORMAL);
  MSG msg;
  while (!ended_ && hwnd()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside ours
      break;
    }
    if (got < 0) break;
    if (PreTranslateMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (owner_was_enabled) EnableWindow(owner, TRUE);
  if (hwnd()) {
    // Hide before the owner comes back, so the focus moves to the owner
    // rather than to some other program's window.
    SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    if (owner) SetActiveWindow(owner);
    DestroyWindow();
  }
  return result_;
}

void Dialog::EndDialog(INT_PTR result) {
  result_ = result;
  ended_ = true;
  // Wakes the loop should it be waiting in GetMessage.
  if (hwnd()) PostMessageW(hwnd(), WM_NULL, 0, 0);
}

bool Dialog::PreTranslateMessage(MSG* msg) {
  return hwnd() && IsDialogMessageW(hwnd(), msg);
}

void Dialog::DestroyWindow() {
  if (hwnd()) ::DestroyWindow(hwnd());
}

LRESULT Dialog::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // A click, a menu item or an accelerator; not a notification such as an
  // edit control's that happens to have id 1 or 2.
  if (msg == WM_COMMAND && HIWORD(wparam) <= 1) {
    if (LOWORD(wparam) == IDOK) {
      OnOK();
      return 0;
    }
    if (LOWORD(wparam) == IDCANCEL) {
      OnCancel();
      return 0;
    }
  }
  return DefaultProc(msg, wparam, lparam);
}

}  // namespace wnd
