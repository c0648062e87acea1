// The session end to end under Wine, against the test projector on
// loopback (started by session_e2e.sh, which also takes the outside
// screenshot and compares it with the projector's picture).
// Environment: ORV_E2E_PORT, ORV_E2E_CONTROL (the projector's ports),
// ORV_E2E_OUT (Windows path of the exchange folder), ORV_FAKE_PING (the
// fake ping program), ORV_E2E_VDESKTOP=1 inside a Wine virtual desktop.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "client/capture_backend_win.h"
#include "client/display.h"
#include "base/log.h"
#include "base/thread_join.h"
#include "client/ping_probe.h"
#include "client/screen_lock.h"
#include "client/session.h"
#include "test_env.h"
#include "test_paths.h"

namespace {

struct Event {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<Event> g_events;
HWND g_window;
// The serial the current session was created with; its events carry it.
uint32_t g_serial = 0x5E550000;

// A close nested in another close's message pumping: while `handle` is set,
// every kNestedClose message sent to the window closes it again.
const UINT kNestedClose = WM_APP + 1;
enum class CloseKind { kClose, kForLock, kEx };
struct Nested {
  LumarcClientHandle handle = nullptr;
  CloseKind kind = CloseKind::kClose;
  int calls = 0;
  DWORD longest_ms = 0;
} g_nested;

void CloseWith(CloseKind kind, LumarcClientHandle h) {
  int w = 0, hh = 0;
  switch (kind) {
    case CloseKind::kClose:
      LumarcClientClose(h, 0);
      break;
    case CloseKind::kForLock:
      LumarcClientCloseForLock(h, &w, &hh);
      if (w > 0 && hh > 0) LumarcClientRestoreResolution(&w, &hh);
      break;
    case CloseKind::kEx:
      LumarcClientCloseEx(h);
      break;
  }
}

LRESULT CALLBACK RecorderProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= 0x516 && msg <= 0x52D) {
    g_events.push_back({msg, w, l});
    return 0;
  }
  if (msg == kNestedClose) {
    if (g_nested.handle) {
      DWORD t = GetTickCount();
      CloseWith(g_nested.kind, g_nested.handle);
      DWORD spent = GetTickCount() - t;
      ++g_nested.calls;
      if (spent > g_nested.longest_ms) g_nested.longest_ms = spent;
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Pump(DWORD ms) {
  DWORD start = GetTickCount();
  do {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } while (GetTickCount() - start < ms);
}

template <typename Pred>
bool WaitFor(Pred pred, DWORD timeout_ms, int line = __builtin_LINE()) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > timeout_ms) return pred();
    Pump(20);
  }
  orv_test::NoteSlowWait(line, GetTickCount() - start, timeout_ms);
  return true;
}

// Events of the current session (its serial in lParam); the latency
// probe's lines carry a time of their own in lParam.
int Count(UINT message) {
  int n = 0;
  for (const Event& e : g_events) {
    n += e.message == message &&
         (message == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS || e.lparam == static_cast<LPARAM>(g_serial));
  }
  return n;
}

std::string Control(const std::string& line) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(std::atoi(Env("ORV_E2E_CONTROL").c_str())));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string l = line + "\n";
    send(s, l.data(), static_cast<int>(l.size()), 0);
    char c;
    while (recv(s, &c, 1, 0) == 1 && c != '\n') answer += c;
  }
  closesocket(s);
  return answer;
}

std::map<std::string, std::string> Stats() {
  std::map<std::string, std::string> m;
  std::string a = Control("stats");
  size_t pos = 3;
  while (pos < a.size()) {
    size_t end = a.find(' ', pos);
    if (end == std::string::npos) end = a.size();
    std::string kv = a.substr(pos, end - pos);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
    pos = end + 1;
  }
  return m;
}

long long Stat(const char* key) {
  auto m = Stats();
  auto it = m.find(key);
  return it == m.end() ? -999 : std::atoll(it->second.c_str());
}

// A connection newer than the first `connections` carries frames.
bool Streaming(long long connections) {
  auto m = Stats();
  return std::atoll(m["connections"].c_str()) > connections && m["connected"] == "1" &&
         std::atoll(m["conn_frames"].c_str()) >= 1;
}

uint16_t Port() {
  return static_cast<uint16_t>(std::atoi(Env("ORV_E2E_PORT").c_str()));
}

// Each session gets a serial of its own.
LumarcClientHandle Create(int width, int height) {
  int out = -1;
  ++g_serial;
  LumarcClientHandle h =
      LumarcClientCreate("127.0.0.1", Port(), PostMessageW, g_window, &out, width, height, 0, g_serial);
  EXPECT_EQ(0, out);
  return h;
}

int ScreenWidth() {
  return GetSystemMetrics(SM_CXSCREEN);
}
int ScreenHeight() {
  return GetSystemMetrics(SM_CYSCREEN);
}

DWORD CountThreads() {
  DWORD n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    n += te.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return n;
}

int CountProcesses(const wchar_t* exe) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    n += _wcsicmp(pe.szExeFile, exe) == 0;
  CloseHandle(snap);
  return n;
}

// The process's open handles, found one by one: GetProcessHandleCount
// answers 0 under Wine, which no leak would ever raise. Handle values are
// multiples of 4; a test process holds far fewer than this bound.
DWORD HandleCount() {
  DWORD n = 0, flags = 0;
  for (uintptr_t v = 4; v < 0x20000; v += 4)
    n += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) != 0;
  return n;
}

