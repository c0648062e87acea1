// A modal dialog made from a template of the program's resources.
//
// DoModal finds the template in the user-interface language (ui/wnd/
// resources.h), creates the dialog, attaches to it (so the dialog's
// messages reach WndProc before the dialog manager), runs OnInitDialog,
// shows the dialog (the dialog manager does so itself for a template with
// WS_VISIBLE) and then runs its own message loop: every message of the thread goes first to
// PreTranslateMessage, which by default hands it to IsDialogMessage; a
// derived dialog puts its own handling of keys and tooltips in front. The
// loop ends with EndDialog; DoModal then hides the dialog, gives the owner
// back its input and calls the virtual DestroyWindow.
//
// The default WndProc turns IDOK and IDCANCEL commands into OnOK and
// OnCancel (the dialog manager makes IDCANCEL of WM_CLOSE and Esc), and
// passes everything else to the dialog manager.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include "ui/wnd/window.h"

namespace wnd {

class Dialog : public Window {
 public:
  Dialog(UINT template_id, HWND owner);
  ~Dialog() override;

  // The dialog's result (EndDialog's), or -1 when the template is missing or
  // the dialog cannot be made.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  HWND Item(int id) const { return GetDlgItem(hwnd(), id); }
  // Attaches control to the template's control id; false when there is none
  // or it is attached already.
  bool BindControl(int id, Window* control);

  UINT template_id() const { return template_id_; }

 protected:
  // Runs once the dialog and its controls exist, before it is shown. TRUE
  // lets the dialog manager set the focus.
  virtual BOOL OnInitDialog() { return TRUE; }
  // True when msg is used up here and must not be dispatched.
  virtual bool PreTranslateMessage(MSG* msg);
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Called by DoModal after the loop; the default destroys the window.
  virtual void DestroyWindow();

  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  UINT template_id_;
  HWND owner_;
  bool ended_ = false;
  INT_PTR result_ = -1;
};

}  // namespace wnd
#endif
