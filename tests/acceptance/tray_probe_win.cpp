// tray-probe: a notification-area icon and nothing else, to prove what the
// acceptance test relies on before it drives the real program: that an X
// click on the icon docked in the X system tray reaches the owner as the
// icon's callback message, and that an item of the icon's popup menu can be
// chosen by a click at the place where it is drawn.
//
//   tray-probe LOGFILE
//
// Writes one line per event to LOGFILE: "ready", "lbuttonup", "rbuttonup",
// "menu closed", "command N". The right button opens a menu shaped like the
// program's own (six items between separators, the second checked); item 6
// removes the icon and ends the probe with code 0. Without any click for two
// minutes it ends with code 3.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

const UINT kCallback = WM_APP + 1;
const UINT kIconId = 7;
const UINT_PTR kGiveUpTimer = 1;
HANDLE g_log = INVALID_HANDLE_VALUE;
int g_exit_code = 0;

void Log(const std::string& line) {
  std::string l = line + "\n";
  DWORD n = 0;
  WriteFile(g_log, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
  FlushFileBuffers(g_log);
}

void ShowMenu(HWND hwnd) {
  HMENU menu = CreatePopupMenu();
  const wchar_t* names[] = {L"One", L"Two", L"Three", L"Four", L"Five", L"Six"};
  for (UINT i = 0; i < 6; ++i) {
    if (i) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (i == 1 ? MF_CHECKED : 0), i + 1, names[i]);
  }
  POINT p;
  GetCursorPos(&p);
  // The owner must be the foreground window, or the menu does not close
  // when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, p.x, p.y, 0, hwnd, nullptr);
  DestroyMenu(menu);
  Log("menu closed");
}

void RemoveIcon(HWND hwnd) {
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &nid);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kCallback:
      if (wp != kIconId) return 0;
      if (lp == WM_LBUTTONUP) Log("lbuttonup");
      if (lp == WM_RBUTTONUP) {
        Log("rbuttonup");
        ShowMenu(hwnd);
      }
      return 0;
    case WM_COMMAND:
      Log("command " + std::to_string(LOWORD(wp)));
      if (LOWORD(wp) == 6) DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      if (wp == kGiveUpTimer) {
        Log("timeout");
        g_exit_code = 3;
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      RemoveIcon(hwnd);
      PostQuitMessage(g_exit_code);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  g_log = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (g_log == INVALID_HANDLE_VALUE) return 2;

  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"OrvTrayProbe";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(L"OrvTrayProbe", L"tray probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, instance, nullptr);
  if (!hwnd) return 2;

  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kCallback;
  nid.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  lstrcpynW(nid.szTip, L"tray probe", 64);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    Log("add failed");
    return 1;
  }
  SetTimer(hwnd, kGiveUpTimer, 120000, nullptr);
  Log("ready");

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  CloseHandle(g_log);
  return static_cast<int>(m.wParam);
}
