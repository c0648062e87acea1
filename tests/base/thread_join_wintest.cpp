// Ending a thread from a thread that owns windows: the pumping join, the
// forced end that waits until the thread is gone, and what a stop reports
// when the thread outlives its termination.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "base/thread_join.h"
#include "test_env.h"

namespace {

HANDLE g_release = nullptr;

DWORD WINAPI LeavesAtOnce(void*) {
  return 7;
}

DWORD WINAPI WaitsForRelease(void*) {
  WaitForSingleObject(g_release, INFINITE);
  return 5;
}

int TerminateNothing(void*, unsigned long) {
  return 0;
}

std::string LogText() {
  return orv_test::AppLogText();
}

class ThreadEndTest : public testing::Test {
 protected:
  orv_test::PrivateTempFolder temp_{"orv-thread-join"};
  void SetUp() override {
    SetEnvironmentVariableA("LOG_LEVEL", "7");
    LogReset(LogLock());
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    SetThreadTerminateForTests(nullptr);
    SetEvent(g_release);
    CloseHandle(g_release);
  }
};

// Each way a stop can end: the thread leaves, it is terminated and gone, or
// it still runs after its termination (the termination failed here, as it
// may take its time on Windows). Only the last is logged, and only then must
// the caller keep what the thread uses.
TEST_F(ThreadEndTest, WhatAStopMakesOfAThread) {
  struct Case {
    const char* name;
    LPTHREAD_START_ROUTINE body;
    ThreadTerminateFn terminate;  // null: the real one
    ThreadEnd end;
    bool gone;
  } cases[] = {
      {"leaves", LeavesAtOnce, nullptr, THREAD_LEFT, true},
      {"terminated", WaitsForRelease, nullptr, THREAD_TERMINATED, true},
      {"outlives its termination", WaitsForRelease, TerminateNothing, THREAD_STILL_RUNNING, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(g_release);
    SetThreadTerminateForTests(c.terminate);
    HANDLE thread = CreateThread(nullptr, 0, c.body, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    Sleep(20);
    EXPECT_EQ(c.end, EndThreadBounded(thread, 100, "WhatAStopMakesOfAThread"));
    EXPECT_EQ(c.gone, WaitForSingleObject(thread, 0) == WAIT_OBJECT_0);
    const bool logged = LogText().find("still runs after its termination") != std::string::npos;
    EXPECT_EQ(c.end == THREAD_STILL_RUNNING, logged);
    SetEvent(g_release);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
    LogReset(LogLock());
  }
}

// The forced end reports whether the thread is gone, within its bound.
TEST_F(ThreadEndTest, TerminateThreadAndWait) {
  HANDLE thread = CreateThread(nullptr, 0, WaitsForRelease, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  SetThreadTerminateForTests(TerminateNothing);
  DWORD start = GetTickCount();
  EXPECT_FALSE(TerminateThreadAndWait(thread, 200));
  EXPECT_LT(GetTickCount() - start, 2000u);
  SetThreadTerminateForTests(nullptr);
  EXPECT_TRUE(TerminateThreadAndWait(thread, kThreadTerminateWaitMs));
  EXPECT_TRUE(TerminateThreadAndWait(thread, 0)) << "a thread already gone";
  DWORD code = 5;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(thread);
}

}  // namespace
