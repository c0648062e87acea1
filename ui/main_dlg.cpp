/*
 * Runs the client's main dialog. OnInitDialog builds the window (list, image buttons, fonts,
 * tooltips, tray icon) and then starts Winsock, discovery, broadcast, the Wi-Fi client and session
 * notifications. DestroyWindow stops them in roughly reverse order and ends the process. WndProc
 * hands network, Wi-Fi, session, timer and row-button messages to m_logic, and keeps painting,
 * colours, dragging and the tray for itself. The methods under the MainWindowHost headings turn
 * plain requests into list, window, timer, session, network and power calls. The GDI objects,
 * icons and image list are owned by the dialog and freed in its destructor.
 */
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include "ui/main_dlg.h"

#include <string>

#include "base/config.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/ports.h"
#include "base/winsock.h"
#include "client/screen_lock.h"
#include "client/session.h"
#include "net/netdiag.h"
#include "res/resource.h"
#include "ui/app/shell_rules.h"
#include "ui/wnd/resources.h"

// Null until OnInitDialog stores the dialog's window here.
HWND g_hMainWnd = nullptr;

namespace {

const COLORREF kBackground = RGB(27, 162, 222);
const COLORREF kListBackground = RGB(22, 137, 187);
const COLORREF kWhite = RGB(255, 255, 255);
const wchar_t kMainWindowProp[] = L"LumarcClient";
// The property's value: a pointer to the text "1", as the single-instance
// search expects any non-null value.
const char kPropValue[] = "1";
// Window property on the latency label that holds its text colour as a pointer-sized integer.
// SetStatusText writes it and OnCtlColor reads it.
const wchar_t kColorProp[] = L"color";
const wchar_t kFontFace[] = L"\u5FAE\u8F6F\u96C5\u9ED1";  // Microsoft YaHei
// Pixels one list row adds to or takes from both the window and the list. The window may grow by
// at most six of them beyond its template height.
const int kRowHeight = 51;
// The tray menu's exit item sends IDCANCEL as a WM_COMMAND. OnCommand does not claim it, so it
// reaches the base dialog's handling.
const int kTrayMenuExit = IDCANCEL;

// Each call creates a new font the caller owns. The three fonts made in the constructor are
// deleted in the destructor.
HFONT MakeFont(int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, kFontFace);
}

// Row texts come from the network (a projector's name, an SSID): shown as
// UTF-8 when they are valid UTF-8, else in the system's code page.
std::wstring CellText(const std::string& text) {
  // MultiByteToWideChar fails on a zero length, so an empty text returns early rather than falling
  // into the code-page retry.
  if (text.empty()) return std::wstring();
  // This first call only measures. MB_ERR_INVALID_CHARS makes it return 0 for a byte sequence that
  // is not valid UTF-8.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                              nullptr, 0);
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  // The page and flags chosen here are reused by the converting call below, so the measured length
  // matches what is written.
  if (n <= 0) {
    page = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  }
  if (n <= 0) return std::wstring();
  // The byte count is given explicitly, so n counts no terminator and the string holds exactly the
  // converted characters.
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

struct Column {
  const wchar_t* heading;
  int width;
};
// In the list's final order; the hidden ones have width 0.
const Column kColumns[DEVICE_COLUMNS] = {
    {L"Icon", 35}, {L"Propert", 170}, {L"IP", 0},  {L"Button", 120},
    {L"ID", 0},    {L"Connected", 0}, {L"TTL", 0}, {L"Type", 0},
};

}  // namespace

// Returning TRUE lets the system give focus to the first control of the about box.
BOOL CAboutDlg::OnInitDialog() {
  std::wstring text = wnd::ResString(IDS_ABOUT_BUILD) + wnd::Widen(ClientVersionText().c_str()) + L" )";
  SetDlgItemTextW(hwnd(), IDC_ABOUT_VERSION, text.c_str());
  return TRUE;
}

