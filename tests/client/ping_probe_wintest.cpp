// The latency probe's stop when its reader does not come back: a reader
// that still runs after its termination keeps its record.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "base/messages.h"
#include "base/thread_join.h"
#include "client/ping_probe.h"
#include "test_env.h"

namespace {

std::string LogText() {
  return orv_test::AppLogText();
}

int TerminateNothing(void*, unsigned long) {
  return 0;
}

// A window on a thread that answers nothing until it is let go: the
// reader's SendMessage to it waits that long.
struct DeafWindow {
  HWND window = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE listen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a message waits for it
  HANDLE thread = nullptr;
  volatile LONG reports = 0;

  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) {
      DeafWindow* self = reinterpret_cast<DeafWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
      InterlockedIncrement(&self->reports);
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  static DWORD WINAPI Run(void* arg) {
    DeafWindow* self = static_cast<DeafWindow*>(arg);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvDeafWindow";
    RegisterClassW(&wc);
    self->window = CreateWindowExW(0, L"OrvDeafWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetEvent(self->ready);
    // Answers nothing, but notes when a sender waits for it (looking at the
    // queue's state does not answer).
    while (WaitForSingleObject(self->listen, 20) == WAIT_TIMEOUT) {
      if (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) SetEvent(self->sent);
    }
    while (WaitForSingleObject(self->quit, 0) != WAIT_OBJECT_0) {
      MsgWaitForMultipleObjects(1, &self->quit, FALSE, 50, QS_ALLINPUT);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(self->window);
    return 0;
  }
  bool Start() {
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    return thread && WaitForSingleObject(ready, 5000) == WAIT_OBJECT_0 && window;
  }
  ~DeafWindow() {
    SetEvent(listen);
    SetEvent(quit);
    if (thread) WaitForSingleObject(thread, 5000);
    if (thread) CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(listen);
    CloseHandle(quit);
    CloseHandle(sent);
  }
};

bool WaitForLog(const char* text, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (LogText().find(text) != std::string::npos) return true;
    Sleep(50);
  }
  return false;
}

// The reader stands in SendMessage to a window that does not answer; the
// join runs out and the termination does not end it (as it may not on
// Windows, where it only starts the thread's end). The stop must leave the
// record to it: when the window answers at last, the reader reads its
// record, finds the stop and leaves cleanly.
TEST(PingProbeStop, ReaderOutlivingItsTerminationKeepsItsRecord) {
  orv_test::PrivateTempFolder temp("orv-ping-stop");
  SetEnvironmentVariableA("LOG_LEVEL", "7");
  LogReset(LogLock());

  char cmd[MAX_PATH];
  GetSystemDirectoryA(cmd, sizeof cmd);
  std::string application = std::string(cmd) + "\\cmd.exe";
  PingSetCommandForTests(application.c_str(), "cmd /c echo Reply from %s: bytes=32 time=5ms TTL=128");

  DeafWindow deaf;
  ASSERT_TRUE(deaf.Start());
  PingHandle p = StartPing("127.0.0.1", 0, 1, nullptr, deaf.window);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deaf.sent, 15000)) << "the command's line never came";

  SetThreadTerminateForTests(TerminateNothing);
  StopPing(p);
  SetThreadTerminateForTests(nullptr);
  EXPECT_NE(std::string::npos, LogText().find("still runs after its termination"));
  EXPECT_EQ(std::string::npos, LogText().find("thread exit."));

  SetEvent(deaf.listen);
  EXPECT_TRUE(WaitForLog("thread exit.", 10000)) << "the reader did not leave";
  EXPECT_GE(deaf.reports, 1) << "the reader never reached the window";
  PingSetCommandForTests(nullptr, nullptr);
}

}  // namespace
