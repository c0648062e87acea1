// Display-mode switches on a real (Wine virtual desktop) display: run by
// display_desktop.sh inside `wine explorer /desktop=NAME,WxH` (1920 x 1080
// when the X screen has room for it), whose mode list has many sizes and
// whose screen follows ChangeDisplaySettings. The desktop's own size is a
// listed mode, so restoring finds it again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/capture.h"
#include "client/display.h"
#include "test_paths.h"

namespace {

std::string LogText(const std::string& dir) {
  std::vector<uint8_t> b;
  orv_test::ReadFile(dir + "\\Orvicast.log", &b);
  return std::string(b.begin(), b.end());
}

class DesktopModes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orv_test::BuildDir() + "\\display_desktop_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(dir_.c_str(), nullptr);
    DeleteFileA((dir_ + "\\Orvicast.log").c_str());
    SetEnvironmentVariableA("TMP", dir_.c_str());
    SetEnvironmentVariableA("LOG_LEVEL", "7");
    ASSERT_EQ(GetResolution(&start_w_, &start_h_), 0);
    ASSERT_TRUE(start_w_ >= 1280 && start_h_ >= 800 && start_w_ * start_h_ > 1280 * 800)
        << "not inside a virtual desktop larger than 1280 x 800";
  }
  void TearDown() override {
    int w = start_w_, h = start_h_;
    SetResolution(&w, &h);  // never leave the desktop switched for the next test
  }
  std::string dir_;
  int start_w_ = 0, start_h_ = 0;
};

TEST_F(DesktopModes, SwitchTo1280x800AndRestore) {
  int w = 1280, h = 800, pw = 0, ph = 0;
  ASSERT_EQ(resolution_prob(&w, &h, &pw, &ph), 0);
  EXPECT_EQ(pw, start_w_);
  EXPECT_EQ(ph, start_h_);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  int cw = 0, ch = 0;
  ASSERT_EQ(GetResolution(&cw, &ch), 0);
  EXPECT_EQ(cw, 1280);
  EXPECT_EQ(ch, 800);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);

  // A capture made after the switch has the switched size.
  CaptureContext* c = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 1280);
  EXPECT_EQ(c->height, 800);
  EXPECT_NE(ScreenCapture(c), nullptr);
  ScreenCaptureRelease(c);

  ASSERT_EQ(SetResolution(&pw, &ph), 0);
  EXPECT_EQ(pw, start_w_);
  EXPECT_EQ(ph, start_h_);
  ASSERT_EQ(GetResolution(&cw, &ch), 0);
  EXPECT_EQ(cw, start_w_);
  EXPECT_EQ(ch, start_h_);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), start_w_);
  const std::string log = LogText(dir_);
  EXPECT_NE(log.find("INFO USER Setting resolution with 1280x800..."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO USER Set resolution with 1280x800 success"), std::string::npos);
  const std::string restored = "INFO USER Set resolution with " + std::to_string(start_w_) + "x" +
                               std::to_string(start_h_) + " success";
  EXPECT_NE(log.find(restored), std::string::npos);
}

TEST_F(DesktopModes, SameSizeMakesNoChange) {
  int w = start_w_, h = start_h_, pw = 0, ph = 0;
  ASSERT_EQ(resolution_prob(&w, &h, &pw, &ph), 0);
  EXPECT_EQ(pw, start_w_);
  EXPECT_EQ(ph, start_h_);
  const std::string log = LogText(dir_);
  const std::string size = std::to_string(start_w_) + "X" + std::to_string(start_h_);
  EXPECT_NE(log.find("DEBUG USER resolution_prob-"), std::string::npos) << log;
  EXPECT_NE(log.find(": Set same resolution, origin:" + size + ", " + size), std::string::npos) << log;
  EXPECT_EQ(log.find("Setting resolution"), std::string::npos);
}

TEST_F(DesktopModes, ZeroByZeroFailsWithoutSwitch) {
  int w = 0, h = 0, pw = 0, ph = 0;
  EXPECT_EQ(resolution_prob(&w, &h, &pw, &ph), -3);
  EXPECT_EQ(pw, start_w_);
  EXPECT_EQ(ph, start_h_);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = h = 0;
  EXPECT_EQ(SetResolution(&w, &h), -2);
  int cw = 0, ch = 0;
  ASSERT_EQ(GetResolution(&cw, &ch), 0);
  EXPECT_EQ(cw, start_w_);
  EXPECT_EQ(ch, start_h_);
  EXPECT_EQ(LogText(dir_).find("Setting resolution"), std::string::npos);
}

// The nearest smaller mode: whatever the desktop lists, the size set is the
// largest listed one that fits, and the pair reports it.
TEST_F(DesktopModes, RequestBetweenModesTakesLargestFitting) {
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  uint32_t best_w = 0, best_h = 0, best_area = 0;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmPelsWidth > 1366 && mode.dmPelsHeight > 780) break;
    if (mode.dmPelsWidth <= 1366 && mode.dmPelsHeight <= 780 &&
        mode.dmPelsWidth * mode.dmPelsHeight > best_area) {
      best_area = mode.dmPelsWidth * mode.dmPelsHeight;
      best_w = mode.dmPelsWidth;
      best_h = mode.dmPelsHeight;
    }
  }
  ASSERT_GT(best_area, 0u);
  int w = 1366, h = 780;
  ASSERT_EQ(SetResolution(&w, &h), 0);
  EXPECT_EQ(static_cast<uint32_t>(w), best_w);
  EXPECT_EQ(static_cast<uint32_t>(h), best_h);
  int cw = 0, ch = 0;
  ASSERT_EQ(GetResolution(&cw, &ch), 0);
  EXPECT_EQ(cw, w);
  EXPECT_EQ(ch, h);
}

}  // namespace