// A null wlan is replaced by GetWlanClient(). OnInitDialog and DestroyWindow then call through
// m_wlan without checking it.
CLumarcClientDlg::CLumarcClientDlg(HWND parent, CWlanClient* wlan)
    : wnd::Dialog(IDD_LUMARCCLIENT_DIALOG, parent), m_wlan(wlan ? wlan : GetWlanClient()) {
  m_hIcon = static_cast<HICON>(
      LoadImageW(wnd::ResModule(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  // Loaded once: the icon is added on every minimise and every connect, and
  // the shell keeps its own copy.
  m_hTrayIcon = static_cast<HICON>(
      LoadImageW(wnd::ResModule(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  // Both status bitmaps stay loaded for the dialog's life. SetStatusBitmap only switches between
  // them.
  m_hbmIdle = LoadBitmapW(wnd::ResModule(), MAKEINTRESOURCEW(IDB_STATUS_IDLE));
  m_hbmConnected = LoadBitmapW(wnd::ResModule(), MAKEINTRESOURCEW(IDB_STATUS_CONNECTED));
  m_fontList = MakeFont(19);
  m_fontTitle = MakeFont(20);
  m_fontSearch = MakeFont(25);
  m_background = CreateSolidBrush(kBackground);
}

// The null checks cover loads and creations that failed in the constructor or SetupList.
CLumarcClientDlg::~CLumarcClientDlg() {
  if (m_imageList) ImageList_Destroy(m_imageList);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_fontList), static_cast<HGDIOBJ>(m_fontTitle),
                         static_cast<HGDIOBJ>(m_fontSearch), static_cast<HGDIOBJ>(m_hbmIdle),
                         static_cast<HGDIOBJ>(m_hbmConnected), static_cast<HGDIOBJ>(m_background)}) {
    if (object) DeleteObject(object);
  }
  if (m_hIcon) DestroyIcon(m_hIcon);
  if (m_hTrayIcon) DestroyIcon(m_hTrayIcon);
}

// ---- Start and end ----

BOOL CLumarcClientDlg::OnInitDialog() {
  // Controls are bound first, because SetupList, the image loads and the tooltips all go through
  // these members' windows.
  BindControl(IDC_DEVICE_LIST, &m_list);
  BindControl(IDC_BTN_MINIMIZE, &m_btnMinimize);
  BindControl(IDC_BTN_CLOSE, &m_btnClose);
  BindControl(IDC_BTN_LOGO, &m_btnLogo);
  BindControl(IDC_BTN_HELP, &m_btnHelp);
  BindControl(IDC_BTN_ABOUT, &m_btnAbout);
  BindControl(IDC_SEARCHING_GIF, &m_searchingGif);
  BindControl(IDC_CONNECTING_GIF, &m_connectingGif);
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast version: %s, build at %s %s",
           ClientVersionText().c_str(), __DATE__, __TIME__);
  // The pointer only serves as a non-null HANDLE value. It is never written through.
  SetPropW(hwnd(), kMainWindowProp, const_cast<char*>(kPropValue));
  // Clears the owner passed to the constructor, so the dialog is no longer hidden or minimised
  // together with that window.
  SetWindowLongPtrW(hwnd(), GWLP_HWNDPARENT, 0);
  g_hMainWnd = hwnd();
  SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  RECT window;
  GetWindowRect(hwnd(), &window);
  // The template's height becomes the floor for ShrinkByRow. For example, 300 gives a ceiling of
  // 300 + 6 × 51 = 606.
  m_minHeight = window.bottom - window.top;
  m_maxHeight = m_minHeight + 6 * kRowHeight;

  m_btnLogo.LoadMainImage(IDP_LOGO, L"PNG");
  m_btnAbout.LoadMainImage(IDP_ABOUT, L"PNG");
  m_btnHelp.LoadMainImage(IDP_HELP, L"PNG");
  m_btnMinimize.LoadMainImage(IDP_MINIMIZE, L"PNG");
  m_btnClose.LoadMainImage(IDP_CLOSE, L"PNG");
  SetupList();
  SetDlgItemTextW(hwnd(), IDC_LIST_TITLE, wnd::ResString(IDS_DEVICE_LIST).c_str());
  // A picture that does not load leaves its animation empty.
  if (m_searchingGif.LoadFromResource(IDG_SEARCHING, L"GIF")) m_searchingGif.Draw();
  if (m_connectingGif.LoadFromResource(IDG_CONNECTING, L"GIF")) m_connectingGif.Draw();
  SetDlgItemTextW(hwnd(), IDC_SEARCHING_TEXT, wnd::ResString(IDS_SEARCHING).c_str());
  SetDlgItemTextW(hwnd(), IDC_WINDOW_TITLE, wnd::ResString(IDS_TITLE).c_str());
  SetupToolTips();

  // Winsock must be up before discovery and broadcast open their sockets. DestroyWindow stops it
  // only after both are stopped.
  WinsockStart();
  // Replies come through SendMessageA, so WndProc handles each one before the sender's call
  // returns. Session events in CreateSession are posted instead.
  m_discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, SendMessageA, hwnd());
  if (!m_discovery) ShowMessageBox(Text(IDS_DISCOVERY_FAILED), IDS_ERROR);
  // The zeroed buffer keeps the name terminated even when the environment read fails.
  char name[256] = {};
  ReadEnvironment("COMPUTERNAME", name, sizeof(name));
  m_broadcast = StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, name);
  if (!m_broadcast) ShowMessageBox(Text(IDS_BROADCAST_FAILED), IDS_ERROR);

  // The Wi-Fi client is opened before its notifications are routed here and before m_logic.Start
  // reads hotspots through it.
  m_wlan->Open();
  WlanSetNotificationWindow(hwnd());
  m_wlan->RegisterNotification(WlanNotificationCallback);

  // The start view, the hotspots of the first Wi-Fi read, timers 1 and 2.
  m_logic.Start();

  // Session changes of every session arrive as WM_WTSSESSION_CHANGE and are passed to
  // m_logic.OnSessionChange.
  m_wtsRegistered = WTSRegisterSessionNotification(hwnd(), NOTIFY_FOR_ALL_SESSIONS) != FALSE;
  if (!m_wtsRegistered) LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "WTS Register notification failed.");
  AddTrayIcon();  // no effect on the window inside OnInitDialog: it shows when this returns
  return TRUE;
}

