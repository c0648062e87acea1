// The pacing's timed waits: a high-resolution waitable timer where the
// system has one, the plain timed wait where it refuses the flag, and in
// both cases a wait that lasts its time and that the wake event cuts short.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "client/lqp.h"
#include "client/pacing_timer.h"

namespace {

const DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
DWORD g_asked_flags = 0;

// Before Windows 10 1803: the flag is refused.
HANDLE WINAPI CreateRefusingTheFlag(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD) {
  g_asked_flags = flags;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// A system that has the flag (a plain timer stands in for it).
HANDLE WINAPI CreateWithTheFlag(LPSECURITY_ATTRIBUTES a, LPCWSTR n, DWORD flags, DWORD access) {
  g_asked_flags = flags;
  return (flags & kHighResolution) ? CreateWaitableTimerExW(a, n, flags & ~kHighResolution, access) : nullptr;
}

uint64_t MicroNow() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return static_cast<uint64_t>(t.QuadPart) * 1000000u / static_cast<uint64_t>(f.QuadPart);
}

TEST(PacingTimer, HighResolutionWhereTheSystemHasIt) {
  struct Case {
    const char* name;
    PacingTimerCreateFn create;
    bool high_resolution;
  } cases[] = {
      {"refused (older Windows)", CreateRefusingTheFlag, false},
      {"granted", CreateWithTheFlag, true},
  };
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacingTimerSetCreateForTests(c.create);
    g_asked_flags = 0;
    PacingTimer pacing;
    PacingTimerOpen(&pacing);
    EXPECT_EQ(kHighResolution, g_asked_flags & kHighResolution)
        << "the high-resolution timer was not asked for";
    EXPECT_EQ(c.high_resolution, pacing.timer != nullptr);

    // A wait lasts its time (never ends early by more than the clock's step).
    for (DWORD ms : {1u, 5u, 12u}) {
      ResetEvent(wake);
      const uint64_t start = MicroNow();
      EXPECT_FALSE(PacingTimerWait(&pacing, wake, ms));
      const uint64_t took = MicroNow() - start;
      EXPECT_GE(took + 1000, ms * 1000u) << ms << " ms";
      std::printf("%s: a wait of %lu ms took %.2f ms\n", c.name, static_cast<unsigned long>(ms),
                  took / 1000.0);
    }
    // The wake event ends a long wait at once, also one after a wait that
    // was cut short (the timer still armed from it).
    SetEvent(wake);
    EXPECT_TRUE(PacingTimerWait(&pacing, wake, 60000));
    EXPECT_TRUE(PacingTimerWait(&pacing, wake, 60000));
    ResetEvent(wake);
    EXPECT_FALSE(PacingTimerWait(&pacing, wake, 2));
    PacingTimerClose(&pacing);
    EXPECT_EQ(nullptr, pacing.timer);
  }
  PacingTimerSetCreateForTests(nullptr);

  // What this system (Wine here) chooses, and that its waits work.
  PacingTimer real;
  PacingTimerOpen(&real);
  std::printf("this system's pacing: %s\n", real.timer ? "high-resolution timer" : "timed waits");
  ResetEvent(wake);
  EXPECT_FALSE(PacingTimerWait(&real, wake, 3));
  PacingTimerClose(&real);
  CloseHandle(wake);
}

// The pacing as the send thread runs it, on this system's timer: timed
// waits shortened by the learned lateness, the rest yielded. The pass never
// ends before its time.
TEST(PacingTimer, PacedPassesEndNotBeforeTheirTime) {
  PacingTimer pacing;
  PacingTimerOpen(&pacing);
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LqpPacingWait wait;
  for (int pass = 0; pass < 10; ++pass) {
    const uint64_t end = MicroNow() + 31000;
    for (;;) {
      const uint64_t now = MicroNow();
      if (now >= end) break;
      const uint32_t ms = wait.WaitMs(end - now);
      if (ms == 0) {
        Sleep(0);
        continue;
      }
      ASSERT_FALSE(PacingTimerWait(&pacing, wake, ms));
      wait.Record(ms, MicroNow() - now);
    }
    EXPECT_GE(MicroNow(), end);
  }
  std::printf("learned lateness: %u us\n", wait.late_us);
  PacingTimerClose(&pacing);
  CloseHandle(wake);
}

}  // namespace
