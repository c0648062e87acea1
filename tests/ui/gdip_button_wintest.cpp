// The image button under Wine, on a test dialog painted in a colour of its
// own: transparent parts of the PNG show the parent, a press shifts the
// picture one pixel, hovering brightens it, grey and alternate pictures,
// double-clicks, a picture marked 300 pixels per inch drawn unscaled, and a
// missing or empty resource leaving the button blank. Pixels are read back
// from the screen.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ui/controls/gdip_button.h"
#include "ui/wnd/resources.h"
#include "ui_test_util.h"

namespace {

using ui_test::ClientPixel;
using ui_test::Pump;
using ui_test::Rgb;

const COLORREF kParent = RGB(0, 128, 64);
const COLORREF kSquare = RGB(100, 50, 200);
const COLORREF kAlt = RGB(250, 200, 0);
const wchar_t kPng[] = L"PNG";

// Within 2 of each channel: GDI+ rounds its colour matrix.
::testing::AssertionResult Near(COLORREF got, COLORREF want) {
  if (std::abs(GetRValue(got) - GetRValue(want)) <= 2 && std::abs(GetGValue(got) - GetGValue(want)) <= 2 &&
      std::abs(GetBValue(got) - GetBValue(want)) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Rgb(got) << " is not near " << Rgb(want);
}

COLORREF Hot(COLORREF c) {
  auto ch = [](int v) { return static_cast<BYTE>(std::min(255.0, v * 1.05 + 0.05 * 255 + 0.5)); };
  return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

COLORREF Grey(COLORREF c) {
  const BYTE v = static_cast<BYTE>(0.3 * GetRValue(c) + 0.59 * GetGValue(c) + 0.11 * GetBValue(c) + 0.5);
  return RGB(v, v, v);
}

class ImageButtons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  }
  static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(token); }

  void SetUp() override {
    brush = CreateSolidBrush(kParent);
    host.handler = [this](UINT msg, WPARAM wparam, LPARAM, LRESULT* result) {
      if (msg == WM_CTLCOLORDLG) {
        *result = reinterpret_cast<LRESULT>(brush);
        return true;
      }
      if (msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) ++clicks[LOWORD(wparam) - 1001];
      return false;
    };
    // The dialog is made hidden: the buttons are bound before its first paint.
    ASSERT_TRUE(host.Open(301, 700, 40, 360, 160, false));
    for (int i = 0; i < 4; ++i) {
      HWND b = GetDlgItem(host.hwnd(), 1001 + i);
      ASSERT_TRUE(buttons[i].Attach(b));
      MoveWindow(b, 20 + 40 * i, 20, 24, 20, FALSE);  // the PNGs' size
    }
  }

  void Show() { host.Show(); }

  void TearDown() override {
    ui_test::MouseMove(5, 5);
    host.Close();
    DeleteObject(brush);
  }

  HWND Button(int i) { return buttons[i].hwnd(); }

  static ULONG_PTR token;
  ui_test::TestHost host;
  CGdipButton buttons[4];
  HBRUSH brush = nullptr;
  int clicks[4] = {};
};

ULONG_PTR ImageButtons::token = 0;

TEST_F(ImageButtons, TransparentPartsShowTheParent) {
  ASSERT_TRUE(buttons[0].LoadMainImage(500, kPng));
  Show();
  ui_test::Screenshot("image-buttons");
  EXPECT_EQ(Rgb(ClientPixel(host.hwnd(), 5, 5)), Rgb(kParent)) << "the dialog itself";
  EXPECT_NE(GetWindowLongW(Button(0), GWL_STYLE) & BS_OWNERDRAW, 0);
  // Outside the square the PNG is transparent: the dialog's colour.
  for (POINT p : {POINT{0, 0}, POINT{3, 3}, POINT{16, 16}, POINT{23, 19}, POINT{20, 2}})
    EXPECT_EQ(Rgb(ClientPixel(Button(0), p.x, p.y)), Rgb(kParent)) << p.x << "," << p.y;
  for (POINT p : {POINT{4, 4}, POINT{10, 10}, POINT{15, 15}})
    EXPECT_EQ(Rgb(ClientPixel(Button(0), p.x, p.y)), Rgb(kSquare)) << p.x << "," << p.y;
  // A disabled button still shows its normal image.
  EnableWindow(Button(0), FALSE);
  Pump(50);
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 10, 10)), Rgb(kSquare));
}

TEST_F(ImageButtons, PressedShiftsHoverBrightensLeaveRestores) {
  ASSERT_TRUE(buttons[0].LoadMainImage(500, kPng));
  Show();
  const POINT centre = ui_test::CentreOf(Button(0));
  ui_test::MouseMove(centre.x, centre.y);
  EXPECT_TRUE(ui_test::PumpUntil([&] { return Near(ClientPixel(Button(0), 10, 10), Hot(kSquare)); }, 2000))
      << Rgb(ClientPixel(Button(0), 10, 10));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 1, 1)), Rgb(kParent)) << "transparent parts stay the parent's";
  ui_test::Screenshot("image-button-hot");

  ui_test::MouseButton(true);
  Pump(100);
  ui_test::Screenshot("image-button-pressed");
  // One pixel right and down: (4,4) is now outside, (16,16) inside.
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 4, 4)), Rgb(kParent));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 5, 5)), Rgb(kSquare));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 16, 16)), Rgb(kSquare));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 17, 17)), Rgb(kParent));
  ui_test::MouseButton(false);
  Pump(100);
  EXPECT_EQ(clicks[0], 1);

  ui_test::MouseMove(5, 5);  // off the button: the normal image again
  EXPECT_TRUE(ui_test::PumpUntil([&] { return ClientPixel(Button(0), 10, 10) == kSquare; }, 2000));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 4, 4)), Rgb(kSquare));
}