void CLumarcClientDlg::SetupList() {
  // The image list holds 34×50 images. Magenta pixels become transparent, and the list keeps its
  // own copy, so each loaded bitmap is deleted right after it is added. When both bitmaps load,
  // they get indices 0 and 1 in this order.
  m_imageList = ImageList_Create(34, 50, ILC_COLOR24 | ILC_MASK, 2, 2);
  for (int id : {IDB_ROW_HOTSPOT, IDB_ROW_LAN}) {
    HBITMAP bitmap = LoadBitmapW(wnd::ResModule(), MAKEINTRESOURCEW(id));
    if (bitmap) {
      ImageList_AddMasked(m_imageList, bitmap, RGB(255, 0, 255));
      DeleteObject(bitmap);
    }
  }
  HWND list = m_list.hwnd();
  SendMessageW(list, LVM_SETBKCOLOR, 0, kListBackground);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_imageList));
  // The mask equals the value, so only full-row select and sub-item images are switched on and
  // other extended styles are left alone.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES,
               LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
  for (int i = 0; i < DEVICE_COLUMNS; ++i) {
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    // A width of 0 makes the column present but invisible.
    column.cx = kColumns[i].width;
    column.pszText = const_cast<wchar_t*>(kColumns[i].heading);
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

void CLumarcClientDlg::SetupToolTips() {
  // The tooltip belongs to the dialog. TTF_IDISHWND below makes each tool's uId a control's window
  // handle. It only sees mouse messages because PreTranslateMessage relays them.
  m_toolTip =
      CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!m_toolTip) return;
  SendMessageW(m_toolTip, TTM_ACTIVATE, TRUE, 0);
  const int tips[][2] = {
      {IDC_BTN_HELP, IDS_TIP_HELP},
      {IDC_BTN_ABOUT, IDS_TIP_ABOUT},
      {IDC_BTN_MINIMIZE, IDS_TIP_MINIMIZE},
      {IDC_BTN_CLOSE, IDS_TIP_CLOSE},
  };
  for (const auto& tip : tips) {
    std::wstring text = wnd::ResString(tip[1]);
    TOOLINFOW info = {};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = hwnd();
    info.uId = reinterpret_cast<UINT_PTR>(Item(tip[0]));
    info.lpszText = &text[0];
    SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
}

// The order matters. The logic is stopped before the timers, sockets and Wi-Fi it relies on are
// torn down, and the log lock goes last because nothing logs after it. TerminateProcess ends the
// process here, so nothing after this method runs.
void CLumarcClientDlg::DestroyWindow() {
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast exit...");
  m_logic.Shutdown();
  if (!WTSUnRegisterSessionNotification(hwnd())) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "WTS Unregister notification failed.");
  }
  RemoveTrayIcon();
  for (int id : {TIMER_DEVICE_TTL, TIMER_LIST_VIEW, TIMER_CONNECT_TIMEOUT}) ::KillTimer(hwnd(), id);
  if (m_broadcast) {
    StopBroadcast(m_broadcast);
    m_broadcast = nullptr;
  }
  if (m_discovery) {
    StopDiscovery(m_discovery);
    m_discovery = nullptr;
  }
  m_wlan->Close();
  m_list.DeleteAllRowButtons();
  WinsockStop();
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Orvicast exit end.");
  LogLockDelete();
  TerminateProcess(GetCurrentProcess(), 0);
}

