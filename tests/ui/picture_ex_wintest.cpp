// The picture control under Wine: the program's animations advance at their
// delays, frame changes timed on screen, disposal and the clearing after the
// last frame, still pictures start no thread, Stop without a thread returns
// at once, a destroyed window leaves no thread, an undecodable frame, and a
// bitmap sized from its HIMETRIC extent.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/controls/picture_ex.h"
#include "ui_test_util.h"

namespace {

using ui_test::ClientPixel;
using ui_test::Pump;
using ui_test::Rgb;

const wchar_t kGif[] = L"GIF";

// Counts the paints the animation thread's invalidations bring.
class CountingPicture : public CPictureEx {
 public:
  std::vector<DWORD> paints;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_PAINT) paints.push_back(GetTickCount());
    return CPictureEx::WndProc(msg, wparam, lparam);
  }
};

// A handle of our own on the picture's animation thread, to see it end
// after the control has let go of its handle.
HANDLE ThreadOf(const CPictureEx& picture) {
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), picture.AnimationThreadHandle(), GetCurrentProcess(), &thread,
                       SYNCHRONIZE, FALSE, 0))
    return nullptr;
  return thread;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Open(302, 40, 400, 420, 260));
    ASSERT_TRUE(pictures[0].Attach(GetDlgItem(host.hwnd(), 1001)));
    ASSERT_TRUE(pictures[1].Attach(GetDlgItem(host.hwnd(), 1002)));
  }
  void TearDown() override { host.Close(); }

  HWND Picture(int i) { return pictures[i].hwnd(); }
  SIZE ClientSize(int i) {
    RECT r;
    GetClientRect(Picture(i), &r);
    return {r.right, r.bottom};
  }

  // Samples the colour at (x, y) of picture i for ms milliseconds and
  // returns the times at which it changed, with the colours it took.
  std::vector<std::pair<DWORD, COLORREF>> Changes(int i, int x, int y, DWORD ms) {
    std::vector<std::pair<DWORD, COLORREF>> changes;
    const DWORD start = GetTickCount();
    COLORREF last = CLR_INVALID;
    while (GetTickCount() - start < ms) {
      Pump(2);
      const COLORREF c = ClientPixel(Picture(i), x, y);
      if (c != last) changes.emplace_back(GetTickCount() - start, c);
      last = c;
    }
    return changes;
  }

  ui_test::TestHost host;
  CountingPicture pictures[2];
};

// The program's two animations, 170 x 170: 23 frames of 100 ms and 12 of
// 200 ms. Counted over two seconds, a quarter either way.
TEST_F(Pictures, ProgramAnimationsAdvanceAtTheirDelays) {
  const struct {
    UINT id;
    int frames;
    int perSecond;
  } cases[] = {{172, 23, 10}, {179, 12, 5}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].id);
    ASSERT_TRUE(pictures[i].LoadFromResource(cases[i].id, kGif));
    EXPECT_TRUE(pictures[i].IsGif());
    EXPECT_TRUE(pictures[i].IsAnimated());
    EXPECT_EQ(pictures[i].CountFrames(), cases[i].frames);
    EXPECT_EQ(pictures[i].GetImageSize().cx, 170);
    EXPECT_EQ(ClientSize(i).cx, 170);
    EXPECT_EQ(ClientSize(i).cy, 170);
    EXPECT_FALSE(pictures[i].Draw());
    EXPECT_NE(pictures[i].AnimationThreadHandle(), nullptr);
  }
  Pump(300);
  for (auto& p : pictures) p.paints.clear();
  Pump(2000);
  ui_test::Screenshot("animations");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_TRUE(pictures[i].IsAnimating());
    const double perSecond = pictures[i].paints.size() / 2.0;
    RecordProperty("frames_per_second_" + std::to_string(cases[i].id), std::to_string(perSecond));
    std::printf("GIF %u: %.1f frames a second (expected %d)\n", cases[i].id, perSecond, cases[i].perSecond);
    EXPECT_NEAR(perSecond, cases[i].perSecond, cases[i].perSecond / 4.0);
  }
  for (auto& p : pictures) p.Stop();
  EXPECT_FALSE(pictures[0].IsAnimating());
  EXPECT_EQ(pictures[0].AnimationThreadHandle(), nullptr);
}

