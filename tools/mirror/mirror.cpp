// orv-mirror: streams this desktop to one projector through the session
// engine, without the main window, and prints the session's events. It is
// test equipment: the way to watch the engine work against tools/projector.
//
//   orv-mirror ADDRESS [--port N] [--size WxH] [--seconds N] [--fluent]
//
// --size is the projector's screen (default 1280x800: the display is switched
// to the largest mode that fits it); --seconds ends the session after that
// long (default: until Ctrl-C or the session gives up).
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/icmp_raw.h"
#include "client/session.h"
#include "base/messages.h"

namespace {

// Set by the console control handler, which Windows runs on a thread of its own, so it is atomic;
// the main loop reads it on every pass, at most about 100 ms late.
std::atomic<bool> g_stop{false};
// Set only by EventProc on the main thread, for the events that end the session; it also makes the
// exit code 1.
bool g_disconnected = false;
// The one session's serial: its events carry it as lParam.
const uint32_t kSessionSerial = 1;

// Returning TRUE marks Ctrl-C and the other console signals as handled, so the process is not
// ended at once and main can still close the session.
BOOL WINAPI OnConsoleCtrl(DWORD) {
  g_stop = true;
  return TRUE;
}

// Any message not listed gets nullptr, which sends it on to DefWindowProcW in EventProc.
const char* EventName(UINT msg) {
  switch (msg) {
    case LQC_MSG_EVENT_DISPLAY_CONNECTED:
      return "connected";
    case LQC_MSG_EVENT_DISPLAY_DISCONNECTED:
      return "disconnected";
    case LQC_MSG_EVENT_DISPLAY_CONNECTFAILED:
      return "connect failed";
    case LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT:
      return "connect time-out";
    case LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED:
      return "capture could not start";
    case LQC_MSG_EVENT_DISPLAY_ENCODERERROR:
      return "encoder error";
    case LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED:
      return "capture failed";
    case LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR:
      return "input buffer error";
    case LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR:
      return "packet buffer error";
    case LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR:
      return "connect reply error";
    case LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED:
      return "taken over by another client";
    case LQC_MSG_EVENT_DISPLAY_MAGIC_ERR:
      return "bad packet from the projector";
    case LQC_MSG_EVENT_DISPLAY_VERSION_ERR:
      return "projector version not accepted";
    case LQC_MSG_EVENT_DISPLAY_RECONNECT_END:
      return "reconnect ended";
    default:
      return nullptr;
  }
}

LRESULT CALLBACK EventProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Network-status messages are not checked against the serial. Only wParam 1 prints, with lParam
  // as the latency; other values are swallowed without output.
  if (msg == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) {
    if (wp == 1) std::printf("latency %ld ms\n", static_cast<long>(lp));
    std::fflush(stdout);
    return 0;
  }
  if (const char* name = EventName(msg)) {
    // An event with another serial is reported and dropped, and the loop goes on.
    if (static_cast<uint32_t>(lp) != kSessionSerial) {
      std::printf("event of another session (%lu) dropped: %s\n", static_cast<unsigned long>(lp), name);
      return 0;
    }
    std::printf("event: %s\n", name);
    std::fflush(stdout);
    // Only these three events end the mirror. Connect failures, time-outs and encoder errors are
    // printed while the loop keeps waiting.
    if (msg == LQC_MSG_EVENT_DISPLAY_DISCONNECTED || msg == LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED ||
        msg == LQC_MSG_EVENT_DISPLAY_VERSION_ERR)
      g_disconnected = true;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int Usage() {
  std::fprintf(stderr, "usage: orv-mirror ADDRESS [--port N] [--size WxH] [--seconds N] [--fluent]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The address must come first, so a leading '-' is taken as a missing address.
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const char* address = argv[1];
  int port = 20057, width = 1280, height = 800, seconds = 0;
  bool fluent = false;
  for (int i = 2; i < argc; ++i) {
    // An option given as the last argument without its value falls through to Usage().
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and the range check below rejects that.
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--fluent")) {
      fluent = true;
    } else {
      return Usage();
    }
  }
  // A seconds value of 0 means no time limit.
  if (port <= 0 || port > 65535 || width <= 0 || height <= 0 || seconds < 0) return Usage();

  WNDCLASSW wc = {};
  wc.lpfnWndProc = EventProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvMirrorEvents";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window: it is never shown and only receives what is sent or
  // posted to it, here the session's PostMessageW events.
  HWND window =
      CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!window || !WinsockStart()) {
    std::fprintf(stderr, "orv-mirror: cannot start\n");
    return 1;
  }
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);

  int out = 0;
  LumarcClientHandle session = LumarcClientCreate(address, static_cast<uint16_t>(port), PostMessageW, window,
                                                  &out, width, height, 0, kSessionSerial);
  if (!session) {
    // Events posted while the start failed are dispatched first, so their names print before the
    // error line.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::fprintf(stderr, "orv-mirror: the session could not start\n");
    WinsockStop();
    return 1;
  }
  if (fluent) LumarcClientSetFluentMode(session, 1);
  std::printf("mirroring to %s:%d (%dx%d%s)\n", address, port, width, height, fluent ? ", fluent" : "");
  std::fflush(stdout);

  DWORD start = GetTickCount();
  while (!g_stop && !g_disconnected) {
    // The unsigned subtraction still works when GetTickCount wraps. With --seconds 5, the loop
    // ends once 5000 ms have passed since start.
    if (seconds && GetTickCount() - start >= static_cast<DWORD>(seconds) * 1000u) break;
    // Waits up to 100 ms or until a message arrives, so the stop flags and the time limit are
    // checked at least ten times a second.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // Events posted after the loop has left are never dispatched.
  LumarcClientClose(session, 0);
  std::printf("closed\n");
  WinsockStop();
  DestroyWindow(window);
  // Returns 1 after a disconnect, a take-over or a rejected version, and 0 after Ctrl-C or the
  // time limit.
  return g_disconnected ? 1 : 0;
}
