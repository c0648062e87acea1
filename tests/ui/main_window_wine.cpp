// The real main window under Wine, against the test projector in a network
// namespace (main_window_netns.sh runs it). The window runs its modal loop
// on the main thread, as in the program; a driver thread plays the user
// (real key and mouse input through SendInput), reads the window back with
// Win32 queries, commands the projector through its command file, reads the
// projector's answers from its log and writes screenshots. At the end it
// chooses Exit (IDCANCEL) with a session running: the window's end
// terminates the process, so exit code 0 means every check passed; a failed
// check ends the process with code 1 instead.
//
// The second scenario, "hotspot", gives the window a Wi-Fi client over a
// scripted Native Wi-Fi service: the driver lists the projector hotspots,
// says which one Windows is on and plays the service's notifications, while
// the projector answers from 192.168.43.1 too, its address on its own
// hotspot. It ends with a real click on the close button during a session
// and writes the bye count the projector must then show.
//
// The third, "nodiscovery", runs where no UDP port is left for discovery:
// boxes 108 and 110, then the hotspot rows.
//
//   orv_main_window_wine.exe LANGUAGE(en|zh) [tour|hotspot|nodiscovery]
// Environment: ORV_PROJECTOR_CMD, ORV_PROJECTOR_LOG (Windows paths of the
// projector's command file and log), ORV_SHOTS (folder for screenshots),
// ORV_PEER_IP (the projector's address), ORV_EXPECT (hotspot: the file for
// the expected bye count).
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "client/screen_lock.h"
#include "client/session.h"
#include "net/discovery.h"
#include "net/wlan.h"
#include "res/resource.h"
#include "stuck_screen_reader.h"
#include "test_env.h"
#include "tests/net/wlan_scripted_api.h"
#include "ui/app/shell_rules.h"
#include "ui/main_dlg.h"
#include "ui/wnd/resources.h"