// Whole frames red, green, blue of delay 10; and four frames of delay 2,
// which are shown for 100 ms like any delay below 5.
TEST_F(Pictures, FramesChangeAtTheirDelaysOnScreen) {
  const struct {
    UINT id;
    DWORD ms;
  } cases[] = {{510, 100}, {511, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(pictures[0].LoadFromResource(c.id, kGif));
    EXPECT_EQ(ClientSize(0).cx, 40);
    pictures[0].Draw();
    const auto changes = Changes(0, 20, 15, 1300);
    ASSERT_GE(changes.size(), 10u);
    std::vector<DWORD> gaps;
    for (size_t k = 2; k < changes.size(); ++k) gaps.push_back(changes[k].first - changes[k - 1].first);
    std::sort(gaps.begin(), gaps.end());
    const DWORD median = gaps[gaps.size() / 2];
    std::printf("GIF %u: median frame %lu ms over %zu changes (expected %lu)\n", c.id, median, gaps.size(),
                c.ms);
    EXPECT_GE(median, c.ms * 3 / 4);
    EXPECT_LE(median, c.ms * 5 / 4);
    pictures[0].UnLoad();
  }
}

// Frame 1 is the left half white, frame 2 a black square at (5,5) restored
// to the background after it (disposal 2), frame 3 the right half red.
// After the last frame the whole image is cleared before frame 1 is drawn
// again, so the right half goes back to the background.
TEST_F(Pictures, DisposalAndClearingAfterTheLastFrame) {
  ASSERT_TRUE(pictures[0].LoadFromResource(513, kGif));
  EXPECT_EQ(pictures[0].CountFrames(), 3);
  const std::string face = Rgb(GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Rgb(pictures[0].GetBackgroundColor()), face);
  pictures[0].Draw();
  const auto colours = [](const std::vector<std::pair<DWORD, COLORREF>>& changes) {
    std::vector<std::string> seen;
    for (const auto& c : changes) seen.push_back(Rgb(c.second));
    return seen;
  };
  const std::vector<std::string> square = colours(Changes(0, 10, 10, 700));
  auto black = std::find(square.begin(), square.end(), "0,0,0");
  ASSERT_NE(black, square.end());
  ASSERT_NE(black, square.begin());
  EXPECT_EQ(*(black - 1), "255,255,255");
  ASSERT_NE(black + 1, square.end());
  EXPECT_EQ(*(black + 1), face) << "disposal 2: back to the background, not white";

  const std::vector<std::string> right = colours(Changes(0, 30, 15, 700));
  auto red = std::find(right.begin(), right.end(), "255,0,0");
  ASSERT_NE(red, right.end());
  ASSERT_NE(red + 1, right.end());
  EXPECT_EQ(*(red + 1), face) << "cleared after the last frame";
}

TEST_F(Pictures, StillPicturesStartNoThread) {
  ASSERT_TRUE(pictures[0].LoadFromResource(512, kGif));  // a GIF of one image
  EXPECT_TRUE(pictures[0].IsGif());
  EXPECT_FALSE(pictures[0].IsAnimated());
  EXPECT_EQ(pictures[0].CountFrames(), 0);
  EXPECT_TRUE(pictures[0].Draw());
  EXPECT_EQ(pictures[0].AnimationThreadHandle(), nullptr);
  EXPECT_FALSE(pictures[0].IsAnimating());

  // A bitmap: sized from its HIMETRIC extent at the screen's pixels per inch.
  ASSERT_TRUE(pictures[1].LoadFromResource(515, kGif));
  EXPECT_FALSE(pictures[1].IsGif());
  HDC dc = GetDC(Picture(1));
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(Picture(1), dc);
  EXPECT_EQ(pictures[1].GetImageSize().cx, MulDiv(MulDiv(48, 2540, 96), dpi, 2540));
  EXPECT_EQ(ClientSize(1).cx, pictures[1].GetImageSize().cx);
  EXPECT_EQ(ClientSize(1).cy, pictures[1].GetImageSize().cy);
  EXPECT_TRUE(pictures[1].Draw());
  EXPECT_EQ(pictures[1].AnimationThreadHandle(), nullptr);
  Pump(100);
  ui_test::Screenshot("still-pictures");
  EXPECT_EQ(Rgb(ClientPixel(Picture(0), 20, 15)), "255,165,0");
  EXPECT_EQ(Rgb(ClientPixel(Picture(1), 20, 15)), "0,128,128");

  // Stop without a thread returns at once.
  const DWORD start = GetTickCount();
  for (int i = 0; i < 10; ++i) pictures[0].Stop();
  EXPECT_LT(GetTickCount() - start, 100u);
  EXPECT_TRUE(pictures[0].Draw()) << "still drawable after Stop";
}

// The second frame's image data is no LZW: one frame decodes, which is no
// animation, and Draw renders nothing over the button-face background.
TEST_F(Pictures, UndecodableFrameIsDropped) {
  ASSERT_TRUE(pictures[0].LoadFromResource(514, kGif));
  EXPECT_TRUE(pictures[0].IsGif());
  EXPECT_FALSE(pictures[0].IsAnimated());
  EXPECT_FALSE(pictures[0].Draw());
  EXPECT_EQ(pictures[0].AnimationThreadHandle(), nullptr);
  Pump(100);
  EXPECT_EQ(Rgb(ClientPixel(Picture(0), 20, 15)), Rgb(GetSysColor(COLOR_BTNFACE)));

  EXPECT_FALSE(pictures[1].LoadFromResource(599, kGif)) << "missing";
  EXPECT_FALSE(pictures[1].Draw());
}

TEST_F(Pictures, DestroyedWhileAnimatingLeavesNoThread) {
  ASSERT_TRUE(pictures[0].LoadFromResource(172, kGif));
  pictures[0].Draw();
  Pump(250);
  HANDLE thread = ThreadOf(pictures[0]);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "running";
  const DWORD start = GetTickCount();
  DestroyWindow(Picture(0));
  EXPECT_LT(GetTickCount() - start, 1000u) << "the stop event cuts the frame's wait short";
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "ended by the window's end";
  CloseHandle(thread);
  EXPECT_FALSE(pictures[0].IsAnimating());
  EXPECT_EQ(pictures[0].AnimationThreadHandle(), nullptr);

  // The same through the end of the dialog that holds it.
  pictures[1].LoadFromResource(179, kGif);
  pictures[1].Draw();
  Pump(250);
  thread = ThreadOf(pictures[1]);
  ASSERT_NE(thread, nullptr);
  host.Close();
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(thread);
}

// A thread that does not end within Stop's 5 seconds (stalled here by
// holding the off-screen image's lock) keeps what it uses: the control lets
// go of it and starts again empty, and the thread ends later on its own,
// freeing it. Loading again works meanwhile.
TEST_F(Pictures, ThreadOutlivingStopKeepsItsState) {
  ASSERT_TRUE(pictures[0].LoadFromResource(510, kGif));
  pictures[0].Draw();
  Pump(150);
  HANDLE thread = ThreadOf(pictures[0]);
  ASSERT_NE(thread, nullptr);
  CRITICAL_SECTION* lock = pictures[0].SurfaceLock();
  EnterCriticalSection(lock);
  Sleep(250);  // the thread is now waiting for the lock
  const DWORD start = GetTickCount();
  pictures[0].Stop();
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 4900u);
  EXPECT_LT(waited, 6000u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still alive";
  EXPECT_EQ(pictures[0].AnimationThreadHandle(), nullptr);
  EXPECT_FALSE(pictures[0].IsAnimated()) << "the control let go of the frames";
  EXPECT_NE(pictures[0].SurfaceLock(), lock);

  ASSERT_TRUE(pictures[0].LoadFromResource(511, kGif)) << "a new picture while the old thread lives";
  LeaveCriticalSection(lock);
  EXPECT_EQ(WaitForSingleObject(thread, 2000), static_cast<DWORD>(WAIT_OBJECT_0)) << "ended on its own";
  CloseHandle(thread);
  EXPECT_FALSE(pictures[0].Draw());
  Pump(300);
  EXPECT_TRUE(pictures[0].IsAnimating());
}

}  // namespace
