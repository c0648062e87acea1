// The capture object under Wine: GDI capture of the real (Xvfb) screen, the
// snapshot it writes, the stretch path, DXGI failing to start here and GDI
// taking over, and the capture thread with its frame pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/bmp.h"
#include "client/capture.h"
#include "client/capture_backend_win.h"
#include "client/frame_pipe.h"
#include "base/thread_join.h"
#include "test_paths.h"

namespace {

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> bytes;
  orv_test::ReadFile(path, &bytes);
  return bytes;
}

// Each test gets its own TMP, so the snapshot and the log land in a known
// place and nothing is left from an earlier test.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = orv_test::BuildDir() + "\\capture_wintest_" + info->name();
    CreateDirectoryA(dir_.c_str(), nullptr);
    DeleteFileA(Snapshot().c_str());
    DeleteFileA(Log().c_str());
    SetEnvironmentVariableA("TMP", dir_.c_str());
    SetEnvironmentVariableA("LOG_LEVEL", "7");
  }
  std::string Snapshot() const { return dir_ + "\\Orvicast.bmp"; }
  std::string Log() const { return dir_ + "\\Orvicast.log"; }
  std::string LogText() const {
    std::vector<uint8_t> b = Slurp(Log());
    return std::string(b.begin(), b.end());
  }
  std::string dir_;
};

TEST_F(CaptureTest, UnknownTypeMakesNothing) {
  EXPECT_EQ(ScreenCaptureCreate(0, 0, 1), nullptr);
  EXPECT_EQ(ScreenCaptureCreate(0, 0, 3), nullptr);
  EXPECT_EQ(GetFileAttributesA(Snapshot().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(LogText(), "");
  ScreenCaptureRelease(nullptr);
  EXPECT_EQ(ScreenCaptureStop(nullptr), 0);
  EXPECT_EQ(ScreenCaptureGetWidth(nullptr), 0);
  EXPECT_EQ(ScreenCaptureGetHeight(nullptr), 0);
  EXPECT_EQ(ScreenCapturePause(nullptr), nullptr);
  EXPECT_EQ(ScreenCaptureStart(nullptr, 0), -1);
  EXPECT_EQ(ScreenCaptureReadFrame(nullptr, nullptr), -1);
}

TEST_F(CaptureTest, GdiScreenSizeImageAndSnapshot) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  CaptureContext* c = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, CAPTURE_TYPE_GDI);
  EXPECT_EQ(c->width, sw);
  EXPECT_EQ(c->height, sh);
  EXPECT_EQ(c->bits_per_pixel, 32);
  EXPECT_EQ(c->frame_size, sw * sh * 4);
  EXPECT_EQ(c->dxgi, nullptr);
  EXPECT_EQ(c->stop.load() | c->running.load() | c->paused.load(), 0);

  const std::vector<uint8_t> file = Slurp(Snapshot());
  ASSERT_EQ(file.size(), static_cast<size_t>(c->frame_size) + 58);
  uint8_t header[58];
  BuildBitmapHeader(header, c->frame_size, sw, -sh, 32);
  EXPECT_EQ(std::memcmp(file.data(), header, 58), 0);

  // The snapshot is the start's test image, still in the buffer until the
  // next capture (other tests may draw on the shared screen meanwhile).
  EXPECT_EQ(std::memcmp(c->gdi->pixels, file.data() + 58, c->frame_size), 0);
  uint8_t* image = ScreenCapture(c);
  EXPECT_EQ(image, c->gdi->pixels);
  const std::string log = LogText();
  EXPECT_NE(log.find("INFO USER Initialize GDI..."), std::string::npos);
  EXPECT_NE(log.find("INFO USER Initialize GDI...OK"), std::string::npos);
  ScreenCaptureRelease(c);
}

TEST_F(CaptureTest, GdiStretchToRequestedSize) {
  CaptureContext* c = ScreenCaptureCreate(320, 200, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 320);
  EXPECT_EQ(c->height, 200);
  EXPECT_EQ(c->frame_size, 320 * 200 * 4);
  EXPECT_NE(ScreenCapture(c), nullptr);
  EXPECT_EQ(Slurp(Snapshot()).size(), 320u * 200 * 4 + 58);
  ScreenCaptureRelease(c);
}

// D3D11 cannot make a device under Xvfb: the DXGI start fails, logs it,
// writes no snapshot, and a GDI object can be made right after it.
TEST_F(CaptureTest, DxgiFailsHereAndGdiFollows) {
  CaptureContext* c = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_DXGI);
  if (c) {
    ScreenCaptureRelease(c);
    GTEST_SKIP() << "this display can be duplicated";
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("INFO USER Initialize DXGI..."), std::string::npos);
  EXPECT_NE(log.find("ERROR USER Initialize DXGI failed()"), std::string::npos);
  EXPECT_EQ(GetFileAttributesA(Snapshot().c_str()), INVALID_FILE_ATTRIBUTES);

  c = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(ScreenCapture(c), nullptr);
  EXPECT_NE(GetFileAttributesA(Snapshot().c_str()), INVALID_FILE_ATTRIBUTES);
  ScreenCaptureRelease(c);
}