// ---- Messages ----

bool CLumarcClientDlg::PreTranslateMessage(MSG* msg) {
  // Swallowing Enter and Escape before the dialog's own key handling keeps them from ending the
  // dialog as OK or Cancel.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return true;
  // Mouse presses aimed at the list control itself are dropped, so its rows are never selected by
  // clicking.
  if ((msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN) && msg->hwnd == m_list.hwnd()) {
    return true;
  }
  // The tooltip sees each message before the base dialog processes it.
  if (m_toolTip) SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
  return wnd::Dialog::PreTranslateMessage(msg);
}

LRESULT CLumarcClientDlg::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_WTSSESSION_CHANGE:
      m_logic.OnSessionChange(wparam, static_cast<uint32_t>(lparam));
      return 0;
    case LQC_MSG_DISCOVERY_REPLY:
      // A null reply pointer is ignored. Otherwise wparam is narrowed to 32 bits and the reply is
      // passed by reference.
      if (lparam)
        m_logic.OnDiscoveryReply(static_cast<uint32_t>(wparam), *reinterpret_cast<DiscoveryReply*>(lparam));
      return 0;
    case LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE:
      m_logic.OnWifiScanComplete();
      return 0;
    case LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS:
      m_logic.OnWifiConnectComplete();
      return 0;
    case LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL:
      m_logic.OnWifiInterfaceRemoval();
      return 0;
    case LQC_MSG_LIST_BUTTON:
      m_logic.OnListButton(static_cast<int>(wparam));
      return 0;
    case LQC_MSG_TRAY_NOTIFY:
      return OnTrayNotify(wparam, lparam);
    case WM_TIMER:
      m_logic.OnTimer(static_cast<int>(wparam));
      // m_logic gets every timer, and the base procedure still sees the message afterwards.
      break;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return TRUE;  // WM_PAINT fills the whole background
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
      return OnCtlColor(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_LBUTTONDOWN:
      OnLButtonDown();
      break;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system, so they are masked off
      // before comparing.
      if ((wparam & 0xFFF0) == 0x10) {
        OnAbout();
        return 0;
      }
      break;
    case WM_COMMAND:
      if (OnCommand(LOWORD(wparam), HIWORD(wparam))) return 0;
      break;
    default:
      // Messages in the session-event range count as handled only when OnSessionEvent says so.
      // Otherwise they reach the base procedure.
      if (msg >= LQC_MSG_EVENT_DISPLAY_CONNECTED && msg <= LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS &&
          m_logic.OnSessionEvent(msg, wparam, lparam)) {
        return 0;
      }
      break;
  }
  return wnd::Dialog::WndProc(msg, wparam, lparam);
}