// Closes and reports how long it took.
DWORD TimedClose(LumarcClientHandle h, int no_bye) {
  DWORD t = GetTickCount();
  LumarcClientClose(h, no_bye);
  return GetTickCount() - t;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // Emptied, as the program does at start: some tests count its lines.
    LogReset(LogLock());
    WNDCLASSW wc = {};
    wc.lpfnWndProc = RecorderProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvSessionRecorder";
    RegisterClassW(&wc);
    g_window = CreateWindowW(L"OrvSessionRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);
    std::string fake = Env("ORV_FAKE_PING");
    if (!fake.empty()) {
      std::string format = "fake_ping %s " + Env("ORV_E2E_OUT") + "\\ping.pid";
      PingSetCommandForTests(fake.c_str(), format.c_str());
    }
  }
  void TearDown() override {
    DestroyWindow(g_window);
    WSACleanup();
  }
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("ORV_E2E_PORT").empty()) GTEST_SKIP() << "needs the test projector (session_e2e.sh)";
    g_events.clear();
    Control("refuse off");
    Control("drop-on-accept 0");
  }
};

// A window that covers the screen with a corpus picture, so the screen holds
// real content that stays still.
struct PatternWindow {
  orv_test::CorpusImage img;
  HWND hwnd = nullptr;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_PAINT) {
      PatternWindow* self = reinterpret_cast<PatternWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (self && !self->img.bgra.empty()) {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = self->img.width;
        bi.bmiHeader.biHeight = -self->img.height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, 0, 0, self->img.width, self->img.height, 0, 0, self->img.width, self->img.height,
                      self->img.bgra.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }
  bool Show(const char* corpus) {
    if (!orv_test::LoadCorpus(corpus, &img)) return false;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvPattern";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(WS_EX_TOPMOST, L"OrvPattern", L"", WS_POPUP, 0, 0, ScreenWidth(), ScreenHeight(),
                           nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    // The cursor in the corner, where little of it lands in the picture.
    SetCursorPos(ScreenWidth() - 1, ScreenHeight() - 1);
    Pump(500);
    return true;
  }
  ~PatternWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

// A window over the whole screen whose every pixel changes about 30 times a
// second: every pass of the session sends a large frame, so a projector that
// stops reading backs the connection up within a second or two.
struct NoiseWindow {
  HWND hwnd = nullptr;
  std::vector<uint32_t> pixels;
  uint32_t seed = 12345;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    NoiseWindow* self = reinterpret_cast<NoiseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_TIMER) {
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    if (msg == WM_PAINT && self) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      for (uint32_t& p : self->pixels) {
        self->seed ^= self->seed << 13;
        self->seed ^= self->seed >> 17;
        self->seed ^= self->seed << 5;
        p = self->seed;
      }
      BITMAPINFO bi = {};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = ScreenWidth();
      bi.bmiHeader.biHeight = -ScreenHeight();
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      StretchDIBits(dc, 0, 0, ScreenWidth(), ScreenHeight(), 0, 0, ScreenWidth(), ScreenHeight(),
                    self->pixels.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }
  void Show() {
    pixels.assign(static_cast<size_t>(ScreenWidth()) * ScreenHeight(), 0);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvNoise";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(WS_EX_TOPMOST, L"OrvNoise", L"", WS_POPUP, 0, 0, ScreenWidth(), ScreenHeight(),
                           nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(hwnd, SW_SHOW);
    SetTimer(hwnd, 1, 30, nullptr);
    Pump(200);
  }
  ~NoiseWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

// Stops the projector reading the current connection and waits until the
// session's sends have backed up: the bytes queued at the projector stop
// growing while the screen keeps changing.
bool StallAndBackUp() {
  if (Control("stall") != "ok") return false;
  long long last = -1;
  int still = 0;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    Pump(500);
    long long queued = Stat("queued");
    still = queued > 0 && queued == last ? still + 1 : 0;
    if (still == 2) return true;
    last = queued;
  }
  return false;
}

// How many lines of the application log contain text.
int LogLines(const char* text) {
  char folder[1024];
  if (GetTempDir(folder, sizeof folder) <= 0) return -1;
  std::string path = std::string(folder) + "\\Orvicast.log";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  int n = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) n += std::strstr(line, text) != nullptr;
  std::fclose(f);
  return n;
}

TEST_F(Session, StreamsTheDesktopAndIdles) {
  PatternWindow pattern;
  ASSERT_TRUE(pattern.Show("zlib-1280x800"));
  auto before = Stats();
  long long configs0 = std::atoll(before["configs"].c_str());
  long long frames0 = std::atoll(before["frames"].c_str());
  long long errors0 = std::atoll(before["decode_errors"].c_str());
  long long bye0 = std::atoll(before["bye"].c_str());

  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  EXPECT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_CONNECTED) == 1; }, 15000));
  ASSERT_TRUE(WaitFor([&] { return Stat("frames") > frames0 && Stat("nochange") > 0; }, 30000));
  auto s = Stats();
  EXPECT_EQ(configs0 + 1, std::atoll(s["configs"].c_str()));
  EXPECT_EQ("0", s["conn_first_packet"]);      // the configuration opens the connection
  EXPECT_EQ("0", s["conn_first_frame_diff"]);  // and the first frame is absolute
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", ScreenWidth(), ScreenHeight());
  EXPECT_EQ(size, s["config"]);
  EXPECT_EQ(size, s["frame"]);

  // Idle: a still screen gives no-change packets and no frames.
  Pump(1500);
  long long frames1 = Stat("frames"), idle1 = Stat("nochange");
  Pump(1000);
  long long frames2 = Stat("frames"), idle2 = Stat("nochange");
  EXPECT_LE(frames2 - frames1, 1);
  EXPECT_GE(idle2 - idle1, 8) << "an idle second sends about 20 no-change packets";
  EXPECT_LE(idle2 - idle1, 40);
  EXPECT_EQ(errors0, Stat("decode_errors"));

  // The projector's picture against the screen: session_e2e.sh takes the
  // screenshot while we hold still and compares after the run.
  if (Env("ORV_E2E_SCREEN") == "1") {
    EXPECT_EQ("ok", Control("snap projector.ppm"));
    std::string ready = Env("ORV_E2E_OUT") + "\\ready";
    std::string done = Env("ORV_E2E_OUT") + "\\done";
    FILE* f = std::fopen(ready.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000));
  }

  LumarcClientClose(h, 0);
  EXPECT_TRUE(WaitFor([&] { return Stat("bye") == bye0 + 1; }, 5000));
  EXPECT_TRUE(WaitFor([] { return Stat("connected") == 0; }, 5000));
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
}