namespace {

int g_failures = 0;
std::string g_language;

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

#define CHECK(cond)                                      \
  do {                                                   \
    if (cond) {                                          \
      Note("ok   %s", #cond);                            \
    } else {                                             \
      ++g_failures;                                      \
      Note("FAIL %s:%d: %s", __FILE__, __LINE__, #cond); \
    }                                                    \
  } while (0)

std::string Env(const char* name) {
  char value[1024] = {};
  DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// The scenario's start: the window is made and shown once the program has
// loaded under Wine, which on a slow build of a busy machine takes seconds;
// the bound is far above that, since nothing else is waited for there.
const int kScenarioStartMs = 60000;

// The application log, watched from before the window is made.
orv_test::AppLogWatch* g_log = nullptr;

bool WaitFor(const std::function<bool()>& done, int ms, int line = __builtin_LINE()) {
  DWORD start = GetTickCount();
  for (int waited = 0; waited <= ms; waited += 50) {
    if (done()) {
      orv_test::NoteSlowWait(line, GetTickCount() - start, ms);
      return true;
    }
    Sleep(50);
  }
  return done();
}

HWND Main() {
  return g_hMainWnd;
}

// Runs a call on the window's thread, which the driver waits for: the
// screen-saver calls of the test, so that none runs beside one of the
// window's own calls into the display driver (client/screen_lock.h: under
// Wine a screen-saver query beside another thread's screen read can
// deadlock the process's display connection, and the window's thread makes
// such reads of its own). A hook on that thread (set in main) runs it.
const UINT kOnWindowThread = WM_APP + 0x3F00;
const WPARAM kOnWindowThreadTag = 0x0A5C;

LRESULT CALLBACK OnWindowThreadHook(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && sent->message == kOnWindowThread && sent->wParam == kOnWindowThreadTag)
    (*reinterpret_cast<const std::function<void()>*>(sent->lParam))();
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void OnWindowThread(const std::function<void()>& call) {
  SendMessageW(Main(), kOnWindowThread, kOnWindowThreadTag, reinterpret_cast<LPARAM>(&call));
}

// Waits for the window to show at the scenario's start, and says when it did.
void StartShown() {
  DWORD start = GetTickCount();
  CHECK(WaitFor([] { return Main() && IsWindowVisible(Main()); }, kScenarioStartMs));
  Note("     the window showed %lu ms after the driver started", GetTickCount() - start);
}

HWND Item(int id) {
  return GetDlgItem(Main(), id);
}
// The control's own visibility (IsWindowVisible also needs the parent shown).
bool Shown(HWND w) {
  return w && (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}
bool Shown(int id) {
  return Shown(Item(id));
}

std::wstring TextOf(HWND w) {
  wchar_t text[1024] = {};
  GetWindowTextW(w, text, 1024);
  return text;
}

int Rows() {
  return static_cast<int>(SendMessageW(Item(IDC_DEVICE_LIST), LVM_GETITEMCOUNT, 0, 0));
}

std::string Cell(int row, int column) {
  wchar_t text[64] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 64;
  SendMessageW(Item(IDC_DEVICE_LIST), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return wnd::Narrow(text);
}

int WindowHeight() {
  RECT r;
  GetWindowRect(Main(), &r);
  return r.bottom - r.top;
}

// The row button whose centre lies in row's rectangle.
HWND RowButton(int row) {
  HWND list = Item(IDC_DEVICE_LIST);
  RECT item = {};
  item.left = LVIR_BOUNDS;
  if (!SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&item))) return nullptr;
  for (HWND child = GetWindow(list, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&r), 2);
    int y = (r.top + r.bottom) / 2;
    if (Shown(child) && y >= item.top && y < item.bottom) return child;
  }
  return nullptr;
}

// ---- Real input ----
//
// Wine keeps two pointers: the one of its server, which SendInput moves and
// which decides where a button goes, and the X pointer, which Wine warps
// after it. They part in two ways, and Wine then moves its own back to where
// X has it. A thread busy with messages reads its X events late, and takes a
// crossing event for a move to where the pointer was when X sent it (seen:
// the Enter of the Connect click, read by the window's thread after the
// window had gone to the tray, came between the test's move onto the tray
// icon and its press, and the click went to the desktop). And while an open
// menu holds the X pointer, Wine cannot warp it, so any GetCursorPos made
// 100 ms after a move (the session's capture makes one every frame) returns
// the server's pointer to the X one. So a click wakes the window's thread to
// read its queue, moves, waits until the target is the window under the
// point, and sends each button with a move to the point in the same call,
// press and release apart; it tells whether the pointer was there after
// each.

enum ClickResult { kClickLanded, kClickMoved, kClickNoTarget };

// What the window's thread shows at once when it is free (a click's effect,
// the rows after a Wi-Fi notification, the window shown or enabled): up to
// 2.7 s here with two busy cores, the thread still in the work of the step
// before, and more on a slower build.
const int kReactMs = 15000;
const int kRestMs = 150;     // the target under the point before the press
const int kPressMs = 50;     // between press and release
const int kSettleMs = 5000;  // for the target to come under the point

bool SamePoint(POINT a, POINT b) {
  return a.x == b.x && a.y == b.y;
}

POINT Cursor() {
  POINT p = {-1, -1};
  GetCursorPos(&p);
  return p;
}

POINT CentreOf(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A move to at, then the button event `button` (none: 0), in one call.
void SendMouse(POINT at, DWORD button) {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[2] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = (at.x * 65535) / (w - 1);
    i.mi.dy = (at.y * 65535) / (h - 1);
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = button | MOUSEEVENTF_ABSOLUTE;
  SendInput(button ? 2 : 1, in, sizeof(INPUT));
}

std::string Describe(HWND w) {
  char cls[64] = {};
  if (w) GetClassNameA(w, cls, sizeof(cls));
  char text[96];
  std::snprintf(text, sizeof(text), "%p (%s)", static_cast<void*>(w), cls);
  return text;
}

bool Under(POINT at, HWND target) {
  HWND w = WindowFromPoint(at);
  return w && (w == target || IsChild(target, w));
}

ClickResult ClickOn(const char* what, HWND target, POINT at, bool right) {
  // A second press at the same place within the double-click time is a
  // double-click, which an owner-drawn button takes for no press at all.
  static DWORD last_time = GetTickCount() - 100000;
  static POINT last_at = {-100, -100};
  DWORD gap = GetDoubleClickTime() + 50;
  if (std::abs(last_at.x - at.x) <= 4 && std::abs(last_at.y - at.y) <= 4 && GetTickCount() - last_time < gap)
    Sleep(gap - (GetTickCount() - last_time));

  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(Main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
  SendMouse(at, 0);
  DWORD start = GetTickCount(), under_since = start;
  bool rested = false;
  while (!rested && GetTickCount() - start < kSettleMs) {
    Sleep(10);
    if (!Under(at, target))
      under_since = GetTickCount();
    else
      rested = GetTickCount() - under_since >= static_cast<DWORD>(kRestMs);
  }
  if (!rested) {
    Note("     %s %s is not under the point %ld,%ld: %s is", what, Describe(target).c_str(), at.x, at.y,
         Describe(WindowFromPoint(at)).c_str());
    return kClickNoTarget;
  }
  SendMouse(at, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  POINT pressed = Cursor();
  Sleep(kPressMs);
  SendMouse(at, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  POINT released = Cursor();
  last_time = GetTickCount();
  last_at = at;
  if (SamePoint(pressed, at) && SamePoint(released, at)) return kClickLanded;
  Note(
      "     the pointer was at %ld,%ld after the press and at %ld,%ld after the release on %s, not at "
      "%ld,%ld",
      pressed.x, pressed.y, released.x, released.y, what, at.x, at.y);
  return kClickMoved;
}

// Clicks target at `at` and waits up to ms for effect. A click without effect
// is repeated only when the pointer was seen elsewhere during it, so it cannot
// have arrived; one that arrived without effect is the program's fault.
bool ClickFor(const char* what, HWND target, POINT at, bool right, const std::function<bool()>& effect,
              int ms) {
  for (int attempt = 1;; ++attempt) {
    ClickResult result = ClickOn(what, target, at, right);
    if (result == kClickNoTarget) return false;
    if (WaitFor(effect, ms)) return true;
    if (result == kClickLanded || attempt == 3) return false;
    Note("     the click on %s did not arrive: clicking again", what);
  }
}

void Key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// ---- The projector ----

void Projector(const char* line) {
  FILE* f = std::fopen(Env("ORV_PROJECTOR_CMD").c_str(), "ab");
  if (!f) return;
  std::fprintf(f, "%s\n", line);
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The value of key in the projector's latest statistics line, -1 without one.
// Under load the projector can take seconds to answer.
long long Stat(const char* key) {
  std::string before = ReadFile(Env("ORV_PROJECTOR_LOG"));
  Projector("stats");
  std::string line;
  bool answered = WaitFor(
      [&] {
        std::string log = ReadFile(Env("ORV_PROJECTOR_LOG"));
        size_t at = log.rfind("ok connected=");
        if (at == std::string::npos || at < before.size()) return false;
        line = log.substr(at, log.find('\n', at) - at);
        return true;
      },
      10000);
  if (!answered) {
    Note("     the projector gave no statistics within 10 s");
    return -1;
  }
  std::string pattern = std::string(" ") + key + "=";
  size_t at = line.find(pattern);
  if (at == std::string::npos) {
    pattern = std::string(key) + "=";
    if (line.compare(3, pattern.size(), pattern) != 0) return -1;
    at = 2;
  }
  return std::atoll(line.c_str() + at + pattern.size());
}

// ---- Boxes and screenshots ----

struct Found {
  HWND exclude;
  HWND box;
};

BOOL CALLBACK FindBox(HWND w, LPARAM param) {
  Found* found = reinterpret_cast<Found*>(param);
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (w != found->exclude && pid == GetCurrentProcessId() && IsWindowVisible(w) &&
      wcscmp(cls, L"#32770") == 0) {
    found->box = w;
    return FALSE;
  }
  return TRUE;
}

// Counts the boxes (dialogs) of this process that are on screen, the main
// window aside.
BOOL CALLBACK CountBoxes(HWND w, LPARAM count) {
  Found found = {Main(), nullptr};
  FindBox(w, reinterpret_cast<LPARAM>(&found));
  if (found.box) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

HWND WaitForBox(int ms) {
  Found found = {Main(), nullptr};
  WaitFor(
      [&] {
        found.box = nullptr;
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
        return found.box != nullptr;
      },
      ms);
  return found.box;
}

void CloseBox(HWND box) {
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 3000);
}

// The screen as a 24-bit BMP in the shots folder; the runner converts it.
void Screenshot(const char* name) {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  {
    ScreenReadLock lock;  // never beside the window's screen-saver query
    if (lock.may_read()) BitBlt(dc, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  }
  SelectObject(dc, old);
  int stride = ((w * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
  file.bfSize = file.bfOffBits + stride * h;
  std::string path = Env("ORV_SHOTS") + "\\" + g_language + "-" + name + ".bmp";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(&file, sizeof(file), 1, f);
    std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, f);
    std::fwrite(bits, 1, static_cast<size_t>(stride) * h, f);
    std::fclose(f);
  }
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// Something on the screen changes, so the session encodes a frame.
void ChangeScreen() {
  static int n = 0;
  HWND w =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE | SS_BLACKRECT,
                      400 + (++n % 5) * 40, 600, 200, 120, nullptr, nullptr, nullptr, nullptr);
  Sleep(400);
  DestroyWindow(w);
}

// ---- The scenario ----

void ConnectRow0() {
  HWND button = RowButton(0);
  CHECK(button != nullptr);
  if (!button) return;
  SetForegroundWindow(Main());
  // The click's own effect, at once: the row is marked connecting.
  CHECK(ClickFor(
      "Connect", button, CentreOf(button), false, [] { return Cell(0, COL_CONNECTED) == "1"; }, kReactMs));
  bool connected = WaitFor([] { return Stat("connected") == 1 && Stat("conn_frames") > 0; }, 20000);
  CHECK(connected);
  CHECK(WaitFor([] { return !IsWindowVisible(Main()); }, 5000));  // to the tray
  CHECK(Cell(0, COL_CONNECTED) == "1");
  CHECK(TextOf(RowButton(0)) == wnd::ResString(IDS_DISCONNECT));
}

// Wine without a system tray on the X display shows the icons in a small
// window of its own, one cell of the small-icon size and a 2-pixel border
// each; the program's icon is the only one.
// It starts in the top left corner, where the main window is too: it is
// moved aside and kept on top so the clicks reach it.
HWND TrayWindow() {
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  RECT r;
  if (tray && GetWindowRect(tray, &r) && r.left < 400) {
    SetWindowPos(tray, HWND_TOPMOST, 600, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    Sleep(200);
  }
  return tray;
}

// The program's icon in the tray window, and its centre.
HWND TrayIcon(POINT* at) {
  HWND tray = TrayWindow();
  if (!tray || !IsWindowVisible(tray)) return nullptr;
  HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr);
  if (icon) *at = CentreOf(icon);
  return icon;
}

void ShowFromTray() {
  POINT at = {};
  HWND icon = TrayIcon(&at);
  CHECK(icon != nullptr);
  if (icon)
    CHECK(ClickFor(
        "the tray icon", icon, at, false, [] { return IsWindowVisible(Main()) != FALSE; }, kReactMs));
  CHECK(TrayWindow() && IsWindowVisible(TrayWindow()));  // the icon stays
}

BOOL CALLBACK FindMenuWindow(HWND w, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (IsWindowVisible(w) && wcscmp(cls, L"#32768") == 0) {
    *reinterpret_cast<HWND*>(param) = w;
    return FALSE;
  }
  return TRUE;
}

int TrayIconCount() {
  int count = 0;
  HWND tray = TrayWindow();
  for (HWND icon = tray ? FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr) : nullptr; icon;
       icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr))
    ++count;
  return count;
}

// Where Wine's table of user-interface handles (windows, icons, menus) gives
// out its next entry: a freed entry is handed out again first, so each handle
// left alive moves this on by one step of 2.
int NextUserHandle() {
  static const BYTE bits[16 * 2] = {};
  HICON probe = CreateIcon(nullptr, 16, 16, 1, 1, bits, bits);
  int at = static_cast<int>(reinterpret_cast<uintptr_t>(probe) & 0xFFFF);
  DestroyIcon(probe);
  return at;
}

// The tray menu, opened with a right click on the icon.
HWND OpenTrayMenu() {
  POINT at = {};
  HWND icon = TrayIcon(&at);
  if (!icon) return nullptr;
  HWND menu = nullptr;
  auto shown = [&] {
    menu = nullptr;
    EnumWindows(FindMenuWindow, reinterpret_cast<LPARAM>(&menu));
    return menu != nullptr;
  };
  if (!ClickFor("the tray icon (right button)", icon, at, true, shown, kReactMs)) Screenshot("no-tray-menu");
  return menu;
}

bool MenuChecked(HWND menu, int id) {
  HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
  return items && (GetMenuState(items, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// Chooses the item at position (separators count) with a real click.
void ChooseMenuItem(HWND menu, int position) {
  HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
  RECT r = {};
  if (!items || !GetMenuItemRect(nullptr, items, position, &r)) {
    ++g_failures;
    Note("FAIL the menu item %d has no rectangle", position);
    return;
  }
  POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  CHECK(ClickFor(
      "the menu item", menu, at, false, [&] { return !IsWindowVisible(menu); }, kReactMs));
}
const int kMenuNormal = 2, kMenuFluent = 4, kMenuExit = 10;

DWORD WINAPI Driver(void*) {
  StartShown();
  Sleep(500);

  Note("-- the start view");
  CHECK(Shown(IDC_SEARCHING_GIF));
  CHECK(Shown(IDC_SEARCHING_TEXT));
  CHECK(!Shown(IDC_DEVICE_LIST));
  CHECK(!Shown(IDC_LIST_TITLE));
  CHECK(TextOf(Item(IDC_SEARCHING_TEXT)) == wnd::ResString(IDS_SEARCHING));
  CHECK(TrayWindow() && IsWindowVisible(TrayWindow()));  // the tray icon is there at start
  Screenshot("start");
  Note("-- the tray menu before any session");
  HWND menu = OpenTrayMenu();
  CHECK(menu != nullptr);
  if (menu) {
    CHECK(MenuChecked(menu, ID_TRAY_NORMAL));
    CHECK(!MenuChecked(menu, ID_TRAY_FLUENT));
    Screenshot("tray-menu");
    ChooseMenuItem(menu, kMenuFluent);
    HWND box = WaitForBox(5000);
    CHECK(box && TextOf(GetDlgItem(box, 0xFFFF)) == wnd::ResString(IDS_SWITCH_AFTER_SYNC));
    if (box) CloseBox(box);
    menu = OpenTrayMenu();
    CHECK(menu && MenuChecked(menu, ID_TRAY_NORMAL));
    if (menu) Key(VK_ESCAPE);
    WaitFor([&] { return !menu || !IsWindowVisible(menu); }, 3000);
  }
  Projector("silent off");

  Note("-- the projector's row from discovery");
  CHECK(WaitFor([] { return Rows() >= 1; }, 15000));
  CHECK(Cell(0, COL_PROPERT) == "Test Projector");
  CHECK(Cell(0, COL_IP) == Env("ORV_PEER_IP"));
  CHECK(Cell(0, COL_TYPE) == "1");
  CHECK(Shown(IDC_DEVICE_LIST));
  CHECK(!Shown(IDC_SEARCHING_GIF));
  CHECK(RowButton(0) && TextOf(RowButton(0)) == wnd::ResString(IDS_CONNECT));
  Sleep(300);
  Screenshot("list");

  Note("-- no latency without a session");
  HWND latency = Item(IDC_LATENCY);
  SendMessageW(Main(), LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 300);
  CHECK(TextOf(latency).empty());

  Note("-- Enter and Esc do nothing");
  SetForegroundWindow(Main());
  Key(VK_RETURN);
  Key(VK_ESCAPE);
  Sleep(500);
  CHECK(IsWindow(Main()) && IsWindowVisible(Main()));
  CHECK(WaitForBox(200) == nullptr);

  Note("-- the minimise button, again and again");
  const int presses = 40;
  int before = NextUserHandle();
  for (int i = 0; i < presses; ++i) {
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(IDC_BTN_MINIMIZE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(IDC_BTN_MINIMIZE)));
  }
  int after = NextUserHandle();
  Note("     the next free handle moved from %#x to %#x", before, after);
  CHECK(!IsWindowVisible(Main()));
  CHECK(TrayIconCount() == 1);
  CHECK(after - before < presses);  // a handle left by every press moves it 2 * presses
  SendMessageW(Main(), WM_COMMAND, ID_TRAY_SHOW, 0);
  CHECK(WaitFor([] { return IsWindowVisible(Main()) != FALSE; }, kReactMs));

  Note("-- the About box");
  PostMessageW(Main(), WM_COMMAND, ID_TRAY_ABOUT, 0);
  HWND about = WaitForBox(5000);
  CHECK(about != nullptr);
  if (about) {
    std::wstring text = TextOf(GetDlgItem(about, IDC_ABOUT_VERSION));
    CHECK(text == wnd::ResString(IDS_ABOUT_BUILD) + wnd::Widen(ClientVersionText().c_str()) + L" )");
    Note("     About: %s", wnd::Narrow(text.c_str()).c_str());
    // Modal over the main window, which takes no input while it is open.
    CHECK(GetWindow(about, GW_OWNER) == Main());
    CHECK(!IsWindowEnabled(Main()));
    Sleep(300);
    Screenshot("about");
    CloseBox(about);
    CHECK(WaitFor([] { return IsWindowEnabled(Main()) != FALSE; }, kReactMs));
    // The focus comes back once Wine has seen the box withdrawn on X, which
    // with no window manager on the display it waits for up to 2 s.
    CHECK(WaitFor([] { return GetForegroundWindow() == Main(); }, kReactMs));
  }

  Note("-- grow and shrink by rows");
  int start_height = WindowHeight();
  for (int i = 1; i <= 3; ++i) {
    DiscoveryReply reply = {};
    std::snprintf(reply.name, sizeof(reply.name), "Extra %d", i);
    reply.width = 1280;
    reply.height = 800;
    uint32_t address = 10u | 99u << 8 | 0u << 16 | static_cast<uint32_t>(i) << 24;
    SendMessageW(Main(), LQC_MSG_DISCOVERY_REPLY, address, reinterpret_cast<LPARAM>(&reply));
  }
  CHECK(Rows() == 4);
  CHECK(WindowHeight() == start_height + 51);
  Sleep(300);
  Screenshot("four-rows");
  // The three rows get no further replies and age out.
  CHECK(WaitFor([] { return Rows() == 1; }, 16000));
  CHECK(WindowHeight() == start_height);

  Note("-- connect, the tray, fluent and normal mode");
  ConnectRow0();
  ShowFromTray();
  {
    // The session's own probe reports too, about once a second: each check
    // follows its report at once.
    Note("-- the latency label's colours");
    SendMessageW(Main(), LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 300);
    std::wstring format = wnd::ResString(IDS_LATENCY);
    std::wstring expected =
        format.substr(0, format.find(L"%d")) + L"300" + format.substr(format.find(L"%d") + 2);
    CHECK(TextOf(latency) == expected);
    CHECK(reinterpret_cast<uintptr_t>(GetPropW(latency, L"color")) == RGB(255, 255, 255));
    SendMessageW(Main(), LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 301);
    CHECK(reinterpret_cast<uintptr_t>(GetPropW(latency, L"color")) == RGB(255, 0, 0));
    SendMessageW(Main(), LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 2, 0);
    CHECK(TextOf(latency) == wnd::ResString(IDS_CONGESTION));
  }
  Sleep(300);
  Screenshot("connected");
  CHECK(IsWindowEnabled(RowButton(0)) != FALSE);
  menu = OpenTrayMenu();
  CHECK(menu != nullptr);
  if (menu) ChooseMenuItem(menu, kMenuFluent);
  CHECK(WaitFor(
      [] {
        ChangeScreen();
        return Stat("frame_format") == 142;
      },
      10000));
  menu = OpenTrayMenu();
  CHECK(menu && MenuChecked(menu, ID_TRAY_FLUENT) && !MenuChecked(menu, ID_TRAY_NORMAL));
  if (menu) ChooseMenuItem(menu, kMenuNormal);
  CHECK(WaitFor(
      [] {
        ChangeScreen();
        return Stat("frame_format") == 140;
      },
      10000));

  Note("-- a takeover shows box 126 and closes without bye");
  long long bye = Stat("bye");
  Projector("cmd 4");
  HWND box = WaitForBox(10000);
  CHECK(box != nullptr);
  if (box) {
    CHECK(TextOf(GetDlgItem(box, 0xFFFF)) == wnd::ResString(IDS_CONNECTION_GRABBED));
    CHECK(TextOf(box) == wnd::ResString(IDS_PROMPT));
    Screenshot("takeover");
    CloseBox(box);
  }
  CHECK(WaitFor([] { return Stat("connected") == 0; }, 10000));
  CHECK(Stat("bye") == bye);
  CHECK(Cell(0, COL_CONNECTED) == "0");
  CHECK(TextOf(RowButton(0)) == wnd::ResString(IDS_CONNECT));

  Note("-- Disconnect sends bye");
  ConnectRow0();
  ShowFromTray();
  SetForegroundWindow(Main());
  HWND button = RowButton(0);
  CHECK(button != nullptr);
  if (button)
    CHECK(ClickFor(
        "Disconnect", button, CentreOf(button), false, [] { return Cell(0, COL_CONNECTED) == "0"; },
        kReactMs));
  CHECK(WaitFor([&] { return Stat("bye") == bye + 1; }, 10000));
  CHECK(Cell(0, COL_CONNECTED) == "0");
  // The ended session's last latency is gone with it.
  CHECK(!Shown(IDC_LATENCY) && TextOf(latency).empty());

  Note("-- a silent projector's row goes after about 11 s");
  Projector("silent on");
  DWORD silent_at = GetTickCount();
  CHECK(WaitFor([] { return Rows() == 0; }, 25000));
  DWORD gone_after = GetTickCount() - silent_at;
  Note("     row removed %lu ms after the projector fell silent", static_cast<unsigned long>(gone_after));
  // The last answer came up to 3 s before the silence; the row goes at the
  // eleventh tick after it.
  CHECK(gone_after >= 7000 && gone_after <= 15000);
  CHECK(WaitFor([] { return Shown(IDC_SEARCHING_GIF); }, 2000));
  Projector("silent off");
  CHECK(WaitFor([] { return Rows() == 1; }, 10000));

  Note("-- a projector that repeats its version reply: one box, the session goes on");
  ConnectRow0();
  for (int i = 0; i < 60; ++i) {
    Projector("version BADTAG01");
    Sleep(33);
  }
  Sleep(20000);
  int boxes = 0;
  EnumWindows(CountBoxes, reinterpret_cast<LPARAM>(&boxes));
  Note("     %d boxes after 60 version replies", boxes);
  CHECK(boxes == 1);
  box = WaitForBox(1000);
  CHECK(box != nullptr);
  if (box) {
    std::wstring text = TextOf(GetDlgItem(box, 0xFFFF));
    CHECK(text.rfind(wnd::ResString(IDS_CLIENT_VERSION), 0) == 0);
    CHECK(TextOf(box) == wnd::ResString(IDS_PROMPT));
    Screenshot("version-box");
    CloseBox(box);
  }
  CHECK(WaitForBox(1000) == nullptr);
  CHECK(Stat("connected") == 1);

  Note("-- Exit from the tray with a session running");
  if (g_failures > 0) {
    Note("%d checks failed", g_failures);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  Note("all checks passed; Exit");
  menu = OpenTrayMenu();
  if (menu) {
    ChooseMenuItem(menu, kMenuExit);
  } else {
    Note("FAIL the tray menu did not open for Exit");
    TerminateProcess(GetCurrentProcess(), 1);
  }
  Sleep(30000);
  Note("FAIL the window did not end the process");
  TerminateProcess(GetCurrentProcess(), 2);
  return 0;
}

// ---- The hotspot scenario ----

// The scripted Native Wi-Fi service, shared by the window's thread (its
// calls) and the driver (the script): one lock around both.
class LockedWlanApi : public WlanApi {
 public:
  LockedWlanApi() { InitializeCriticalSection(&lock_); }
  ~LockedWlanApi() override { DeleteCriticalSection(&lock_); }

  template <class F>
  auto With(F f) -> decltype(f(std::declval<wlan_test::ScriptedWlanApi&>())) {
    Hold hold(&lock_);
    return f(script_);
  }

  uint32_t OpenHandle(uint32_t version, WlanHandle* handle) override {
    Hold hold(&lock_);
    return script_.OpenHandle(version, handle);
  }
  uint32_t CloseHandle(WlanHandle handle) override {
    Hold hold(&lock_);
    return script_.CloseHandle(handle);
  }
  uint32_t RegisterNotification(WlanHandle handle, uint32_t mask, bool ignoreDuplicate,
                                WlanNotificationFn callback, void* context) override {
    Hold hold(&lock_);
    return script_.RegisterNotification(handle, mask, ignoreDuplicate, callback, context);
  }
  uint32_t EnumInterfaces(WlanHandle handle, std::vector<WlanInterfaceRecord>* list) override {
    Hold hold(&lock_);
    return script_.EnumInterfaces(handle, list);
  }
  uint32_t GetAvailableNetworkList(WlanHandle handle, const WlanGuid& guid, uint32_t flags,
                                   std::vector<WlanNetwork>* list) override {
    Hold hold(&lock_);
    return script_.GetAvailableNetworkList(handle, guid, flags, list);
  }
  uint32_t GetNetworkBssList(WlanHandle handle, const WlanGuid& guid, const WlanSsid& ssid, uint32_t bssType,
                             bool securityEnabled, std::vector<WlanBss>* list) override {
    Hold hold(&lock_);
    return script_.GetNetworkBssList(handle, guid, ssid, bssType, securityEnabled, list);
  }
  uint32_t GetProfile(WlanHandle handle, const WlanGuid& guid, const wchar_t* name) override {
    Hold hold(&lock_);
    return script_.GetProfile(handle, guid, name);
  }
  uint32_t SetProfile(WlanHandle handle, const WlanGuid& guid, uint32_t flags, const wchar_t* xml,
                      bool overwrite) override {
    Hold hold(&lock_);
    return script_.SetProfile(handle, guid, flags, xml, overwrite);
  }
  uint32_t Connect(WlanHandle handle, const WlanGuid& guid,
                   const WlanConnectionParameters& parameters) override {
    Hold hold(&lock_);
    return script_.Connect(handle, guid, parameters);
  }
  uint32_t ReasonCodeToString(uint32_t code, wchar_t* text, size_t capacity) override {
    Hold hold(&lock_);
    return script_.ReasonCodeToString(code, text, capacity);
  }
  int AnsiToWide(const char* bytes, int count, wchar_t* out, int capacity) override {
    Hold hold(&lock_);
    return script_.AnsiToWide(bytes, count, out, capacity);
  }
  void Sleep(uint32_t ms) override {
    Hold hold(&lock_);
    script_.Sleep(ms);
  }

 private:
  struct Hold {
    explicit Hold(CRITICAL_SECTION* lock) : lock(lock) { EnterCriticalSection(lock); }
    ~Hold() { LeaveCriticalSection(lock); }
    CRITICAL_SECTION* lock;
  };
  CRITICAL_SECTION lock_;
  wlan_test::ScriptedWlanApi script_;
};

LockedWlanApi* g_wlan = nullptr;

// Two projector hotspots; A is the one the user joins. A row's ID is its
// access point's BSSID text.
const char kHotspotA[] = "PivraAP-7A31";
const char kHotspotB[] = "PivraAP-5B02";
const char kIdA[] = "0A:1B:2C:3D:4E:31";

// What Windows lists: A (when present, and whether Windows is on it), B, and
// `extra` further hotspots.
void ScriptHotspots(bool with_a, bool on_a, int extra = 0) {
  g_wlan->With([&](wlan_test::ScriptedWlanApi& api) {
    std::vector<WlanNetwork> networks;
    api.bss.clear();
    if (with_a) {
      networks.push_back(
          wlan_test::Net(kHotspotA, on_a ? WLAN_NETWORK_CONNECTED | WLAN_NETWORK_HAS_PROFILE : 0));
      api.bss[kHotspotA] = {wlan_test::Mac(0x31)};
    }
    networks.push_back(wlan_test::Net(kHotspotB));
    api.bss[kHotspotB] = {wlan_test::Mac(0x02)};
    for (int i = 0; i < extra; ++i) {
      std::string ssid = "PivraAP-E" + std::to_string(i);
      networks.push_back(wlan_test::Net(ssid));
      api.bss[ssid] = {wlan_test::Mac(static_cast<uint8_t>(0x80 + i))};
    }
    // A network of another kind is never a row.
    networks.push_back(wlan_test::Net("Office", WLAN_NETWORK_HAS_PROFILE));
    api.bss["Office"] = {wlan_test::Mac(0xF0)};
    api.interfaces = {wlan_test::Iface(1, networks)};
  });
}

// The service's notification, from a thread other than the window's, as
// Windows sends it.
void Notify(uint32_t code) {
  WlanNotificationFn callback =
      g_wlan->With([](wlan_test::ScriptedWlanApi& api) { return api.registeredCallback; });
  if (!callback) {
    ++g_failures;
    Note("FAIL the window registered no Wi-Fi notification callback");
    return;
  }
  WlanNotificationData data = {};
  data.source = WLAN_NOTIFICATION_SOURCE_ACM_ONLY;
  data.code = code;
  data.interfaceGuid = wlan_test::Guid(1);
  callback(&data, nullptr);
  Sleep(300);  // the posted event is handled before the next input
}

int Joins() {
  return g_wlan->With([](wlan_test::ScriptedWlanApi& api) { return api.connects; });
}

int RowOf(const std::string& id) {
  for (int i = 0; i < Rows(); ++i) {
    if (Cell(i, COL_ID) == id) return i;
  }
  return -1;
}

std::wstring Caption(int row) {
  HWND button = row >= 0 ? RowButton(row) : nullptr;
  return button ? TextOf(button) : L"<no button>";
}

bool AllButtonsEnabled() {
  for (int i = 0; i < Rows(); ++i) {
    HWND button = RowButton(i);
    if (!button || !IsWindowEnabled(button)) return false;
  }
  return true;
}

// A real click on the row button of the row with id; effect tells that it
// arrived.
bool PressRow(const std::string& id, const std::function<bool()>& effect) {
  int row = RowOf(id);
  HWND button = row >= 0 ? RowButton(row) : nullptr;
  if (!button) {
    Note("     no row button for %s", id.c_str());
    return false;
  }
  SetForegroundWindow(Main());
  return ClickFor(id.c_str(), button, CentreOf(button), false, effect, kReactMs);
}

bool RowConnected(const std::string& id) {
  int row = RowOf(id);
  return row >= 0 && Cell(row, COL_CONNECTED) == "1";
}

bool RowIdle(const std::string& id) {
  int row = RowOf(id);
  return row >= 0 && Cell(row, COL_CONNECTED) == "0" && Caption(row) == wnd::ResString(IDS_CONNECT);
}

// The box that comes next has text and caption; it is closed.
void ExpectBox(int text, int caption, int ms) {
  DWORD start = GetTickCount();
  HWND box = WaitForBox(ms);
  Note("     box %d %s after %lu ms (bound %d ms)", text, box ? "shown" : "not shown", GetTickCount() - start,
       ms);
  CHECK(box != nullptr);
  if (!box) return;
  CHECK(TextOf(GetDlgItem(box, 0xFFFF)) == wnd::ResString(text));
  CHECK(TextOf(box) == wnd::ResString(caption));
  CloseBox(box);
}

// The session is up: frames of this connection arrive (the projector's
// total counts earlier sessions' too) and the window went to the tray.
bool SessionUp() {
  return WaitFor([] { return Stat("connected") == 1 && Stat("conn_frames") > 0; }, 20000) &&
         WaitFor([] { return !IsWindowVisible(Main()); }, 5000);
}

// The screen saver the program finds at a session's start: configured and
// active.
void ConfigureScreenSaver() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) == ERROR_SUCCESS) {
    const wchar_t saver[] = L"C:\\windows\\system32\\scrnsave.scr";
    RegSetValueExW(key, L"SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(saver), sizeof(saver));
    RegCloseKey(key);
  }
  OnWindowThread(
      [] { SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE); });
}

bool ScreenSaverActiveNow() {
  bool active = false;
  ScreenSaverQuery answer = SCREEN_SAVER_FAILED;
  OnWindowThread([&] { answer = ScreenSaverActiveQuery(&active); });
  if (answer != SCREEN_SAVER_ANSWERED)
    Note("FAIL the test's screen-saver query was not answered (%d)", answer);
  if (answer != SCREEN_SAVER_ANSWERED) ++g_failures;
  return active;
}

// Sends to the window from another thread every 20 ms, as the discovery
// listener does, and notes the longest wait for an answer and the sends
// never answered.
class SentMessageProbe {
 public:
  SentMessageProbe() { thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  ~SentMessageProbe() { Stop(); }
  void Stop() {
    if (!thread_) return;
    stop_ = true;
    WaitForSingleObject(thread_, 60000);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  DWORD longest_ms() const { return longest_ms_; }
  int answered() const { return answered_; }
  int unanswered() const { return unanswered_; }

 private:
  static DWORD WINAPI Run(void* arg) {
    auto* self = static_cast<SentMessageProbe*>(arg);
    while (!self->stop_) {
      const DWORD t = GetTickCount();
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(Main(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result))
        ++self->answered_;
      else
        ++self->unanswered_;
      const DWORD spent = GetTickCount() - t;
      if (spent > self->longest_ms_) self->longest_ms_ = spent;
      Sleep(20);
    }
    return 0;
  }
  HANDLE thread_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> longest_ms_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> unanswered_{0};
};

// Windows takes a window that answers no message for 5 s to be hung.
const DWORD kHungWindowMs = 5000;

// The power request as the system holds it. Wine keeps one state for the
// whole process, and a call without ES_CONTINUOUS leaves a continuous state
// as it is, so this reads without changing it.
DWORD ExecutionState() {
  return SetThreadExecutionState(0);
}

DWORD OwnSession() {
  DWORD id = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &id);
  return id;
}

// A point of the window's background: inside the window, under no control.
bool BackgroundPoint(POINT* at) {
  RECT r;
  GetWindowRect(Main(), &r);
  for (int y = r.bottom - 8; y > r.top + 8; y -= 7) {
    for (int x = r.left + 8; x < r.right - 8; x += 7) {
      POINT p = {x, y};
      if (WindowFromPoint(p) == Main()) {
        *at = p;
        return true;
      }
    }
  }
  return false;
}

void EndWithCloseButton() {
  if (g_failures > 0) {
    Note("%d checks failed", g_failures);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  long long bye = Stat("bye");
  FILE* f = std::fopen(Env("ORV_EXPECT").c_str(), "wb");
  if (f) {
    std::fprintf(f, "%lld\n", bye + 1);
    std::fclose(f);
  }
  Note("all checks passed; the close button, with a session running (bye %lld)", bye);
  HWND close = Item(IDC_BTN_CLOSE);
  ClickOn("the close button", close, CentreOf(close), false);
  Sleep(30000);
  Note("FAIL the close button did not end the process");
  TerminateProcess(GetCurrentProcess(), 2);
}

DWORD WINAPI HotspotDriver(void*) {
  StartShown();
  Sleep(500);
  const std::string lan = Env("ORV_PEER_IP");

  Note("-- the hotspot rows of the first Wi-Fi read");
  CHECK(Rows() == 2);
  CHECK(RowOf(kIdA) >= 0 && Cell(RowOf(kIdA), COL_PROPERT) == kHotspotA);
  CHECK(RowOf(kIdA) >= 0 && Cell(RowOf(kIdA), COL_TYPE) == "0");
  CHECK(Shown(IDC_DEVICE_LIST));
  const int start_height = WindowHeight();
  Projector("silent off");
  CHECK(WaitFor([&] { return RowOf(lan) >= 0; }, 15000));
  // The projector answers from its hotspot address too.
  CHECK(WaitFor([] { return Rows() == 3; }, 15000));
  Screenshot("hotspot-rows");

  Note("-- Windows joins another network during the join: box 125");
  int joins = Joins();
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(Caption(RowOf(kIdA)) == wnd::ResString(IDS_CANCEL));
  CHECK(Joins() == joins + 1);
  CHECK(g_wlan->With([](wlan_test::ScriptedWlanApi& api) { return api.requestProfile; }) == L"PivraAP-7A31");
  CHECK(RowOf(lan) >= 0 && !IsWindowEnabled(RowButton(RowOf(lan))));
  Notify(WLAN_ACM_CONNECTION_COMPLETE);
  ExpectBox(IDS_HOTSPOT_FAILED, IDS_ERROR, 5000);
  CHECK(RowIdle(kIdA));
  CHECK(AllButtonsEnabled());
  CHECK(Shown(IDC_STATUS_PICTURE) && !Shown(IDC_CONNECTING_GIF));

  Note("-- the hotspot road: the join, connection complete, the reply from 192.168.43.1");
  ConfigureScreenSaver();
  CHECK(ScreenSaverActiveNow());
  long long bye = Stat("bye");
  joins = Joins();
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(Joins() == joins + 1);
  ScriptHotspots(true, true);
  Notify(WLAN_ACM_CONNECTION_COMPLETE);
  CHECK(SessionUp());
  CHECK(Caption(RowOf(kIdA)) == wnd::ResString(IDS_DISCONNECT));
  CHECK(RowOf(lan) >= 0 && Cell(RowOf(lan), COL_CONNECTED) == "0");
  CHECK(WaitForBox(300) == nullptr);
  Note("-- keep-awake during the session");
  CHECK(!ScreenSaverActiveNow());
  Note("     execution state %#lx", ExecutionState());
  CHECK(ExecutionState() == EXECUTION_KEEP_AWAKE);
  ShowFromTray();
  CHECK(Shown(IDC_LATENCY));
  Screenshot("hotspot-connected");
  Note("-- Disconnect");
  CHECK(PressRow(kIdA, [] { return RowIdle(kIdA); }));
  CHECK(WaitFor([&] { return Stat("bye") == bye + 1 && Stat("connected") == 0; }, 10000));
  CHECK(ScreenSaverActiveNow());
  CHECK(ExecutionState() == EXECUTION_CONTINUOUS);
  CHECK(AllButtonsEnabled());

  Note("-- the time-out while Windows is on the hotspot and the projector is silent");
  Projector("silent on");
  Sleep(500);
  joins = Joins();
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(Joins() == joins);  // Windows is on it already: no join
  PostMessageW(Main(), WM_TIMER, TIMER_CONNECT_TIMEOUT, 0);
  ExpectBox(IDS_NETWORK_TIMEOUT, IDS_ERROR, 5000);
  CHECK(RowIdle(kIdA));
  CHECK(AllButtonsEnabled());
  Projector("silent off");
  Sleep(4000);  // the projector answers again, from its hotspot address too
  CHECK(Stat("connected") == 0);
  CHECK(WaitForBox(200) == nullptr);

  Note("-- Cancel during the join, then Windows completes it");
  ScriptHotspots(true, false);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  joins = Joins();
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(Joins() == joins + 1);
  CHECK(PressRow(kIdA, [] { return RowIdle(kIdA); }));
  CHECK(AllButtonsEnabled());
  ScriptHotspots(true, true);
  Notify(WLAN_ACM_CONNECTION_COMPLETE);
  CHECK(WaitForBox(1500) == nullptr);
  Sleep(3500);
  CHECK(Stat("connected") == 0);
  CHECK(RowIdle(kIdA));

  Note("-- a rescan that no longer lists the connected hotspot");
  bye = Stat("bye");
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(SessionUp());
  ShowFromTray();
  ScriptHotspots(false, false);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return RowOf(kIdA) < 0; }, kReactMs));
  CHECK(WaitFor([&] { return Stat("bye") == bye + 1 && Stat("connected") == 0; }, 10000));
  CHECK(Rows() == 2);
  CHECK(AllButtonsEnabled());
  CHECK(Shown(IDC_STATUS_PICTURE) && !Shown(IDC_CONNECTING_GIF));
  CHECK(ScreenSaverActiveNow());
  CHECK(WaitForBox(300) == nullptr);
  CHECK(!Shown(IDC_LATENCY));  // the label ends with its session
  Screenshot("hotspot-gone");

  Note("-- the Wi-Fi interface goes away during a session");
  ScriptHotspots(true, true);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return RowOf(kIdA) >= 0; }, kReactMs));
  bye = Stat("bye");
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(SessionUp());
  ShowFromTray();
  Notify(WLAN_ACM_INTERFACE_REMOVAL);
  CHECK(WaitFor([] { return Rows() == 1; }, kReactMs));
  CHECK(RowOf(lan) == 0 && RowIdle(lan));
  CHECK(WaitFor([&] { return Stat("bye") == bye + 1 && Stat("connected") == 0; }, 10000));
  CHECK(AllButtonsEnabled());
  CHECK(WaitForBox(300) == nullptr);
  CHECK(WindowHeight() == start_height);
  CHECK(!Shown(IDC_LATENCY));

  Note("-- the session change through the window");
  bye = Stat("bye");
  CHECK(PressRow(lan, [&] { return RowConnected(lan); }));
  CHECK(SessionUp());
  CHECK(!ScreenSaverActiveNow());
  PostMessageW(Main(), WM_WTSSESSION_CHANGE, 8, OwnSession());  // unlock: nothing
  CHECK(WaitForBox(1000) == nullptr);
  CHECK(Stat("connected") == 1);
  PostMessageW(Main(), WM_WTSSESSION_CHANGE, 7, OwnSession());  // locked
  HWND box = WaitForBox(10000);
  CHECK(box != nullptr);
  if (box) {
    CHECK(TextOf(GetDlgItem(box, 0xFFFF)) == wnd::ResString(IDS_SCREEN_LOCK));
    CHECK(TextOf(box) == wnd::ResString(IDS_PROMPT));
    CHECK(Stat("connected") == 0);  // closed before the box
    CHECK(Stat("bye") == bye + 1);
    CloseBox(box);
  }
  CHECK(RowIdle(lan));
  CHECK(ScreenSaverActiveNow());
  CHECK(ExecutionState() == EXECUTION_CONTINUOUS);

  Note("-- a read of the screen stuck under the screen lock: the window answers through the connect");
  // The screen saver configured and off: the session must not turn it on.
  OnWindowThread(
      [] { SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE); });
  CHECK(!ScreenSaverActiveNow());
  {
    orv_test::StuckScreenReader stuck;  // a capture stuck inside its read
    CHECK(stuck.held());
    ShowFromTray();
    SentMessageProbe probe;
    bye = Stat("bye");
    CHECK(PressRow(lan, [&] { return RowConnected(lan); }));
    CHECK(SessionUp());
    CHECK(WaitFor([] { return g_log->Saw("the screen is read without it"); }, kReactMs));
    CHECK(WaitFor([] { return g_log->Saw("the screen saver is left as it is"); }, kReactMs));
    CHECK(ExecutionState() == EXECUTION_KEEP_AWAKE);
    ShowFromTray();
    CHECK(PressRow(lan, [&] { return RowIdle(lan); }));
    CHECK(WaitFor([&] { return Stat("bye") == bye + 1 && Stat("connected") == 0; }, 10000));
    CHECK(ExecutionState() == EXECUTION_CONTINUOUS);
    probe.Stop();
    Note("     sent messages answered: %d, unanswered: %d, longest wait %lu ms (bound %lu ms)",
         probe.answered(), probe.unanswered(), probe.longest_ms(), kHungWindowMs);
    CHECK(probe.unanswered() == 0);
    CHECK(probe.longest_ms() < kHungWindowMs);
  }
  CHECK(!ScreenSaverActiveNow());  // as before the session
  OnWindowThread(
      [] { SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE); });
  CHECK(ScreenSaverActiveNow());

  Note("-- the height limit: a grow by 7 gives 6 rows, a further grow nothing");
  ScriptHotspots(true, false);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return Rows() == 3; }, kReactMs));
  CHECK(WindowHeight() == start_height);
  ScriptHotspots(true, false, 7);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return Rows() == 10; }, kReactMs));
  CHECK(WindowHeight() == start_height + 6 * 51);
  ScriptHotspots(true, false, 8);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return Rows() == 11; }, kReactMs));
  CHECK(WindowHeight() == start_height + 6 * 51);
  ShowFromTray();
  Sleep(300);
  Screenshot("hotspot-tall");
  ScriptHotspots(true, false);
  Notify(WLAN_ACM_SCAN_COMPLETE);
  CHECK(WaitFor([] { return Rows() == 3; }, kReactMs));
  CHECK(WindowHeight() == start_height);

  Note("-- the Help button");
  SetForegroundWindow(Main());
  HWND help = Item(IDC_BTN_HELP);
  CHECK(ClickFor(
      "Help", help, CentreOf(help), false, [] { return WaitForBox(0) != nullptr; }, kReactMs));
  ExpectBox(IDS_HELP_TEXT, IDS_HELP, 2000);

  Note("-- a drag on the background moves the window");
  RECT before;
  GetWindowRect(Main(), &before);
  POINT at = {};
  CHECK(BackgroundPoint(&at));
  if (Under(at, Main())) {
    // Real X input (see main_window_netns.sh): the press starts Wine's move
    // loop, which follows the X pointer until the release.
    const std::string drag = Env("ORV_DRAG");
    FILE* f = std::fopen((drag + ".new").c_str(), "wb");
    if (f) {
      std::fprintf(f, "%ld %ld 80 40\n", at.x, at.y);
      std::fclose(f);
      MoveFileExA((drag + ".new").c_str(), drag.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    CHECK(WaitFor([&] { return GetFileAttributesA(drag.c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000));
    RECT after;
    CHECK(WaitFor(
        [&] {
          GetWindowRect(Main(), &after);
          return after.left == before.left + 80 && after.top == before.top + 40;
        },
        kReactMs));
    Note("     the window moved from %ld,%ld to %ld,%ld", before.left, before.top, after.left, after.top);
    CHECK(after.right - after.left == before.right - before.left);
    CHECK(after.bottom - after.top == before.bottom - before.top);
  }

  Note("-- the close button ends the program with a session running");
  CHECK(PressRow(lan, [&] { return RowConnected(lan); }));
  CHECK(SessionUp());
  ShowFromTray();
  EndWithCloseButton();
  return 0;
}

// Discovery and broadcast cannot start: their boxes come before the window
// shows, and the window still lists the hotspots and joins them.
//
// Before its box, discovery tries every port from its own to the last, with
// a log line each: 45,477 ports, whose time grows with the machine, the
// build and the log's file system (0.42 ms a port on the i686 build under
// Wine on an idle machine, 19 s; more with Wine's file trace). So the
// driver waits for the walk's own end, its "No port available" line, within
// a bound far above any such figure, and only then for the boxes, which
// follow: box 108 at once, box 110 once the broadcast's start has looked
// up the host's own addresses (2 s under Wine in the namespace here).
const int kPortWalkBoundMs = 150000;  // the program's run is bounded at 240 s
const int kBoxAfterWalkMs = 10000;
const int kBroadcastBoxMs = 20000;

DWORD WINAPI NoDiscoveryDriver(void*) {
  CHECK(WaitFor([] { return Main() != nullptr; }, kScenarioStartMs));
  Note("-- the port walk, then box 108, then box 110");
  DWORD start = GetTickCount();
  bool walked = WaitFor([] { return g_log->Saw("No port available"); }, kPortWalkBoundMs);
  Note("     the port walk ended %lu ms after the window was made (bound %d ms)", GetTickCount() - start,
       kPortWalkBoundMs);
  CHECK(walked);
  ExpectBox(IDS_DISCOVERY_FAILED, IDS_ERROR, kBoxAfterWalkMs);
  ExpectBox(IDS_BROADCAST_FAILED, IDS_ERROR, kBroadcastBoxMs);
  CHECK(WaitFor([] { return IsWindowVisible(Main()) != FALSE; }, 10000));
  Sleep(500);
  Note("-- the hotspot rows");
  CHECK(Rows() == 2);
  CHECK(Shown(IDC_DEVICE_LIST) && !Shown(IDC_SEARCHING_GIF));
  CHECK(RowOf(kIdA) >= 0 && Cell(RowOf(kIdA), COL_PROPERT) == kHotspotA);
  Screenshot("nodiscovery-rows");
  int joins = Joins();
  CHECK(PressRow(kIdA, [] { return RowConnected(kIdA); }));
  CHECK(Joins() == joins + 1);
  CHECK(PressRow(kIdA, [] { return RowIdle(kIdA); }));
  Sleep(2500);  // the list-view timer keeps the list while it has rows
  CHECK(Shown(IDC_DEVICE_LIST) && Rows() == 2);
  if (g_failures > 0) {
    Note("%d checks failed", g_failures);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  FILE* f = std::fopen(Env("ORV_EXPECT").c_str(), "wb");
  if (f) {
    std::fprintf(f, "0\n");
    std::fclose(f);
  }
  Note("all checks passed; Exit");
  PostMessageW(Main(), WM_COMMAND, IDCANCEL, 0);
  Sleep(30000);
  Note("FAIL the window did not end the process");
  TerminateProcess(GetCurrentProcess(), 2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_language = argc > 1 ? argv[1] : "en";
  wnd::ResSetLanguage(g_language == "zh" ? wnd::kLangChinese : wnd::kLangEnglishUk);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  Gdiplus::GdiplusStartupInput gdiplus;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &gdiplus, nullptr);
  g_windowsGeneration = 7;
  g_captureMode = 7;
  const std::string scenario = argc > 2 ? argv[2] : "tour";
  LPTHREAD_START_ROUTINE driver_main = scenario == "hotspot"       ? HotspotDriver
                                       : scenario == "nodiscovery" ? NoDiscoveryDriver
                                                                   : Driver;
  // The scenarios with hotspots give the window a scripted Wi-Fi service.
  const bool scripted_wlan = driver_main != Driver;
  LockedWlanApi wlan_api;
  CWlanClient wlan(&wlan_api);
  if (scripted_wlan) {
    g_wlan = &wlan_api;
    ScriptHotspots(true, false);
  }
  orv_test::AppLogWatch log;
  g_log = &log;
  SetWindowsHookExW(WH_CALLWNDPROC, OnWindowThreadHook, nullptr, GetCurrentThreadId());
  HANDLE driver = CreateThread(nullptr, 0, driver_main, nullptr, 0, nullptr);
  CloseHandle(driver);
  CLumarcClientDlg dialog(nullptr, scripted_wlan ? &wlan : nullptr);
  dialog.DoModal();
  Note("FAIL the window's loop returned");
  return 3;
}