// Tray-menu items are matched first, whatever the notification code. Dialog buttons act only on
// BN_CLICKED.
bool CLumarcClientDlg::OnCommand(int id, int code) {
  switch (id) {
    case ID_TRAY_SHOW:
      OnShowMainWindow();
      return true;
    case ID_TRAY_FLUENT:
      m_logic.OnFluentMode();
      return true;
    case ID_TRAY_NORMAL:
      m_logic.OnNormalMode();
      return true;
    case ID_TRAY_HELP:
      OnHelp();
      return true;
    case ID_TRAY_ABOUT:
      OnAbout();
      return true;
    default:
      break;
  }
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_BTN_HELP:
      OnHelp();
      return true;
    case IDC_BTN_ABOUT:
      OnAbout();
      return true;
    case IDC_BTN_MINIMIZE:
      // Minimising means hiding into the tray, because AddTrayIcon also hides the window.
      AddTrayIcon();
      return true;
    case IDC_BTN_CLOSE:
      // Posted, so the close happens after this click handler has returned.
      PostMessageW(hwnd(), WM_CLOSE, 0, 0);
      return true;
    default:
      return false;
  }
}

void CLumarcClientDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd(), &paint);
  RECT client;
  GetClientRect(hwnd(), &client);
  if (IsIconic(hwnd())) {
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    // The icon is centred. With a 32-pixel client and a 32-pixel icon, x = (32 - 32 + 1) / 2 = 0.
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
  } else {
    // The whole client area is filled here, which is why WM_ERASEBKGND does nothing.
    FillRect(dc, &client, m_background);
  }
  EndPaint(hwnd(), &paint);
}