TEST_F(Session, ProjectorCommandsBecomeEvents) {
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_CONNECTED) == 1; }, 15000));
  ASSERT_TRUE(WaitFor([] { return Stat("connected") == 1 && Stat("conn_configs") == 1; }, 5000));
  long long connections = Stat("connections");
  struct Case {
    const char* command;
    UINT event;  // 0: none
  } cases[] = {
      {"cmd 14", 0},
      {"cmd 3 abc", 0},
      {"badtag", 0},
      {"version d7c41e09", 0},  // the client's own tag
      {"version XXXXXXXX", LQC_MSG_EVENT_DISPLAY_VERSION_ERR},
      {"cmd 4", LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED},
      {"cmd 6", LQC_MSG_EVENT_DISPLAY_DISCONNECTED},
      {"cmd 8", LQC_MSG_EVENT_DISPLAY_DISCONNECTED},
      {"cmd 6", LQC_MSG_EVENT_DISPLAY_DISCONNECTED},  // again: posted again
  };
  for (const Case& c : cases) {
    g_events.clear();
    ASSERT_EQ("ok", Control(c.command)) << c.command;
    if (c.event) {
      EXPECT_TRUE(WaitFor([&] { return Count(c.event) == 1; }, 3000)) << c.command;
    } else {
      Pump(500);
    }
    for (const Event& e : g_events) {
      if (e.message == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) continue;
      EXPECT_EQ(c.event, e.message) << c.command;
      EXPECT_EQ(static_cast<LPARAM>(g_serial), e.lparam) << c.command << ": the session's serial";
      EXPECT_EQ(0u, e.wparam) << c.command;
    }
  }
  // A projector that repeats its refused version reply and an unknown
  // command without end: the refusal was reported once for this connection
  // (each report is a box on the user's screen), and the lines of the
  // flood are held to about one a second.
  g_events.clear();
  const int version_lines = LogLines("Got command LQP_CMD_VERSION_ILLEGAL_REPLY");
  const int unknown_lines = LogLines("Ignored unknown command");
  const DWORD flood_start = GetTickCount();
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ("ok", Control("version XXXXXXXX"));
    ASSERT_EQ("ok", Control("cmd 3"));
  }
  const DWORD flood_ms = GetTickCount() - flood_start;
  Pump(500);
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_VERSION_ERR)) << "a repeated refusal was reported again";
  const int most = static_cast<int>(flood_ms / 1000) + 2;
  EXPECT_LE(LogLines("Got command LQP_CMD_VERSION_ILLEGAL_REPLY") - version_lines, most);
  EXPECT_LE(LogLines("Ignored unknown command") - unknown_lines, most);
  EXPECT_EQ(1, LogLines("Illegal version"));
  std::printf("a flood of 300 commands in %lu ms\n", static_cast<unsigned long>(flood_ms));
  // None of them ends the connection: the receive thread reads on.
  Pump(300);
  EXPECT_EQ(connections, Stat("connections"));
  EXPECT_EQ(1, Stat("connected"));
  long long bye = Stat("bye");
  LumarcClientClose(h, 1);  // after a takeover: no bye
  Pump(500);
  EXPECT_EQ(bye, Stat("bye"));
}

TEST_F(Session, DropsReconnectWithConfigurationAndAbsoluteLastFrame) {
  long long c0 = Stat("connections");
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_CONNECTED) == 1; }, 15000));
  ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
  const char* faults[] = {"drop", "long"};  // a closed connection; a payload of 1025 bytes
  for (const char* fault : faults) {
    long long connections = Stat("connections");
    ASSERT_EQ("ok", Control(fault)) << fault;
    ASSERT_TRUE(
        WaitFor([&] { return Stat("connections") == connections + 1 && Stat("conn_frames") >= 1; }, 30000))
        << fault;
    auto s = Stats();
    EXPECT_EQ("1", s["conn_configs"]) << fault;
    EXPECT_EQ("0", s["conn_first_packet"]) << fault;
    EXPECT_EQ("0", s["conn_first_frame_diff"]) << fault << ": the first frame after a reconnect is absolute";
    EXPECT_EQ(s["prev_conn_last_id"], s["conn_first_frame_id"]) << fault << ": it re-sends the last frame";
    EXPECT_EQ("0", s["decode_errors"]) << fault;
  }
  EXPECT_EQ(1, Count(LQC_MSG_EVENT_DISPLAY_CONNECTED));  // not posted again
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
  LumarcClientClose(h, 0);
}

TEST_F(Session, DropBeforeTheFirstFrameStillStreams) {
  ASSERT_EQ("ok", Control("drop-after-config"));
  long long connections = Stat("connections");
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  EXPECT_TRUE(WaitFor([&] { return Streaming(connections + 1); }, 30000));
  EXPECT_EQ("0", Stats()["conn_first_frame_diff"]);
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
  LumarcClientClose(h, 0);
}

// A projector that accepts and drops at once must not keep the session
// reconnecting for ever. The projector resets each connection at the
// session's configuration packet, so every connect is seen as made and none
// carries a frame.
TEST_F(Session, AcceptAndDropGivesUpAfterThreeAttempts) {
  ASSERT_EQ("ok", Control("drop-on-accept 100"));
  long long connections = Stat("connections");
  long long configs = Stat("configs");
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  EXPECT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED) == 1; }, 60000));
  Pump(500);
  EXPECT_EQ(1, Count(LQC_MSG_EVENT_DISPLAY_CONNECTED)) << "the first connect was not taken as made";
  EXPECT_EQ(connections + 4, Stat("connections"));  // the first connect and three attempts
  EXPECT_EQ(configs, Stat("configs")) << "a dropped connection got as far as a packet";
  EXPECT_EQ(1, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
  Control("drop-on-accept 0");
  EXPECT_LT(TimedClose(h, 0), 5000u);
}

