// The screen lock under Wine: screen captures on one thread, screen-saver
// queries on another and, on the window's thread, the repaints of child
// windows that make the X errors Wine ignores, all at once. Without the
// lock (client/screen_lock.h) this hangs the process's display connection
// within seconds; with it every thread keeps going. A holder of the lock
// that is terminated does not keep it, and one that never leaves holds no
// query or read up past the lock's bound.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "client/capture.h"
#include "client/screen_lock.h"
#include "stuck_screen_reader.h"
#include "test_env.h"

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
  std::atomic<int> busy{0};  // queries not made: the lock stayed busy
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
    const ScreenSaverQuery answer = ScreenSaverActiveQuery(&active);
    if (answer == SCREEN_SAVER_FAILED) {
      counts->failed = true;
      break;
    }
    if (answer == SCREEN_SAVER_LOCK_BUSY) ++counts->busy;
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
  // Every capture's hold is short: no query gave up on the lock.
  EXPECT_EQ(0, counts.busy.load());
  SetEvent(finished);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(finished);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  DestroyWindow(top);
  Pump();
}

DWORD WINAPI QueryOnce(void* arg) {
  bool active = false;
  *static_cast<ScreenSaverQuery*>(arg) = ScreenSaverActiveQuery(&active);
  return 0;
}

// A query on a thread of its own, so that one that never returns fails the
// test instead of hanging it.
ScreenSaverQuery QueryOnItsOwnThread() {
  ScreenSaverQuery answer = SCREEN_SAVER_FAILED;
  HANDLE query = CreateThread(nullptr, 0, QueryOnce, &answer, 0, nullptr);
  EXPECT_NE(query, nullptr);
  if (!query) return answer;
  if (WaitForSingleObject(query, 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the query did not return";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(query);
  return answer;
}

int LogLines(const char* text) {
  const std::string log = orv_test::AppLogText();
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

const char kReadWithout[] = "the screen is read without it";

// A holder that is terminated (as a capture thread stuck in a read of the
// screen is, at last) hands the lock on: the next query still answers.
TEST(ScreenLock, ATerminatedHolderHandsTheLockOn) {
  orv_test::StuckScreenReader holder;
  ASSERT_TRUE(holder.held());
  ASSERT_TRUE(TerminateThread(holder.thread(), 0));
  ASSERT_EQ(WaitForSingleObject(holder.thread(), 30000), WAIT_OBJECT_0);
  EXPECT_EQ(SCREEN_SAVER_ANSWERED, QueryOnItsOwnThread()) << "the lock stayed with the terminated thread";
}

// A holder that stays inside its read (a capture stuck in the system, whose
// forced end did not take): a query waits for it at most the lock's bound
// and makes none; a read goes on without the lock, said once, and no later
// wait is held up by that holder again. While such a read runs no query is
// made, even once the holder has left; after it, both take the lock again.
TEST(ScreenLock, AHolderThatNeverLeavesHoldsNothingUpPastTheBound) {
  orv_test::PrivateTempFolder temp("screen-lock");  // the log's lines are this test's
  orv_test::StuckScreenReader holder;
  ASSERT_TRUE(holder.held());

  // The first wait takes its whole bound: a holder is given that long.
  const DWORD start = GetTickCount();
  EXPECT_EQ(SCREEN_SAVER_LOCK_BUSY, QueryOnItsOwnThread());
  const DWORD waited = GetTickCount() - start;
  std::printf("a query gave up on the stuck holder after %lu ms (bound %d ms)\n",
              static_cast<unsigned long>(waited), static_cast<int>(SCREEN_LOCK_WAIT_MS));
  EXPECT_GE(waited + 50, static_cast<DWORD>(SCREEN_LOCK_WAIT_MS));

  {
    ScreenReadLock first;
    EXPECT_TRUE(first.may_read());
    EXPECT_FALSE(first.held());
  }
  std::optional<ScreenReadLock> without;  // kept for the query below
  without.emplace();
  EXPECT_TRUE(without->may_read());
  EXPECT_FALSE(without->held());
  EXPECT_EQ(1, LogLines(kReadWithout)) << "said once for the stuck holder";
  EXPECT_EQ(SCREEN_SAVER_LOCK_BUSY, QueryOnItsOwnThread());

  // The holder leaves while a read runs without the lock: a query still
  // makes none (it would meet that read).
  ASSERT_TRUE(holder.Leave());
  EXPECT_EQ(SCREEN_SAVER_LOCK_BUSY, QueryOnItsOwnThread());
  without.reset();

  EXPECT_EQ(SCREEN_SAVER_ANSWERED, QueryOnItsOwnThread());
  {
    ScreenReadLock read;
    EXPECT_TRUE(read.held());
  }
  EXPECT_EQ(1, LogLines(kReadWithout));
}

}  // namespace
