// The main window, CLumarcClientDlg (template 102), and the About box,
// CAboutDlg (template 100).
//
// This is the window's first form: it comes up from its template in the
// user-interface language's texts, marks itself with the single-instance
// property, sits in the notification area, opens the About box on
// WM_SYSCOMMAND 0x10, and ends the process when it closes. The device
// list, the connect flow and the session events come with the full window.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "ui/wnd/dialog.h"

// The main window's handle, written by its OnInitDialog.
extern HWND g_hMainWnd;

class CAboutDlg : public wnd::Dialog {
 public:
  CAboutDlg() : wnd::Dialog(100, nullptr) {}

 protected:
  BOOL OnInitDialog() override;
};

class CLumarcClientDlg : public wnd::Dialog {
 public:
  explicit CLumarcClientDlg(HWND parent);
  ~CLumarcClientDlg() override;

 protected:
  BOOL OnInitDialog() override;
  // Ends the process: nothing after the window's end runs.
  void DestroyWindow() override;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void AddTrayIcon();
  void RemoveTrayIcon();
  void OnShowMainWindow();

  HICON m_hIcon = nullptr;
  HBRUSH m_background = nullptr;
};
#endif