TEST_F(Session, RefusedConnectionsEndTheSession) {
  // The first connect refused: disconnected after the connect wait, never connected.
  ASSERT_EQ("ok", Control("refuse on"));
  DWORD t0 = GetTickCount();
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  EXPECT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED) == 1; }, 20000));
  EXPECT_GE(GetTickCount() - t0, 9000u);
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_CONNECTED));
  EXPECT_LT(TimedClose(h, 0), 5000u);

  // Three refused reconnect attempts after a drop.
  g_events.clear();
  ASSERT_EQ("ok", Control("refuse off"));
  long long c0 = Stat("connections");
  h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
  ASSERT_EQ("ok", Control("refuse on"));
  ASSERT_EQ("ok", Control("drop"));
  EXPECT_FALSE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED) > 0; }, 25000));
  EXPECT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED) == 1; }, 15000));
  EXPECT_LT(TimedClose(h, 0), 5000u);
  Control("refuse off");
}

TEST_F(Session, ClosingAtAnyMomentLeavesNothingBehind) {
  long long c0 = Stat("connections");
  LumarcClientHandle warm = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(warm);
  WaitFor([&] { return Streaming(c0); }, 30000);
  LumarcClientClose(warm, 0);
  Pump(500);
  const DWORD threads0 = CountThreads();
  const DWORD handles0 = HandleCount();
  const int rounds = 4;
  for (int i = 0; i < rounds; ++i) {
    // while streaming
    c0 = Stat("connections");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    EXPECT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    EXPECT_LT(TimedClose(h, 0), 15000u) << "streaming, round " << i;
    // while connecting
    Control("refuse on");
    h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    Pump(300);
    EXPECT_LT(TimedClose(h, 0), 3000u) << "connecting, round " << i;
    Control("refuse off");
    // while reconnecting
    c0 = Stat("connections");
    h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    EXPECT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    Control("refuse on");
    Control("drop");
    Pump(300);
    EXPECT_LT(TimedClose(h, 0), 3000u) << "reconnecting, round " << i;
    Control("refuse off");
  }
  Pump(500);
  EXPECT_LE(CountThreads(), threads0);
  EXPECT_LT(HandleCount(), handles0 + rounds) << "a handle per round is a leak";
  EXPECT_EQ(0, CountProcesses(L"fake_ping.exe"));
  EXPECT_EQ(0, CountProcesses(L"ping.exe"));
}

TEST_F(Session, LatencyProbeReportsEveryLineAndEndsItsProcess) {
  if (Env("ORV_FAKE_PING").empty()) GTEST_SKIP() << "needs the fake ping";
  std::string pid_file = Env("ORV_E2E_OUT") + "\\ping.pid";
  DeleteFileA(pid_file.c_str());
  PingHandle p = StartPing("127.0.0.1", 0, 1, nullptr, g_window);
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) >= 7; }, 10000));
  std::vector<std::pair<WPARAM, LPARAM>> got;
  for (const Event& e : g_events)
    if (e.message == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) got.push_back({e.wparam, e.lparam});
  std::vector<std::pair<WPARAM, LPARAM>> want = {{2, 0}, {2, 0}, {1, 3}, {1, 7}, {1, 1}, {2, 0}, {1, 42}};
  EXPECT_EQ(want, got);
  DWORD pid = 0;
  FILE* f = std::fopen(pid_file.c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(1, std::fscanf(f, "%lu", &pid));
  std::fclose(f);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_TRUE(process);
  StopPing(p);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 3000)) << "the ping process outlived its probe";
  CloseHandle(process);
  StopPing(nullptr);

  // A stop right after the start, before the reader has started its process.
  for (int i = 0; i < 5; ++i) StopPing(StartPing("127.0.0.1", 0, 1, nullptr, g_window));
  Pump(500);
  EXPECT_EQ(0, CountProcesses(L"fake_ping.exe"));
}

// A projector that stops reading holds the session's send until the send
// time-out; a close must not wait for it (nor for the bye packet, which the
// link cannot take) and must leave no thread behind.
TEST_F(Session, StalledLinkClosesAtOnce) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  NoiseWindow noise;
  noise.Show();
  const DWORD threads0 = CountThreads();
  for (CloseKind kind : {CloseKind::kClose, CloseKind::kEx}) {
    long long c0 = Stat("connections");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    ASSERT_TRUE(StallAndBackUp()) << "the link did not back up";
    DWORD t = GetTickCount();
    CloseWith(kind, h);
    DWORD spent = GetTickCount() - t;
    std::printf("close on a stalled link: %lu ms\n", static_cast<unsigned long>(spent));
    EXPECT_LT(spent, 2000u) << "the close waited on the stalled link";
    // The projector learns at once that the client left (a reset: its
    // queued bytes are never taken).
    EXPECT_TRUE(WaitFor([] { return Stat("connected") == 0; }, 3000));
  }
  Pump(300);
  EXPECT_LE(CountThreads(), threads0);
}

// After a stall the session gives the link the send time-out (10 s) and
// then reconnects at once: the old connection's threads end without waiting
// out a join.
TEST_F(Session, StalledLinkReconnectsAfterTheSendTimeOut) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  NoiseWindow noise;
  noise.Show();
  long long c0 = Stat("connections");
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
  long long connections = Stat("connections");
  ASSERT_TRUE(StallAndBackUp());
  DWORD t = GetTickCount();
  ASSERT_TRUE(WaitFor([&] { return Stat("connections") == connections + 1; }, 30000));
  DWORD spent = GetTickCount() - t;
  std::printf("reconnect after the link backed up: %lu ms\n", static_cast<unsigned long>(spent));
  // The send time-out and a connect; waiting out a join as well took 21 s.
  EXPECT_LT(spent, 16000u) << "more than the send time-out and a connect";
  ASSERT_TRUE(WaitFor([&] { return Streaming(connections); }, 15000));
  EXPECT_EQ("0", Stats()["conn_first_frame_diff"]);
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
  EXPECT_LT(TimedClose(h, 0), 2000u);
}