TEST_F(ImageButtons, DoubleClickIsTwoPresses) {
  ASSERT_TRUE(buttons[0].LoadMainImage(500, kPng));
  Show();
  const POINT centre = ui_test::CentreOf(Button(0));
  ui_test::MouseMove(centre.x, centre.y);
  Pump(50);
  for (int i = 0; i < 2; ++i) {
    ui_test::MouseButton(true);
    Pump(20);
    ui_test::MouseButton(false);
    Pump(20);
  }
  Pump(100);
  EXPECT_EQ(clicks[0], 2);
}

TEST_F(ImageButtons, GreyAlternateAndToggle) {
  ASSERT_TRUE(buttons[0].LoadMainImage(500, kPng));
  ASSERT_TRUE(buttons[1].LoadMainImage(500, kPng));
  ASSERT_TRUE(buttons[1].LoadAltImage(502, kPng));
  buttons[0].SetImageKind(2);
  buttons[1].SetToggleMode(true);
  Show();
  EXPECT_TRUE(Near(ClientPixel(Button(0), 10, 10), Grey(kSquare))) << "grey";
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 1, 1)), Rgb(kParent));
  buttons[0].SetImageKind(0);
  Pump(50);
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 10, 10)), Rgb(kSquare));

  EXPECT_EQ(Rgb(ClientPixel(Button(1), 10, 10)), Rgb(kSquare));
  // Each press flips the picture.
  const COLORREF after[] = {kAlt, kSquare, kAlt};
  for (COLORREF want : after) {
    ui_test::RealClick(Button(1));
    ui_test::MouseMove(5, 5);
    // The repaint can come later than the click under load.
    ui_test::PumpUntil([&] { return ClientPixel(Button(1), 10, 10) == want; }, 2000);
    EXPECT_EQ(Rgb(ClientPixel(Button(1), 10, 10)), Rgb(want));
  }
  EXPECT_EQ(clicks[1], 3);
}

// A toggle flips once a press, however often the held button is painted:
// the hover notice (after 1 ms) or an uncovered window repaint it while it is
// down, and each such paint once flipped it again.
TEST_F(ImageButtons, ToggleFlipsOncePerPressWhateverIsRepainted) {
  ASSERT_TRUE(buttons[1].LoadMainImage(500, kPng));
  ASSERT_TRUE(buttons[1].LoadAltImage(502, kPng));
  buttons[1].SetToggleMode(true);
  Show();
  EXPECT_EQ(Rgb(ClientPixel(Button(1), 10, 10)), Rgb(kSquare));
  const POINT centre = ui_test::CentreOf(Button(1));
  ui_test::MouseMove(centre.x, centre.y);
  Pump(50);
  ui_test::MouseButton(true);
  Pump(50);
  ASSERT_NE(SendMessageW(Button(1), BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "the press did not arrive";
  RedrawWindow(Button(1), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Pump(50);
  ui_test::MouseButton(false);
  Pump(100);
  ui_test::MouseMove(5, 5);  // off the button: its normal image, not the hot one
  ui_test::PumpUntil([&] { return ClientPixel(Button(1), 10, 10) == kAlt; }, 2000);
  EXPECT_EQ(Rgb(ClientPixel(Button(1), 10, 10)), Rgb(kAlt));
  EXPECT_EQ(clicks[1], 1);
}

// A PNG marked 300 pixels per inch: GDI+ would shrink it to a third at the
// screen's 96 when drawn at a point; the explicit rectangle keeps its pixels.
TEST_F(ImageButtons, ResolutionOfThePictureIsIgnored) {
  ASSERT_TRUE(buttons[0].LoadMainImage(501, kPng));
  Show();
  for (POINT p : {POINT{4, 4}, POINT{15, 15}, POINT{10, 12}})
    EXPECT_EQ(Rgb(ClientPixel(Button(0), p.x, p.y)), Rgb(kSquare)) << p.x << "," << p.y;
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 16, 16)), Rgb(kParent));
}

TEST_F(ImageButtons, MissingOrUnreadablePictureLeavesItBlank) {
  EXPECT_FALSE(buttons[0].LoadMainImage(599, kPng));  // missing
  HRSRC empty = FindResourceW(nullptr, MAKEINTRESOURCEW(520), kPng);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  EXPECT_FALSE(buttons[1].LoadMainImage(520, kPng));    // empty
  EXPECT_FALSE(buttons[2].LoadMainImage(500, L"GIF"));  // wrong type
  EXPECT_TRUE(buttons[3].LoadMainImage(503, kPng));     // a bitmap is a picture too
  Show();
  for (int i = 0; i < 3; ++i) {
    for (POINT p : {POINT{1, 1}, POINT{10, 10}})
      EXPECT_EQ(Rgb(ClientPixel(Button(i), p.x, p.y)), Rgb(kParent)) << i << ": " << p.x << "," << p.y;
  }
  EXPECT_EQ(Rgb(ClientPixel(Button(3), 10, 10)), Rgb(RGB(0, 128, 128)));
  // A blank button still clicks.
  ui_test::RealClick(Button(0));
  EXPECT_EQ(clicks[0], 1);
}

// The program's own title-bar pictures, for a look at them over its blue.
TEST_F(ImageButtons, ProgramPictures) {
  DeleteObject(brush);
  brush = CreateSolidBrush(RGB(27, 162, 222));
  const UINT ids[] = {175, 176, 177, 178};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(buttons[i].LoadMainImage(ids[i], kPng)) << ids[i];
  }
  Show();
  ui_test::Screenshot("image-buttons-program");
}

}  // namespace