TEST_F(CaptureTest, CaptureThreadFillsPipeAndStops) {
  CaptureContext* c = ScreenCaptureCreate(160, 100, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ScreenCaptureStart(c, 100000), -2);  // 64,000 bytes x 100,000 frames does not fit
  EXPECT_EQ(c->pipe, nullptr);
  ASSERT_EQ(ScreenCaptureStart(c, 2), 0);
  EXPECT_EQ(ScreenCaptureStart(c, 2), -3);  // one thread per object
  EXPECT_EQ(ScreenCaptureGetWidth(c), 160);
  EXPECT_EQ(ScreenCaptureGetHeight(c), 100);
  std::vector<uint8_t> frame(c->frame_size);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ScreenCaptureReadFrame(c, frame.data()), c->frame_size);

  // Paused: the thread keeps running but the pipe runs dry; resuming fills it.
  EXPECT_EQ(ScreenCapturePause(c), c);
  Sleep(50);
  ScreenCaptureResume(c);
  ASSERT_EQ(ScreenCaptureReadFrame(c, frame.data()), c->frame_size);

  // A consumer still waiting when the object stops is woken with 0.
  std::atomic<int> last{1};
  std::thread consumer([&] {
    std::vector<uint8_t> f(c->frame_size);
    int r;
    while ((r = ScreenCaptureReadFrame(c, f.data())) > 0) {
    }
    last = r;
  });
  Sleep(30);
  ScreenCapturePause(c);
  Sleep(30);  // the pipe is empty and the consumer waits in it
  EXPECT_EQ(ScreenCaptureStop(c), 0);
  consumer.join();
  EXPECT_EQ(last.load(), 0);
  EXPECT_EQ(c->running.load(), 0);
  EXPECT_EQ(c->thread, nullptr);
  EXPECT_EQ(c->pipe, nullptr);
  EXPECT_EQ(ScreenCaptureReadFrame(c, frame.data()), -1);
  ScreenCaptureRelease(c);
}

// Capture ahead: the two buffers alternate, the one the caller holds is
// never written by the capture thread, one handed back is captured afresh,
// and after a stop the object captures directly again and can start anew.
TEST_F(CaptureTest, CaptureAheadAlternatesBuffersWithoutTouchingTheHeldOne) {
  EXPECT_EQ(ScreenCaptureStartAhead(nullptr), -1);
  EXPECT_EQ(ScreenCaptureNext(nullptr), nullptr);
  CaptureContext* c = ScreenCaptureCreate(160, 100, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ScreenCaptureNext(c), nullptr);  // no thread yet
  ASSERT_EQ(ScreenCaptureStartAhead(c), 0);
  EXPECT_EQ(ScreenCaptureStartAhead(c), -3);
  EXPECT_EQ(ScreenCaptureStart(c, 2), -3);
  uint8_t* const first = c->gdi->pixels;
  uint8_t* const second = c->gdi->second_pixels;
  ASSERT_NE(second, nullptr);

  for (int round = 0; round < 2; ++round) {
    uint8_t* held = ScreenCaptureNext(c);
    ASSERT_EQ(held, first);
    // The thread fills the other buffer meanwhile, then waits for this one.
    std::memset(held, 0xA5, c->frame_size);
    Sleep(100);
    const std::vector<uint8_t> marked(c->frame_size, 0xA5);
    EXPECT_EQ(std::memcmp(held, marked.data(), c->frame_size), 0) << "the held image was written";
    ASSERT_EQ(ScreenCaptureNext(c), second);
    // Handed back: the next turn captures it afresh (BitBlt leaves byte 3 of
    // every pixel 0, so no marked pixel survives).
    ASSERT_EQ(ScreenCaptureNext(c), first);
    int marked_pixels = 0;
    for (int i = 0; i < c->frame_size; i += 4) marked_pixels += std::memcmp(first + i, marked.data(), 4) == 0;
    EXPECT_EQ(marked_pixels, 0);
    ASSERT_EQ(ScreenCaptureNext(c), second);

    EXPECT_EQ(ScreenCaptureStop(c), 0);
    EXPECT_EQ(c->thread, nullptr);
    EXPECT_EQ(c->running.load(), 0);
    EXPECT_EQ(c->ahead_free, nullptr);
    EXPECT_EQ(c->ahead_full, nullptr);
    EXPECT_EQ(ScreenCaptureNext(c), nullptr);
    // Direct capture goes to the first buffer again.
    EXPECT_EQ(ScreenCapture(c), first);
    if (round == 0) {
      ASSERT_EQ(ScreenCaptureStartAhead(c), 0);  // as a reconnect does
    }
  }
  ScreenCaptureRelease(c);
}