// The projector reads at a slow but steady pace, as over a weak Wi-Fi link:
// each frame takes about one and a half seconds to go through, so a close
// mostly comes in the middle of a frame's send. The send still moves bytes:
// the frame goes through, then the bye, and the connection ends without a
// reset. A link that then stops taking anything still closes within a
// second, without the bye.
TEST_F(Session, CloseOnASlowLinkLetsTheFrameThroughAndSendsTheBye) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  NoiseWindow noise;
  noise.Show();
  const int cancels0 = LogLines("send thread still sending");
  for (int round = 0; round < 3; ++round) {
    long long c0 = Stat("connections");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    long long frames0 = Stat("frames"), bytes0 = Stat("bytes");
    Pump(1500);
    long long frames = Stat("frames") - frames0, bytes = Stat("bytes") - bytes0;
    ASSERT_GT(frames, 0);
    const long long rate = bytes / frames * 2 / 3;
    ASSERT_EQ("ok", Control("slow " + std::to_string(rate)));
    // Backed up to the slow pace; each round closes at another moment.
    Pump(3000 + 450 * round);
    const long long bye0 = Stat("bye"), resets0 = Stat("resets");
    const DWORD spent = TimedClose(h, 0);
    std::printf("close on a link read at %lld bytes/s (frames of %lld bytes): %lu ms\n", rate, bytes / frames,
                static_cast<unsigned long>(spent));
    EXPECT_LT(spent, static_cast<DWORD>(LUMARC_SEND_FINISH_MS + 2000)) << "round " << round;
    EXPECT_TRUE(WaitFor([&] { return Stat("bye") == bye0 + 1; }, 30000)) << "round " << round << ": no bye";
    EXPECT_TRUE(WaitFor([] { return Stat("connected") == 0; }, 30000)) << "round " << round;
    EXPECT_EQ(resets0, Stat("resets")) << "round " << round << ": the connection was reset";
    EXPECT_EQ("0", Stats()["decode_errors"]) << "round " << round;
    ASSERT_EQ("ok", Control("slow off"));
  }
  EXPECT_EQ(cancels0, LogLines("send thread still sending")) << "a moving send was cancelled";

  // Slow, then stalled: no progress for the grace ends the close at once.
  long long c0 = Stat("connections");
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
  ASSERT_EQ("ok", Control("slow 2000000"));
  Pump(1000);
  ASSERT_TRUE(StallAndBackUp()) << "the link did not back up";
  const long long bye0 = Stat("bye");
  const DWORD spent = TimedClose(h, 0);
  std::printf("close on a link that stalled after a slow pace: %lu ms\n", static_cast<unsigned long>(spent));
  EXPECT_LT(spent, 1000u) << "the close waited on the stalled link";
  EXPECT_TRUE(WaitFor([] { return Stat("connected") == 0; }, 3000));
  EXPECT_EQ(bye0, Stat("bye"));
  EXPECT_EQ(cancels0 + 1, LogLines("send thread still sending"));
  EXPECT_EQ(0, LogLines("cancelling the socket's calls failed")) << "the cancel does nothing here";
  ASSERT_EQ("ok", Control("slow off"));
}

// A handle kept after its session closed (a late close, a late mode change
// from the tray) must not reach the next session, even where that session's
// record took the old one's memory.
TEST_F(Session, StaleHandleNeverReachesALaterSession) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  NoiseWindow noise;  // frames keep coming, each with the current format
  noise.Show();
  int reused = 0;
  for (int round = 0; round < 3; ++round) {
    LumarcClientHandle old = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(old);
    ASSERT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_CONNECTED) == 1; }, 15000));
    LumarcClientClose(old, 0);
    g_events.clear();
    long long c0 = Stat("connections");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    reused += h == old;
    ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    const long long connections = Stat("connections");
    const int refused = LogLines("session not open or already closing");

    LumarcClientSetFluentMode(old, 1);
    const long long frames0 = Stat("frames");
    ASSERT_TRUE(WaitFor([&] { return Stat("frames") >= frames0 + 3; }, 15000));
    EXPECT_EQ(ZVQ_FRAME_444, Stat("frame_format"))
        << "round " << round << ": the old handle changed the mode";
    LumarcClientSetFluentMode(h, 1);  // the current handle does
    const long long frames1 = Stat("frames");
    EXPECT_TRUE(WaitFor(
        [&] { return Stat("frames") >= frames1 + 3 && Stat("frame_format") == ZVQ_FRAME_420_MEAN; }, 15000))
        << "round " << round;

    for (CloseKind kind : {CloseKind::kClose, CloseKind::kForLock, CloseKind::kEx}) CloseWith(kind, old);
    Pump(500);
    EXPECT_EQ(refused + 3, LogLines("session not open or already closing")) << "round " << round;
    EXPECT_EQ(connections, Stat("connections")) << "round " << round;
    EXPECT_EQ(1, Stat("connected")) << "round " << round << ": the old handle closed the new session";
    LumarcClientClose(h, 0);
  }
  std::printf("a later session's handle equal to a closed one's: %d of 3\n", reused);
}

// ---- A capture that never returns ----

HANDLE g_wedge = nullptr;  // set: the wedged capture comes back
std::atomic<int> g_wedged{0};

// The capture thread, right before a capture, stuck in the system (a display
// driver reset, a desktop switch that never returns).
void WedgeInCapture(CaptureContext*) {
  g_wedged = 1;
  WaitForSingleObject(g_wedge, INFINITE);
}

// The same inside the read of the screen, under the screen lock; only the
// first read sticks, later sessions' reads pass.
void WedgeInRead() {
  if (g_wedged.exchange(1) == 0) WaitForSingleObject(g_wedge, INFINITE);
}

// Under Wine a terminated thread is gone at once; on Windows one stuck
// inside the kernel may run on. This seam terminates nothing.
int TerminateNothingQuietly(void*, unsigned long) {
  return 1;
}

