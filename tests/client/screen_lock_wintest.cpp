// The screen lock under Wine: screen captures on one thread, screen-saver
// queries on another and, on the window's thread, the repaints of child
// windows that make the X errors Wine ignores, all at once. Without the
// lock (client/screen_lock.h) this hangs the process's display connection
// within seconds; with it every thread keeps going. And a holder of the lock
// that is terminated does not keep it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "client/capture.h"
#include "client/screen_lock.h"

namespace {

// Enough rounds of each for many overlaps: a capture of the whole screen
// takes some milliseconds under Wine, a query and a repaint well under one.
const int kCaptures = 400;
const int kQueries = 4000;
const int kRepaints = 4000;
// Far above the minute or so the rounds take on the slowest build.
const DWORD kBoundMs = 240000;

struct Counts {
  std::atomic<int> captures{0};
  std::atomic<int> queries{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
};

DWORD WINAPI CaptureLoop(void* arg) {
  auto* counts = static_cast<Counts*>(arg);
  CaptureContext* capture = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  if (!capture) {
    counts->failed = true;
    return 0;
  }
  while (!counts->stop) {
    if (!ScreenCapture(capture)) {
      counts->failed = true;
      break;
    }
    ++counts->captures;
  }
  ScreenCaptureRelease(capture);
  return 0;
}

DWORD WINAPI QueryLoop(void* arg) {
  auto* counts = static_cast<Counts*>(arg);
  while (!counts->stop) {
    bool active = false;
    if (!ScreenSaverActiveQuery(&active)) {
      counts->failed = true;
      break;
    }
    ++counts->queries;
  }
  return 0;
}

// Ends the process should the test itself get stuck in the display driver
// (then nothing returns to notice the bound).
DWORD WINAPI Watchdog(void* arg) {
  if (WaitForSingleObject(static_cast<HANDLE>(arg), kBoundMs + 60000) != WAIT_OBJECT_0) {
    std::printf("FAIL stuck: the test did not end within %lu ms\n",
                static_cast<unsigned long>(kBoundMs + 60000));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  return 0;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(ScreenLock, CapturesAndScreenSaverQueriesBesideRepaintsAllGoOn) {
  // A shown window with child windows: each DC of a child that Wine draws
  // through the window's surface makes X errors that it ignores.
  HWND top = CreateWindowExW(0, L"STATIC", L"screen lock", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 300,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(top, nullptr);
  std::vector<HWND> children;
  for (int i = 0; i < 6; ++i)
    children.push_back(CreateWindowExW(0, L"STATIC", L"child", WS_CHILD | WS_VISIBLE | SS_SUNKEN, 10 + 60 * i,
                                       10, 50, 40, top, nullptr, GetModuleHandleW(nullptr), nullptr));
  Pump();

  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, finished, 0, nullptr);
  Counts counts;
  HANDLE threads[2] = {CreateThread(nullptr, 0, CaptureLoop, &counts, 0, nullptr),
                       CreateThread(nullptr, 0, QueryLoop, &counts, 0, nullptr)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);
  // Each goes on until all have done their rounds.
  const DWORD start = GetTickCount();
  int repaints = 0;
  bool done = false;
  while (!done && !counts.failed && GetTickCount() - start < kBoundMs) {
    HWND child = children[repaints % children.size()];
    HDC dc = GetDC(child);
    Rectangle(dc, 2, 2, 30, 20);
    ReleaseDC(child, dc);
    InvalidateRect(child, nullptr, TRUE);
    ++repaints;
    Pump();
    done = repaints >= kRepaints && counts.captures >= kCaptures && counts.queries >= kQueries;
  }
  counts.stop = true;
  if (WaitForMultipleObjects(2, threads, TRUE, 30000) != WAIT_OBJECT_0) {
    // Stuck inside the display driver: nothing can be joined or freed.
    ADD_FAILURE() << "stuck after " << counts.captures << " captures, " << counts.queries << " queries and "
                  << repaints << " repaints";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  EXPECT_TRUE(done) << counts.captures << " captures, " << counts.queries << " queries and " << repaints
                    << " repaints in " << kBoundMs << " ms";
  EXPECT_FALSE(counts.failed);
  SetEvent(finished);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(finished);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  DestroyWindow(top);
  Pump();
}

// A holder that is terminated (as a capture thread stuck in a read of the
// screen is, at last) hands the lock on: the next query still answers.
DWORD WINAPI HoldForEver(void* arg) {
  ScreenLockEnter();
  SetEvent(static_cast<HANDLE>(arg));
  Sleep(INFINITE);
  return 0;
}

DWORD WINAPI QueryOnce(void* arg) {
  bool active = false;
  *static_cast<bool*>(arg) = ScreenSaverActiveQuery(&active);
  return 0;
}

TEST(ScreenLock, ATerminatedHolderHandsTheLockOn) {
  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE holder = CreateThread(nullptr, 0, HoldForEver, holding, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(holding, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateThread(holder, 0));
  ASSERT_EQ(WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
  bool answered = false;
  HANDLE query = CreateThread(nullptr, 0, QueryOnce, &answered, 0, nullptr);
  ASSERT_NE(query, nullptr);
  // On a thread of its own: a lock kept by the dead holder would hang it.
  ASSERT_EQ(WaitForSingleObject(query, 30000), WAIT_OBJECT_0) << "the lock stayed with the terminated thread";
  EXPECT_TRUE(answered);
  CloseHandle(query);
  CloseHandle(holder);
  CloseHandle(holding);
}

}  // namespace
