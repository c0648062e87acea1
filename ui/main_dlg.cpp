#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "ui/main_dlg.h"

#include <string>

#include "base/log.h"
#include "base/messages.h"
#include "res/resource.h"
#include "ui/app/shell_rules.h"
#include "ui/wnd/resources.h"

HWND g_hMainWnd = nullptr;

namespace {
const COLORREF kBackground = RGB(27, 162, 222);
const wchar_t kMainWindowProp[] = L"LumarcClient";
// The property's value: a pointer to the text "1", as the single-instance
// search expects any non-null value.
const char kPropValue[] = "1";
}  // namespace

BOOL CAboutDlg::OnInitDialog() {
  std::wstring text = wnd::ResString(IDS_ABOUT_BUILD) + wnd::Widen(ClientVersionText().c_str()) + L" )";
  SetDlgItemTextW(hwnd(), IDC_ABOUT_VERSION, text.c_str());
  return TRUE;
}

CLumarcClientDlg::CLumarcClientDlg(HWND parent) : wnd::Dialog(IDD_LUMARCCLIENT_DIALOG, parent) {
  m_hIcon = static_cast<HICON>(
      LoadImageW(wnd::ResModule(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  m_background = CreateSolidBrush(kBackground);
}

CLumarcClientDlg::~CLumarcClientDlg() {
  if (m_background) DeleteObject(m_background);
  if (m_hIcon) DestroyIcon(m_hIcon);
}

BOOL CLumarcClientDlg::OnInitDialog() {
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast version: %s, build at %s %s",
           ClientVersionText().c_str(), __DATE__, __TIME__);
  SetPropW(hwnd(), kMainWindowProp, const_cast<char*>(kPropValue));
  SetWindowLongPtrW(hwnd(), GWLP_HWNDPARENT, 0);
  g_hMainWnd = hwnd();
  SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetDlgItemTextW(hwnd(), IDC_WINDOW_TITLE, wnd::ResString(IDS_TITLE).c_str());
  SetDlgItemTextW(hwnd(), IDC_LIST_TITLE, wnd::ResString(IDS_DEVICE_LIST).c_str());
  ShowWindow(Item(IDC_LIST_TITLE), SW_HIDE);
  SetDlgItemTextW(hwnd(), IDC_SEARCHING_TEXT, wnd::ResString(IDS_SEARCHING).c_str());
  ShowWindow(Item(IDC_LATENCY), SW_HIDE);
  AddTrayIcon();
  return TRUE;
}

void CLumarcClientDlg::AddTrayIcon() {
  NOTIFYICONDATAW icon = {};
  icon.cbSize = sizeof(icon);
  icon.hWnd = hwnd();
  icon.uID = IDI_TRAY;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = LQC_MSG_TRAY_NOTIFY;
  icon.hIcon = static_cast<HICON>(
      LoadImageW(wnd::ResModule(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  GetWindowTextW(hwnd(), icon.szTip, 63);
  Shell_NotifyIconW(NIM_ADD, &icon);
  ShowWindow(hwnd(), SW_HIDE);  // no effect inside OnInitDialog: the window shows when it returns
}

void CLumarcClientDlg::RemoveTrayIcon() {
  NOTIFYICONDATAW icon = {};
  icon.cbSize = sizeof(icon);
  icon.hWnd = hwnd();
  icon.uID = IDI_TRAY;
  Shell_NotifyIconW(NIM_DELETE, &icon);
}

void CLumarcClientDlg::OnShowMainWindow() {
  SetActiveWindow(hwnd());
  ShowWindow(hwnd(), SW_SHOW);
  ShowWindow(hwnd(), SW_RESTORE);
  SetForegroundWindow(hwnd());
}

void CLumarcClientDlg::DestroyWindow() {
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast exit...");
  RemoveTrayIcon();
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast exit end.");
  LogLockDelete();
  TerminateProcess(GetCurrentProcess(), 0);
}

LRESULT CLumarcClientDlg::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd(), &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, m_background);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(m_background);
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == 0x10) {
        CAboutDlg about;
        about.DoModal();
        return 0;
      }
      break;
    case LQC_MSG_TRAY_NOTIFY:
      if (wparam != IDI_TRAY) return 1;
      if (lparam == WM_LBUTTONUP) OnShowMainWindow();
      return 0;
  }
  return wnd::Dialog::WndProc(msg, wparam, lparam);
}
#endif