// Sends to the window from another thread every 20 ms, as the discovery
// listener and the latency probe do, and notes the longest wait for an
// answer: a close on the window's thread must go on answering.
struct SentMessageProbe {
  std::atomic<bool> stop{false};
  std::atomic<DWORD> longest_ms{0};
  std::atomic<int> answered{0};
  std::atomic<bool> finished{false};
  std::thread thread;
  SentMessageProbe() {
    thread = std::thread([this] {
      while (!stop) {
        const DWORD t = GetTickCount();
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(g_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result)) ++answered;
        const DWORD spent = GetTickCount() - t;
        if (spent > longest_ms) longest_ms = spent;
        Sleep(20);
      }
      finished = true;
    });
  }
  ~SentMessageProbe() {
    stop = true;
    // The last send waits for this thread's answer.
    while (!finished) Pump(10);
    thread.join();
  }
};

// A session whose capture is made to stick, under a watchdog: a close (or a
// later session) that hangs fails here, not at the suite's time-out. At the
// end the capture comes back.
class StuckCapture {
 public:
  StuckCapture() {
    g_wedge = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watchdog_ = std::thread([this] {
      if (WaitForSingleObject(done_, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "hung beside a stuck capture (a close, or a later session)\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    });
  }
  ~StuckCapture() {
    Release();
    SetEvent(done_);
    watchdog_.join();
    CloseHandle(done_);
    CloseHandle(g_wedge);
    g_wedge = nullptr;
  }

  enum Where { kBeforeTheCapture, kInsideTheRead };
  // A new session streams, then its next capture sticks. Null on failure.
  LumarcClientHandle StreamThenStick(Where where = kBeforeTheCapture) {
    ResetEvent(g_wedge);
    const long long c0 = Stat("connections");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    if (!h || !WaitFor([&] { return Streaming(c0); }, 30000)) {
      ADD_FAILURE() << "the session did not stream";
      return h;
    }
    g_wedged = 0;
    if (where == kInsideTheRead)
      ScreenCaptureSetReadHookForTests(WedgeInRead);
    else
      ScreenCaptureSetThreadHookForTests(WedgeInCapture);
    if (!WaitFor([] { return g_wedged.load() == 1; }, 5000)) ADD_FAILURE() << "the capture did not stick";
    return h;
  }

  // The stuck capture comes back.
  void Release() {
    ScreenCaptureSetThreadHookForTests(nullptr);
    ScreenCaptureSetReadHookForTests(nullptr);
    SetEvent(g_wedge);
  }

  struct Closed {
    DWORD ms = 0, longest_unanswered_ms = 0;
    int answered = 0;
  };
  // Closes with the bye while another thread keeps sending to the window.
  static Closed CloseAnswering(LumarcClientHandle h) {
    Closed c;
    SentMessageProbe probe;
    c.ms = TimedClose(h, 0);
    probe.stop = true;
    Pump(100);
    c.longest_unanswered_ms = probe.longest_ms;
    c.answered = probe.answered;
    std::printf("close with a stuck capture: %lu ms, sent messages answered: %d, longest wait %lu ms\n",
                static_cast<unsigned long>(c.ms), c.answered,
                static_cast<unsigned long>(c.longest_unanswered_ms));
    return c;
  }

 private:
  HANDLE done_;
  std::thread watchdog_;
};

// The capture-ahead thread stops coming back. Without a close, the send
// thread's wait for its picture ends within its bound and counts as a failed
// capture (the owner is told). A close while it is stuck ends in bounded
// time, answering sent messages, sends the bye (the link is fine), and
// frees nothing under the stuck thread: the capture object stays with it,
// and when the thread comes back it finishes on it and leaves.
TEST_F(Session, CaptureThatNeverReturnsEndsWithinItsBound) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  PatternWindow pattern;
  ASSERT_TRUE(pattern.Show("zlib-1280x800"));
  StuckCapture stuck;

  // 1. No close: the owner hears of the failed capture.
  LumarcClientHandle h = stuck.StreamThenStick();
  ASSERT_TRUE(h);
  DWORD t = GetTickCount();
  EXPECT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED) == 1; }, 30000));
  const DWORD told = GetTickCount() - t;
  std::printf("a stuck capture reported after %lu ms\n", static_cast<unsigned long>(told));
  EXPECT_GE(told + 100, static_cast<DWORD>(CAPTURE_NEXT_WAIT_MS));
  EXPECT_EQ(1, LogLines("no picture within"));
  EXPECT_LT(TimedClose(h, 0), 3000u);  // the send thread has left already
  stuck.Release();
  Pump(500);

  // 2. A close while the capture is stuck, the termination not taking.
  g_events.clear();
  const int kept0 = LogLines("the capture object is kept");
  h = stuck.StreamThenStick();
  ASSERT_TRUE(h);
  const long long bye0 = Stat("bye");
  SetThreadTerminateForTests(TerminateNothingQuietly);
  const StuckCapture::Closed closed = StuckCapture::CloseAnswering(h);
  SetThreadTerminateForTests(nullptr);
  EXPECT_LT(closed.ms, 10000u);
  EXPECT_GT(closed.answered, 5);
  EXPECT_LT(closed.longest_unanswered_ms, 1000u) << "the close stopped answering sent messages";
  EXPECT_EQ(kept0 + 1, LogLines("the capture object is kept"));
  EXPECT_TRUE(WaitFor([&] { return Stat("bye") == bye0 + 1; }, 10000)) << "no bye";
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED)) << "a close is no failed capture";

  // The stuck thread comes back: it finishes on the kept object and leaves.
  const DWORD threads = CountThreads();
  stuck.Release();
  EXPECT_TRUE(WaitFor([&] { return CountThreads() < threads; }, 10000)) << "the capture thread did not leave";
}