LRESULT CLumarcClientDlg::OnCtlColor(HDC dc, HWND control) {
  switch (GetDlgCtrlID(control)) {
    case IDC_SEARCHING_TEXT:
    case IDC_LIST_TITLE:
    case IDC_WINDOW_TITLE: {
      int id = GetDlgCtrlID(control);
      SetTextColor(dc, kWhite);
      SetBkMode(dc, TRANSPARENT);
      SelectObject(dc, id == IDC_SEARCHING_TEXT ? m_fontSearch
                       : id == IDC_LIST_TITLE   ? m_fontList
                                                : m_fontTitle);
      // The null brush lets the dialog's painted background show behind the white text.
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case IDC_LATENCY:
      // The property's integer is used directly as the COLORREF. A label whose property is unset
      // gets 0, which is black.
      SetTextColor(dc, static_cast<COLORREF>(reinterpret_cast<uintptr_t>(GetPropW(control, kColorProp))));
      SetBkMode(dc, TRANSPARENT);
      SelectObject(dc, m_fontTitle);
      return reinterpret_cast<LRESULT>(m_background);
    default:
      // The text background matches the returned brush, so controls blend with the dialog colour.
      SetBkColor(dc, kBackground);
      return reinterpret_cast<LRESULT>(m_background);
  }
}

void CLumarcClientDlg::OnLButtonDown() {
  // The background acts as the caption the window does not have.
  ReleaseCapture();
  SendMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
  // After the drag, the window and all its children are repainted at once.
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---- Tray ----

void CLumarcClientDlg::AddTrayIcon() {
  NOTIFYICONDATAW icon = {};
  icon.cbSize = sizeof(icon);
  icon.hWnd = hwnd();
  // This icon ID must match the one RemoveTrayIcon deletes and the one OnTrayNotify accepts.
  icon.uID = IDI_TRAY;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = LQC_MSG_TRAY_NOTIFY;
  icon.hIcon = m_hTrayIcon;
  // GetWindowTextW keeps room for the terminator, so the tip holds at most 62 characters of the
  // title.
  GetWindowTextW(hwnd(), icon.szTip, 63);
  Shell_NotifyIconW(NIM_ADD, &icon);
  ShowWindow(hwnd(), SW_HIDE);
}

void CLumarcClientDlg::RemoveTrayIcon() {
  NOTIFYICONDATAW icon = {};
  icon.cbSize = sizeof(icon);
  icon.hWnd = hwnd();
  icon.uID = IDI_TRAY;
  Shell_NotifyIconW(NIM_DELETE, &icon);
}

LRESULT CLumarcClientDlg::OnTrayNotify(WPARAM wparam, LPARAM lparam) {
  // With the default notify version, wparam carries the icon's ID and lparam the mouse message.
  if (wparam != IDI_TRAY) return 1;
  if (lparam == WM_LBUTTONUP) {
    OnShowMainWindow();
  } else if (lparam == WM_RBUTTONUP) {
    POINT at;
    GetCursorPos(&at);
    HMENU menu = CreatePopupMenu();
    const int items[][2] = {{ID_TRAY_SHOW, IDS_SHOW_MAIN_WINDOW}, {ID_TRAY_NORMAL, IDS_NORMAL_MODE},
                            {ID_TRAY_FLUENT, IDS_FLUENT_MODE},    {ID_TRAY_HELP, IDS_HELP},
                            {ID_TRAY_ABOUT, IDS_ABOUT},           {kTrayMenuExit, IDS_EXIT}};
    int checked = m_logic.CheckedModeItem();
    for (size_t i = 0; i < sizeof(items) / sizeof(items[0]); ++i) {
      // Separators go between items only, so the six items get five separators.
      if (i > 0) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      // Only the item whose ID equals the logic's checked mode item gets a check mark.
      UINT flags = MF_STRING | (items[i][0] == checked ? MF_CHECKED : MF_UNCHECKED);
      AppendMenuW(menu, flags, items[i][0], wnd::ResString(items[i][1]).c_str());
    }
    // Without the foreground the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(hwnd());
    // Without TPM_RETURNCMD, the chosen item arrives as a WM_COMMAND and reaches OnCommand.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
    // This null message after the menu returns completes the foreground switch made for the menu.
    PostMessageW(hwnd(), WM_NULL, 0, 0);
    DestroyMenu(menu);
  }
  return 0;
}

void CLumarcClientDlg::OnShowMainWindow() {
  SetActiveWindow(hwnd());
  // SW_SHOW undoes the hide done by AddTrayIcon, and SW_RESTORE undoes any minimise. The tray icon
  // stays in place.
  ShowWindow(hwnd(), SW_SHOW);
  ShowWindow(hwnd(), SW_RESTORE);
  SetForegroundWindow(hwnd());
}

void CLumarcClientDlg::OnHelp() {
  MessageBoxW(hwnd(), wnd::ResString(IDS_HELP_TEXT).c_str(), wnd::ResString(IDS_HELP).c_str(), MB_OK);
}

void CLumarcClientDlg::OnAbout() {
  CAboutDlg about(hwnd());
  // Modal: this returns only when the about box is closed.
  about.DoModal();
}

// ---- MainWindowHost: controls ----

void CLumarcClientDlg::ShowControl(int id, bool show) {
  ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE);
}

void CLumarcClientDlg::SetStatusBitmap(int bitmap) {
  // Any ID other than IDB_STATUS_CONNECTED shows the idle bitmap. The static control does not take
  // ownership, so the dialog still deletes both bitmaps.
  HBITMAP image = bitmap == IDB_STATUS_CONNECTED ? m_hbmConnected : m_hbmIdle;
  SendMessageW(Item(IDC_STATUS_PICTURE), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
}

void CLumarcClientDlg::SetStatusText(const std::string& text, uint32_t colour) {
  HWND label = Item(IDC_LATENCY);
  SetWindowTextW(label, wnd::Widen(text.c_str()).c_str());
  SetPropW(label, kColorProp, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(colour)));
  // Invalidating forces a repaint, so OnCtlColor reads the new colour property.
  InvalidateRect(label, nullptr, TRUE);
}

std::string CLumarcClientDlg::Text(int id) {
  // Gives the logic a narrow string. ShowMessageBox widens it back.
  return wnd::Narrow(wnd::ResString(id).c_str());
}

// ---- MainWindowHost: the list ----

void CLumarcClientDlg::InsertRow(int row, int image) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = row;
  item.pszText = const_cast<wchar_t*>(L"");
  item.iImage = image;
  // The new row carries empty main text and an image index into the image list. The list shifts
  // later rows down by one.
  SendMessageW(m_list.hwnd(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void CLumarcClientDlg::SetCell(int row, int column, const std::string& text) {
  std::wstring wide = CellText(text);
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = &wide[0];
  if (wide.empty()) item.pszText = const_cast<wchar_t*>(L"");
  // LVM_SETITEMTEXTW takes the row from wparam and the column from iSubItem.
  SendMessageW(m_list.hwnd(), LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void CLumarcClientDlg::DeleteRow(int row) {
  m_list.DeleteRow(row);
}

void CLumarcClientDlg::AddRowButton(int row, int caption) {
  // Every row button sits in the COL_BUTTON column and gets a caption loaded from the given
  // resource ID.
  m_list.AddRowButton(row, COL_BUTTON, wnd::ResString(caption).c_str(), hwnd());
}

void CLumarcClientDlg::SetRowButtonText(int row, int caption) {
  m_list.SetRowButtonText(row, wnd::ResString(caption).c_str());
}

void CLumarcClientDlg::EnableRowButton(int row, bool enable) {
  // The list's method takes the enable flag before the row.
  m_list.EnableRowButton(enable ? TRUE : FALSE, row);
}

void CLumarcClientDlg::SetRowButtonColour(int row, ButtonColour colour) {
  switch (colour) {
    case BUTTON_GREY:
      m_list.SetRowButtonGrey(row);
      break;
    case BUTTON_GREEN:
      m_list.SetRowButtonGreen(row);
      break;
    default:
      // Any colour other than grey or green gives blue.
      m_list.SetRowButtonBlue(row);
      break;
  }
}

void CLumarcClientDlg::GrowByRows(int rows) {
  RECT window;
  GetWindowRect(hwnd(), &window);
  int height = window.bottom - window.top;
  // Nothing moves unless RowsThatFit allows at least one row. For n = 2, the window and the list
  // each grow by 102 pixels.
  int n = RowsThatFit(height, rows, m_maxHeight);
  if (n <= 0) return;
  MoveWindow(hwnd(), window.left, window.top, window.right - window.left, height + n * kRowHeight, TRUE);
  RECT list;
  GetWindowRect(m_list.hwnd(), &list);
  // The list's screen rectangle is converted to dialog client coordinates, which MoveWindow
  // expects for a child. The RECT is treated as two POINTs.
  MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&list), 2);
  MoveWindow(m_list.hwnd(), list.left, list.top, list.right - list.left,
             list.bottom - list.top + n * kRowHeight, TRUE);
  RedrawList();
}

void CLumarcClientDlg::ShrinkByRow() {
  RECT window;
  GetWindowRect(hwnd(), &window);
  int height = window.bottom - window.top;
  // The window never shrinks below its template height. With a minimum of 300, a 351-pixel window
  // shrinks to 300, and a 300-pixel window does not change.
  if (height - kRowHeight < m_minHeight) return;
  MoveWindow(hwnd(), window.left, window.top, window.right - window.left, height - kRowHeight, TRUE);
  RECT list;
  GetWindowRect(m_list.hwnd(), &list);
  MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&list), 2);
  MoveWindow(m_list.hwnd(), list.left, list.top, list.right - list.left, list.bottom - list.top - kRowHeight,
             TRUE);
  RedrawList();
}

void CLumarcClientDlg::RedrawList() {
  const UINT flags = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW;
  RedrawWindow(hwnd(), nullptr, nullptr, flags);
  RedrawWindow(m_list.hwnd(), nullptr, nullptr, flags);
  // Row buttons are redrawn last, after the list beneath them has painted.
  m_list.RedrawRowButtons();
}

void CLumarcClientDlg::UpdateWindow() {
  ::UpdateWindow(hwnd());
}

void CLumarcClientDlg::ShowMessageBox(const std::string& text, int caption) {
  MessageBoxW(hwnd(), wnd::Widen(text.c_str()).c_str(), wnd::ResString(caption).c_str(), MB_OK);
}

void CLumarcClientDlg::SetTimer(int id, int milliseconds) {
  ::SetTimer(hwnd(), id, milliseconds, nullptr);
}

void CLumarcClientDlg::KillTimer(int id) {
  ::KillTimer(hwnd(), id);
}

// ---- MainWindowHost: the session ----

void* CLumarcClientDlg::CreateSession(const char* ip, int width, int height, uint32_t serial) {
  int error = 0;
  // Session events are posted to this window asynchronously. The error code is not passed back to
  // the caller.
  return LumarcClientCreate(ip, LQP_DEVICE_PORT, PostMessageW, hwnd(), &error, width, height, 0, serial);
}

void CLumarcClientDlg::CloseSession(void* session, int no_bye) {
  LumarcClientClose(static_cast<LumarcClientHandle>(session), no_bye);
}

void CLumarcClientDlg::CloseSessionForLock(void* session, int* width, int* height) {
  LumarcClientCloseForLock(static_cast<LumarcClientHandle>(session), width, height);
}

void CLumarcClientDlg::RestoreResolution(int* width, int* height) {
  LumarcClientRestoreResolution(width, height);
}

void CLumarcClientDlg::SetFluentMode(void* session, int mode) {
  LumarcClientSetFluentMode(static_cast<LumarcClientHandle>(session), mode);
}

// ---- MainWindowHost: network, settings, power ----

int CLumarcClientDlg::SetDhcp() {
  return ::SetDhcp();
}

int CLumarcClientDlg::SetStaticIp() {
  return ::SetStaticIp();
}

int CLumarcClientDlg::ScanHotspots(HotspotMap* map) {
  return m_wlan->ScanHotspots(HOTSPOT_SSID_PREFIX, map);
}

int CLumarcClientDlg::ConnectHotspot(const HotspotInfo& hotspot, const char* key, int key_length) {
  return m_wlan->ConnectHotspot(hotspot, key, key_length);
}

int CLumarcClientDlg::ReadSetting(const char* key, char* value, size_t max) {
  return GetConfigValue(nullptr, key, value, max);
}

bool CLumarcClientDlg::IsScreenSaverSet() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return true;  // an unreadable key counts as a configured screen saver
  }
  DWORD size = 0;
  // Only the value's size is queried. Its presence alone means a screen saver is configured, and a
  // missing value gives false.
  bool set = RegQueryValueExW(key, L"SCRNSAVE.EXE", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

// Never beside a capture of the session's (client/screen_lock.h). Where the
// screen lock stays busy (a capture stuck in the system holds it) the state
// is not asked for: false, so the screen saver is left as it is, and the
// session's end cannot turn on one that was off.
bool CLumarcClientDlg::ScreenSaverActive() {
  bool active = false;
  switch (ScreenSaverActiveQuery(&active)) {
    case SCREEN_SAVER_ANSWERED:
      return active;
    case SCREEN_SAVER_LOCK_BUSY:
      LogWrite(LogLock(), LOG_USER | LOG_WARNING,
               "%s-%d: the screen lock is busy; the screen saver is left as it is", "KeepAwake", __LINE__);
      return false;
    case SCREEN_SAVER_FAILED:
    default:
      // A failed or unexpected query counts as active.
      return true;
  }
}

int CLumarcClientDlg::SetScreenSaverActive(bool active) {
  // SPIF_SENDWININICHANGE announces the change to other windows. The nonzero-on-success result is
  // returned as it is.
  return SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active ? TRUE : FALSE, nullptr,
                               SPIF_SENDWININICHANGE);
}

uint32_t CLumarcClientDlg::SetExecutionState(uint32_t state) {
  // Returns the previous execution state, or 0 when the call fails.
  return SetThreadExecutionState(static_cast<EXECUTION_STATE>(state));
}

uint32_t CLumarcClientDlg::OwnSessionId() {
  DWORD id = 0;
  // If this process's session cannot be read, the active console session is reported instead.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &id)) return WTSGetActiveConsoleSessionId();
  return id;
}
#endif