// ---- A capture thread that does not come back ----

HANDLE g_wedge_release = nullptr;  // set to let a wedged hook go on

// Waits until the stop has closed the pipe, then takes the pipe's lock and
// stays: a thread terminated while it holds that lock (inside a copy).
void WedgeHoldingThePipeLock(CaptureContext* c) {
  while (c->pipe->closing == 0) Sleep(1);
  c->pipe->lock.lock();
  WaitForSingleObject(g_wedge_release, INFINITE);
}

// Stuck in a capture (a driver call) until released.
void WedgeInCapture(CaptureContext*) {
  WaitForSingleObject(g_wedge_release, INFINITE);
}

int TerminateNothing(void*, unsigned long) {
  return 0;
}

// Ends the test program when a stop hangs, so that the hang shows as a
// failure of its own rather than as the suite's time-out.
struct Watchdog {
  explicit Watchdog(DWORD ms) {
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ms] {
      if (WaitForSingleObject(done_, ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the stop hung\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    });
  }
  ~Watchdog() {
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }
  HANDLE done_;
  std::thread thread_;
};

const UINT kProbeMessage = WM_APP + 7;
std::atomic<int> g_probe_answered{0};

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kProbeMessage) {
    g_probe_answered = 1;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeProbeWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = ProbeWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvCaptureStopProbe";
  RegisterClassW(&wc);
  return CreateWindowExW(0, L"OrvCaptureStopProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// The window's thread releases the object. A capture thread that has to be
// terminated (here: one that dies holding its pipe's lock) must neither
// hang that thread nor keep it from answering the messages other threads
// send it meanwhile.
TEST_F(CaptureTest, StopOfAWedgedThreadIsBoundedAndAnswersSentMessages) {
  g_wedge_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window = MakeProbeWindow();
  ASSERT_NE(window, nullptr);
  CaptureContext* c = ScreenCaptureCreate(160, 100, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  ScreenCaptureSetThreadHookForTests(WedgeHoldingThePipeLock);
  ASSERT_EQ(ScreenCaptureStart(c, 2), 0);
  Sleep(50);  // the thread is in the hook now

  g_probe_answered = 0;
  std::thread sender([window] {
    Sleep(20);
    SendMessageW(window, kProbeMessage, 0, 0);
  });
  {
    Watchdog watchdog(20000);
    EXPECT_EQ(ScreenCaptureStop(c), 0);
    EXPECT_EQ(g_probe_answered.load(), 1) << "the stop's wait did not answer a sent message";
  }
  MSG m;
  while (!g_probe_answered) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  sender.join();
  EXPECT_EQ(c->thread, nullptr);
  EXPECT_EQ(c->pipe, nullptr);  // left allocated, no longer the object's
  EXPECT_NE(LogText().find("Capture thread terminated"), std::string::npos);
  ScreenCaptureSetThreadHookForTests(nullptr);
  ScreenCaptureRelease(c);
  DestroyWindow(window);
  CloseHandle(g_wedge_release);
}

// TerminateThread only starts a thread's end. One still running after it
// keeps the object and back-end it uses: the release leaves them, and the
// thread, when it comes back, finishes on them and leaves cleanly.
TEST_F(CaptureTest, ThreadOutlivingItsTerminationKeepsTheObject) {
  g_wedge_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CaptureContext* c = ScreenCaptureCreate(160, 100, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  ScreenCaptureSetThreadHookForTests(WedgeInCapture);
  SetThreadTerminateForTests(TerminateNothing);
  ASSERT_EQ(ScreenCaptureStart(c, 2), 0);
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), c->thread, GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  Sleep(50);
  EXPECT_EQ(ScreenCaptureStop(c), 0);
  EXPECT_NE(c->thread, nullptr) << "a running thread's handle was dropped";
  EXPECT_NE(c->pipe, nullptr) << "a running thread's pipe was dropped";
  ScreenCaptureRelease(c);  // stops again, then keeps everything
  const std::string log = LogText();
  EXPECT_NE(log.find("still runs after its termination"), std::string::npos);
  EXPECT_NE(log.find("the capture object is kept"), std::string::npos);
  SetThreadTerminateForTests(nullptr);

  // Back from the driver: it captures into the kept back-end, sees the stop
  // and leaves.
  SetEvent(g_wedge_release);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  ScreenCaptureSetThreadHookForTests(nullptr);
  CloseHandle(g_wedge_release);
}

}  // namespace