// The capture on the send thread itself (DXGI duplication captures there)
// stuck in the system. The close waits for the thread within its bounds,
// answering sent messages, never ends it inside the capture (the encoder's
// flag is up) and leaves it running with the session's memory; the bye
// still goes out. When the thread comes back it finds the stop and leaves.
TEST_F(Session, CaptureStuckOnTheSendThreadIsLeftRunning) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  PatternWindow pattern;
  ASSERT_TRUE(pattern.Show("zlib-1280x800"));
  struct AheadRefused {
    AheadRefused() { ScreenCaptureRefuseAheadForTests(true); }
    ~AheadRefused() { ScreenCaptureRefuseAheadForTests(false); }
  } refused;
  StuckCapture stuck;
  const int left0 = LogLines("left running; the session's memory is kept");
  const int waits0 = LogLines("waiting for video thread");
  const long long bye0 = Stat("bye");
  LumarcClientHandle h = stuck.StreamThenStick();
  ASSERT_TRUE(h);
  const DWORD threads = CountThreads();
  const StuckCapture::Closed closed = StuckCapture::CloseAnswering(h);
  EXPECT_LT(closed.ms, static_cast<DWORD>(LUMARC_THREAD_JOIN_MS + LUMARC_ENCODER_WAIT_MS + 3000));
  EXPECT_GT(closed.answered, 50);
  EXPECT_LT(closed.longest_unanswered_ms, 1000u) << "the close stopped answering sent messages";
  EXPECT_EQ(waits0 + 1, LogLines("waiting for video thread")) << "one line, not one every 10 ms";
  EXPECT_EQ(left0 + 1, LogLines("left running; the session's memory is kept"));
  EXPECT_TRUE(WaitFor([&] { return Stat("bye") == bye0 + 1; }, 10000)) << "no bye";
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));

  // Back from the system: the send thread finishes on the kept record.
  stuck.Release();
  EXPECT_TRUE(WaitFor([&] { return CountThreads() < threads; }, 10000)) << "the send thread did not leave";
}

// A capture thread stuck inside its read of the screen, under the screen
// lock, and left running by a close whose forced end does not take: it
// keeps the lock for as long as it lives. A later session still streams: its
// reads wait for that holder once, at most the lock's bound, say so once
// and go on without the lock, while a screen-saver query makes none. Once
// the stuck thread comes back and leaves, the lock is free again.
TEST_F(Session, ReadStuckUnderTheScreenLockHoldsUpNoLaterSession) {
  if (Env("ORV_E2E_SCREEN") != "1") GTEST_SKIP() << "runs on the plain display";
  PatternWindow pattern;
  ASSERT_TRUE(pattern.Show("zlib-1280x800"));
  StuckCapture stuck;
  const char kWithout[] = "the screen is read without it";
  const int without0 = LogLines(kWithout);
  const int no_picture0 = LogLines("no picture within");
  LumarcClientHandle h = stuck.StreamThenStick(StuckCapture::kInsideTheRead);
  ASSERT_TRUE(h);
  SetThreadTerminateForTests(TerminateNothingQuietly);
  StuckCapture::CloseAnswering(h);
  SetThreadTerminateForTests(nullptr);
  g_events.clear();

  const long long c0 = Stat("connections");
  const long long nochange0 = Stat("nochange");
  const DWORD t = GetTickCount();
  h = Create(ScreenWidth(), ScreenHeight());
  const DWORD create_ms = GetTickCount() - t;
  ASSERT_TRUE(h);
  std::printf("a session beside the stuck holder: made in %lu ms (lock bound %d ms)\n",
              static_cast<unsigned long>(create_ms), static_cast<int>(SCREEN_LOCK_WAIT_MS));
  // Its first frame, then a pass after pass over the still screen, each a
  // capture.
  EXPECT_TRUE(WaitFor([&] { return Streaming(c0) && Stat("nochange") >= nochange0 + 10; }, 30000))
      << "frames of the new connection: " << Stat("conn_frames") << ", no-change packets "
      << Stat("nochange") - nochange0;
  EXPECT_EQ(without0 + 1, LogLines(kWithout)) << "said once, not once a capture";
  EXPECT_EQ(no_picture0, LogLines("no picture within"));
  EXPECT_EQ(0, Count(LQC_MSG_EVENT_DISPLAY_DISCONNECTED));
  bool active = false;
  EXPECT_EQ(SCREEN_SAVER_LOCK_BUSY, ScreenSaverActiveQuery(&active));
  const long long bye0 = Stat("bye");
  EXPECT_LT(TimedClose(h, 0), 10000u);
  EXPECT_TRUE(WaitFor([&] { return Stat("bye") == bye0 + 1; }, 10000)) << "no bye";

  // Back from the system: the stuck thread finishes on its kept object and
  // leaves, and the lock with it.
  const DWORD threads = CountThreads();
  stuck.Release();
  EXPECT_TRUE(WaitFor([&] { return CountThreads() < threads; }, 10000)) << "the capture thread did not leave";
  EXPECT_EQ(SCREEN_SAVER_ANSWERED, ScreenSaverActiveQuery(&active));
}

int g_terminate_calls = 0;
int TerminateNothing(void*, unsigned long) {
  ++g_terminate_calls;
  return 1;
}

DWORD WINAPI RunUntilFlag(void* flag) {
  while (!*static_cast<std::atomic<bool>*>(flag)) Sleep(1);
  return 0;
}

// A forced end returns once the thread is gone; where the termination does
// not take (the thread runs on), it says so after its wait, and the caller
// keeps what the thread uses.
TEST(SessionThreads, ForcedEndWaitsForTheThreadToBeGone) {
  std::atomic<bool> never{false};
  for (int i = 0; i < 5; ++i) {
    HANDLE t = CreateThread(nullptr, 0, RunUntilFlag, &never, 0, nullptr);
    ASSERT_TRUE(t);
    Sleep(20);
    EXPECT_TRUE(LumarcClientEndThread(t));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 0)) << "returned before the thread was gone";
    CloseHandle(t);
  }

  std::atomic<bool> stop{false};
  HANDLE t = CreateThread(nullptr, 0, RunUntilFlag, &stop, 0, nullptr);
  ASSERT_TRUE(t);
  SetThreadTerminateForTests(TerminateNothing);
  const DWORD start = GetTickCount();
  EXPECT_FALSE(LumarcClientEndThread(t));
  const DWORD spent = GetTickCount() - start;
  SetThreadTerminateForTests(nullptr);
  EXPECT_EQ(1, g_terminate_calls);
  EXPECT_GE(spent + 50, static_cast<DWORD>(LUMARC_TERMINATE_WAIT_MS)) << "did not wait for the thread";
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 0));
  stop = true;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  EXPECT_TRUE(LumarcClientEndThread(t)) << "a thread already gone";
  EXPECT_EQ(1, g_terminate_calls);
  CloseHandle(t);
}

