// The main window, CLumarcClientDlg (template 102), and the About box,
// CAboutDlg (template 100).
//
// The window is the thin Win32 side of MainWindowLogic (ui/main_logic.h):
// it binds the template's controls, starts discovery, the broadcaster, the
// Wi-Fi client and the session-change notification, paints itself, keeps
// the tray icon and its menu, and hands every message that changes the
// device list or the session to the logic, carrying out the logic's calls
// (controls, row buttons, boxes, timers, sessions, Wi-Fi, power) as the
// MainWindowHost. It ends the process when it closes.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "net/discovery.h"
#include "net/wlan.h"
#include "ui/controls/gdip_button.h"
#include "ui/controls/list_ctrl_extend.h"
#include "ui/controls/picture_ex.h"
#include "ui/main_logic.h"
#include "ui/wnd/dialog.h"

// The main window's handle, written by its OnInitDialog.
extern HWND g_hMainWnd;

// Modal over its owner, the main window: the owner takes no input while the
// box is open and gets the activation back when it closes.
class CAboutDlg : public wnd::Dialog {
 public:
  explicit CAboutDlg(HWND owner) : wnd::Dialog(100, owner) {}

 protected:
  BOOL OnInitDialog() override;
};

class CLumarcClientDlg : public wnd::Dialog, private MainWindowHost {
 public:
  // wlan: the Wi-Fi client the window uses; null for the process-wide one
  // over Windows (tests give one over a scripted service).
  explicit CLumarcClientDlg(HWND parent, CWlanClient* wlan = nullptr);
  ~CLumarcClientDlg() override;

  // The logic, for the tests that drive the window.
  MainWindowLogic& logic() { return m_logic; }

 protected:
  BOOL OnInitDialog() override;
  // Ends the process: nothing after the window's end runs.
  void DestroyWindow() override;
  bool PreTranslateMessage(MSG* msg) override;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  // Window.
  void OnPaint();
  LRESULT OnCtlColor(HDC dc, HWND control);
  void OnLButtonDown();
  LRESULT OnTrayNotify(WPARAM wparam, LPARAM lparam);
  bool OnCommand(int id, int code);
  void OnShowMainWindow();
  void OnHelp();
  void OnAbout();
  void RemoveTrayIcon();
  void SetupList();
  void SetupToolTips();

  // MainWindowHost.
  void ShowControl(int id, bool show) override;
  void SetStatusBitmap(int bitmap) override;
  void SetStatusText(const std::string& text, uint32_t colour) override;
  std::string Text(int id) override;
  void InsertRow(int row, int image) override;
  void SetCell(int row, int column, const std::string& text) override;
  void DeleteRow(int row) override;
  void AddRowButton(int row, int caption) override;
  void SetRowButtonText(int row, int caption) override;
  void EnableRowButton(int row, bool enable) override;
  void SetRowButtonColour(int row, ButtonColour colour) override;
  void GrowByRows(int rows) override;
  void ShrinkByRow() override;
  void RedrawList() override;
  void UpdateWindow() override;
  void ShowMessageBox(const std::string& text, int caption) override;
  void SetTimer(int id, int milliseconds) override;
  void KillTimer(int id) override;
  void AddTrayIcon() override;
  void* CreateSession(const char* ip, int width, int height, uint32_t serial) override;
  void CloseSession(void* session, int no_bye) override;
  void CloseSessionForLock(void* session, int* width, int* height) override;
  void RestoreResolution(int* width, int* height) override;
  void SetFluentMode(void* session, int mode) override;
  int SetDhcp() override;
  int SetStaticIp() override;
  int ScanHotspots(HotspotMap* map) override;
  int ConnectHotspot(const HotspotInfo& hotspot, const char* key, int key_length) override;
  int ReadSetting(const char* key, char* value, size_t max) override;
  bool IsScreenSaverSet() override;
  bool ScreenSaverActive() override;
  int SetScreenSaverActive(bool active) override;
  uint32_t SetExecutionState(uint32_t state) override;
  uint32_t OwnSessionId() override;

  MainWindowLogic m_logic{this};
  HICON m_hIcon = nullptr;
  HICON m_hTrayIcon = nullptr;
  DiscoveryContext* m_discovery = nullptr;
  BroadcastContext* m_broadcast = nullptr;
  HIMAGELIST m_imageList = nullptr;
  CWlanClient* m_wlan = nullptr;
  HFONT m_fontList = nullptr;
  HFONT m_fontTitle = nullptr;
  HFONT m_fontSearch = nullptr;
  HBITMAP m_hbmIdle = nullptr;
  HBITMAP m_hbmConnected = nullptr;
  HBRUSH m_background = nullptr;
  CGdipButton m_btnAbout;
  CGdipButton m_btnHelp;
  CGdipButton m_btnMinimize;
  CGdipButton m_btnClose;
  CGdipButton m_btnLogo;  // disabled, only an image
  CListCtrlExtend m_list;
  int m_minHeight = 0;
  CPictureEx m_searchingGif;
  CPictureEx m_connectingGif;
  int m_maxHeight = 0;
  HWND m_toolTip = nullptr;
  bool m_wtsRegistered = false;
};
#endif