DWORD WINAPI KeepSending(void* stop) {
  while (!*static_cast<std::atomic<bool>*>(stop)) {
    SendMessageTimeoutW(g_window, kNestedClose, 0, 0, SMTO_NORMAL, 5000, nullptr);
    Sleep(1);
  }
  return 0;
}

// A close waits for the session's threads while it answers messages sent
// to its thread; a handler run there that closes the same session again
// must return at once and leave the record to the first close.
TEST_F(Session, CloseNestedInACloseReturnsAtOnce) {
  std::atomic<bool> stop{false};
  // Another thread that keeps sending to the window, as the discovery
  // listener does: every pumping wait of a close answers one of these.
  HANDLE sender = CreateThread(nullptr, 0, KeepSending, &stop, 0, nullptr);
  ASSERT_TRUE(sender);
  struct Case {
    CloseKind outer, inner;
  } cases[] = {{CloseKind::kClose, CloseKind::kClose},
               {CloseKind::kClose, CloseKind::kEx},
               {CloseKind::kForLock, CloseKind::kClose},
               {CloseKind::kEx, CloseKind::kForLock}};
  for (const Case& c : cases) {
    long long c0 = Stat("connections");
    long long bye0 = Stat("bye");
    LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
    ASSERT_TRUE(h);
    ASSERT_TRUE(WaitFor([&] { return Streaming(c0); }, 30000));
    const int ends0 = LogLines("Closing client end.");
    g_nested = Nested();
    g_nested.kind = c.inner;
    g_nested.handle = h;
    CloseWith(c.outer, h);
    g_nested.handle = nullptr;
    EXPECT_GE(g_nested.calls, 1) << "no message was answered during the close";
    EXPECT_LT(g_nested.longest_ms, 100u) << "the nested close did not return at once";
    EXPECT_EQ(ends0 + 1, LogLines("Closing client end.")) << "the session was closed twice";
    const long long byes = c.outer == CloseKind::kEx ? 0 : 1;
    EXPECT_TRUE(WaitFor([&] { return Stat("connected") == 0; }, 3000));
    EXPECT_EQ(bye0 + byes, Stat("bye"));
  }
  stop = true;
  EXPECT_TRUE(WaitFor([&] { return WaitForSingleObject(sender, 0) == WAIT_OBJECT_0; }, 10000));
  CloseHandle(sender);
}

// A close of a handle whose close has ended (the owner kept a stale copy)
// finds it gone and touches nothing.
TEST_F(Session, LateCloseOfAClosedSessionTouchesNothing) {
  LumarcClientHandle h = Create(ScreenWidth(), ScreenHeight());
  ASSERT_TRUE(h);
  ASSERT_TRUE(WaitFor([] { return Count(LQC_MSG_EVENT_DISPLAY_CONNECTED) == 1; }, 15000));
  LumarcClientClose(h, 0);
  const int ends = LogLines("Closing client end.");
  const int refused = LogLines("session not open or already closing");
  for (CloseKind kind : {CloseKind::kClose, CloseKind::kForLock, CloseKind::kEx}) CloseWith(kind, h);
  LumarcClientSetFluentMode(h, 1);
  EXPECT_EQ(ends, LogLines("Closing client end."));
  EXPECT_EQ(refused + 3, LogLines("session not open or already closing"));
}

// Inside a Wine virtual desktop, whose size the display-mode switch changes.
TEST_F(Session, DisplayModeIsSwitchedAndRestored) {
  if (Env("ORV_E2E_VDESKTOP") != "1") GTEST_SKIP() << "runs inside a Wine virtual desktop";
  int w0 = 0, h0 = 0;
  ASSERT_EQ(0, GetResolution(&w0, &h0));
  long long connections = Stat("connections");
  LumarcClientHandle h = Create(1024, 768);
  ASSERT_TRUE(h);
  int w1 = 0, h1 = 0;
  ASSERT_EQ(0, GetResolution(&w1, &h1));
  EXPECT_LE(w1, 1024);
  EXPECT_LE(h1, 768);
  EXPECT_TRUE(w1 != w0 || h1 != h0) << "the mode did not change";
  ASSERT_TRUE(
      WaitFor([&] { return Stat("connections") == connections + 1 && Stat("conn_configs") == 1; }, 15000));
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", w1, h1);
  EXPECT_EQ(size, Stats()["config"]);
  LumarcClientClose(h, 0);
  int w2 = 0, h2 = 0;
  ASSERT_EQ(0, GetResolution(&w2, &h2));
  EXPECT_EQ(w0, w2);
  EXPECT_EQ(h0, h2);

  // For a screen lock the size is handed back and the owner restores it.
  h = Create(1024, 768);
  ASSERT_TRUE(h);
  int pw = 0, ph = 0;
  LumarcClientCloseForLock(h, &pw, &ph);
  EXPECT_EQ(w0, pw);
  EXPECT_EQ(h0, ph);
  ASSERT_EQ(0, GetResolution(&w2, &h2));
  EXPECT_EQ(w1, w2);
  LumarcClientRestoreResolution(&pw, &ph);
  ASSERT_EQ(0, GetResolution(&w2, &h2));
  EXPECT_EQ(w0, w2);
  EXPECT_EQ(h0, h2);
}

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
