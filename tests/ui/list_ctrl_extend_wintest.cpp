// The row-button list under Wine, in a test dialog: buttons placed in their
// cells, clicks through the input queue and by BM_CLICK, renumbering when a
// row goes (also from inside the button's own click), disabled buttons, and
// the colours of the faces and sub-items read back from the screen.
#include <windows.h>
#include <commctrl.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "ui/controls/list_ctrl_extend.h"
#include "ui_test_util.h"

namespace {

using ui_test::ClientPixel;
using ui_test::Pump;
using ui_test::RealClick;
using ui_test::Rgb;

const int kButtonColumn = 1;
const int kButtonColumnWidth = 120;

class RowButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    host.handler = [this](UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
      if (msg != LQC_MSG_LIST_BUTTON) return false;
      clicks.emplace_back(static_cast<int>(wparam), static_cast<int>(lparam));
      if (onClick) onClick(static_cast<int>(wparam));
      *result = 0;
      return true;
    };
    ASSERT_TRUE(host.Open(300, 40, 40, 520, 320));
    lv = GetDlgItem(host.hwnd(), 1000);
    MoveWindow(lv, 10, 10, 420, 200, TRUE);
    ASSERT_TRUE(list.Attach(lv));
    // 51-pixel rows, as in the device list: the row height follows the image list.
    images = ImageList_Create(1, 50, ILC_COLOR32, 1, 1);
    ListView_SetImageList(lv, images, LVSIL_SMALL);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 200;
    column.pszText = const_cast<wchar_t*>(L"Projector");
    ListView_InsertColumn(lv, 0, &column);
    column.cx = kButtonColumnWidth;
    column.pszText = const_cast<wchar_t*>(L"");
    ListView_InsertColumn(lv, 1, &column);
  }

  void TearDown() override {
    list.DeleteAllRowButtons();
    host.Close();
    ImageList_Destroy(images);
  }

  // Appends a row and, unless told otherwise, its button.
  void AddRow(bool withButton = true) {
    const int row = ListView_GetItemCount(lv);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(L"Lab");
    ListView_InsertItem(lv, &item);
    if (withButton) list.AddRowButton(row, kButtonColumn, L"Connect", host.hwnd());
  }

  // A window's rectangle in the list's client coordinates.
  RECT InList(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, lv, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  // Where the button of row belongs: its cell less 10 pixels at the top
  // and the bottom, 30 pixels narrower than the column.
  void ExpectInCell(HWND button, int row) {
    RECT cell;
    ListView_GetSubItemRect(lv, row, kButtonColumn, LVIR_BOUNDS, &cell);
    const RECT r = InList(button);
    EXPECT_EQ(r.left, cell.left) << "row " << row;
    EXPECT_EQ(r.top, cell.top + 10) << "row " << row;
    EXPECT_EQ(r.bottom, cell.bottom - 10) << "row " << row;
    EXPECT_EQ(r.right - r.left, ListView_GetColumnWidth(lv, kButtonColumn) - 30) << "row " << row;
  }

  HWND Button(int row) {
    CButtonExtend* b = list.RowButton(row);
    return b ? b->hwnd() : nullptr;
  }

  ui_test::TestHost host;
  CListCtrlExtend list;
  HWND lv = nullptr;
  HIMAGELIST images = nullptr;
  std::vector<std::pair<int, int>> clicks;
  std::function<void(int)> onClick;
};

using Clicks = std::vector<std::pair<int, int>>;

TEST_F(RowButtons, PlacedInTheirCellsAndClicked) {
  for (int i = 0; i < 3; ++i) AddRow();
  Pump(50);
  RECT cell;
  ListView_GetSubItemRect(lv, 0, kButtonColumn, LVIR_BOUNDS, &cell);
  EXPECT_EQ(cell.bottom - cell.top, 51) << "row height";
  for (int row = 0; row < 3; ++row) {
    ASSERT_NE(Button(row), nullptr);
    EXPECT_EQ(GetParent(Button(row)), lv);
    EXPECT_TRUE(IsWindowVisible(Button(row)));
    EXPECT_EQ(GetWindowLongW(Button(row), GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_OWNERDRAW));
    ExpectInCell(Button(row), row);
  }
  EXPECT_EQ(InList(Button(0)).right - InList(Button(0)).left, 90);
  EXPECT_NE(GetDlgCtrlID(Button(0)), GetDlgCtrlID(Button(1)));

  for (int row = 0; row < 3; ++row) SendMessageW(Button(row), BM_CLICK, 0, 0);
  RealClick(Button(2));
  RealClick(Button(0));
  EXPECT_EQ(clicks, (Clicks{{0, 1}, {1, 1}, {2, 1}, {2, 1}, {0, 1}}));
}

TEST_F(RowButtons, DeletingTheMiddleRowRenumbers) {
  for (int i = 0; i < 3; ++i) AddRow();
  HWND first = Button(0), middle = Button(1), third = Button(2);
  list.DeleteRow(1);
  Pump(50);
  EXPECT_FALSE(IsWindow(middle));
  EXPECT_EQ(ListView_GetItemCount(lv), 2);
  EXPECT_EQ(Button(0), first);
  EXPECT_EQ(Button(1), third);
  EXPECT_EQ(Button(2), nullptr);
  EXPECT_EQ(list.RowButton(1)->row, 1);
  ExpectInCell(third, 1);  // moved up into the second row's cell
  RealClick(third);
  SendMessageW(third, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, (Clicks{{1, 1}, {1, 1}}));

  // A row without a button goes alone: no button moves.
  AddRow(false);
  const RECT before = InList(third);
  list.DeleteRow(2);
  EXPECT_EQ(ListView_GetItemCount(lv), 2);
  EXPECT_EQ(Button(1), third);
  EXPECT_EQ(InList(third).top, before.top);
}

// The owner's handler deletes the row of the button being clicked: the
// button stays alive (hidden, disabled) until its click has returned, also
// through a nested message loop inside the handler, and is gone afterwards.
TEST_F(RowButtons, DeletedFromInsideItsOwnClick) {
  const struct {
    const char* name;
    bool realClick;
    bool nestedLoop;
  } cases[] = {
      {"BM_CLICK", false, false},
      {"click through the input queue", true, false},
      {"click, handler runs a nested message loop", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = ListView_GetItemCount(lv); i < 3; ++i) AddRow();
    HWND clicked = Button(0), next = Button(1);
    bool aliveInside = false, hiddenInside = false;
    onClick = [&](int row) {
      list.DeleteRow(row);
      if (c.nestedLoop) Pump(100);
      aliveInside = IsWindow(clicked) != FALSE;
      hiddenInside = !IsWindowVisible(clicked);
    };
    clicks.clear();
    if (c.realClick) {
      RealClick(clicked);
    } else {
      SendMessageW(clicked, BM_CLICK, 0, 0);
    }
    onClick = nullptr;
    EXPECT_EQ(clicks, (Clicks{{0, 1}}));
    EXPECT_TRUE(aliveInside);
    EXPECT_TRUE(hiddenInside);
    EXPECT_TRUE(ui_test::PumpUntil([&] { return !IsWindow(clicked); }, 2000)) << "destroyed after the click";
    EXPECT_EQ(Button(0), next);
    clicks.clear();
    RealClick(next);
    EXPECT_EQ(clicks, (Clicks{{0, 1}}));
  }
}

TEST_F(RowButtons, DisabledGreyButtonSendsNothing) {
  AddRow();
  AddRow();
  list.SetRowButtonGrey(0);
  list.EnableRowButton(FALSE, 0);
  list.RepositionRowButtons();  // keeps the stored state
  Pump(100);
  EXPECT_FALSE(IsWindowEnabled(Button(0)));
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 4, 4)), Rgb(kRowButtonGrey));
  RealClick(Button(0));
  EXPECT_TRUE(clicks.empty());
  list.EnableRowButton(TRUE, 0);
  RealClick(Button(0));
  EXPECT_EQ(clicks, (Clicks{{0, 1}}));
  list.EnableRowButton(FALSE, 9);  // no such row: nothing
}

TEST_F(RowButtons, ColoursOnScreen) {
  AddRow();
  AddRow();
  list.SetRowButtonGreen(1);
  list.SetRowButtonText(1, L"Cancel");
  RedrawWindow(host.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(100);
  ui_test::Screenshot("row-buttons");

  EXPECT_EQ(Rgb(ClientPixel(Button(0), 3, 3)), Rgb(kRowButtonBlue));
  EXPECT_EQ(Rgb(ClientPixel(Button(1), 3, 3)), Rgb(kRowButtonGreen));
  wchar_t text[32];
  GetWindowTextW(Button(1), text, 32);
  EXPECT_STREQ(text, L"Cancel");
  // White text on the face: smoothed glyphs leave few pixels pure white,
  // so count those much redder than the blue (red 32), and see some white.
  int light = 0, white = 0;
  RECT face;
  GetClientRect(Button(0), &face);
  for (int y = 0; y < face.bottom; ++y) {
    for (int x = 0; x < face.right; ++x) {
      const COLORREF c = ClientPixel(Button(0), x, y);
      light += GetRValue(c) >= 128;
      white += c == RGB(255, 255, 255);
    }
  }
  EXPECT_GT(light, 30);
  EXPECT_GT(white, 0);
  // Every sub-item is drawn on blue: a point of each cell away from text and buttons.
  RECT cell;
  ListView_GetSubItemRect(lv, 1, 0, LVIR_LABEL, &cell);
  EXPECT_EQ(Rgb(ClientPixel(lv, cell.right - 3, cell.bottom - 3)), Rgb(kListTextBackground));
  ListView_GetSubItemRect(lv, 0, kButtonColumn, LVIR_BOUNDS, &cell);
  EXPECT_EQ(Rgb(ClientPixel(lv, cell.right - 3, cell.top + 3)), Rgb(kListTextBackground));

  // Pressed: a frame in the complement of the fill; released: in the fill.
  const POINT p = ui_test::CentreOf(Button(0));
  ui_test::MouseMove(p.x, p.y);
  Pump(30);
  ui_test::MouseButton(true);
  Pump(100);
  ui_test::Screenshot("row-button-pressed");
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 0, 0)), "223,87,30");
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 3, 3)), Rgb(kRowButtonBlue));
  ui_test::MouseButton(false);
  Pump(100);
  EXPECT_EQ(Rgb(ClientPixel(Button(0), 0, 0)), Rgb(kRowButtonBlue));
  EXPECT_EQ(clicks, (Clicks{{0, 1}}));
}

TEST_F(RowButtons, PageScrollAndColumnWidth) {
  const int perPage = ListView_GetCountPerPage(lv);
  ASSERT_GE(perPage, 2);
  for (int i = 0; i < perPage + 3; ++i) AddRow();
  // Added beyond the page: an empty rectangle until repositioned.
  RECT r = InList(Button(perPage + 1));
  EXPECT_EQ(r.bottom - r.top, 0);
  list.RepositionRowButtons();
  for (int row = 0; row < perPage + 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(IsWindowVisible(Button(row)) != FALSE, row <= perPage);
  }
  ExpectInCell(Button(perPage), perPage);  // the partly shown row below the page

  // A column width change comes from the header as an item change, as when
  // the user drags a divider.
  HWND header = ListView_GetHeader(lv);
  HDITEMW width = {};
  width.mask = HDI_WIDTH;
  width.cxy = 150;
  Header_SetItem(header, kButtonColumn, &width);
  Pump(50);
  EXPECT_EQ(InList(Button(0)).right - InList(Button(0)).left, 120);
  ExpectInCell(Button(1), 1);

  // Scrolled down two rows (the list does not follow by itself).
  RECT cell;
  ListView_GetSubItemRect(lv, 0, kButtonColumn, LVIR_BOUNDS, &cell);
  ListView_Scroll(lv, 0, 2 * (cell.bottom - cell.top));
  ASSERT_EQ(ListView_GetTopIndex(lv), 2);
  list.RepositionRowButtons();
  for (int row = 0; row < perPage + 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(IsWindowVisible(Button(row)) != FALSE, row >= 2 && row <= perPage + 2);
  }
  ExpectInCell(Button(perPage + 2), perPage + 2);

  // The first column's divider dragged past the list's right edge: the
  // button column lies wholly right of the client area, its buttons hidden.
  RECT divider;
  Header_GetItemRect(header, 0, &divider);
  MapWindowPoints(header, nullptr, reinterpret_cast<POINT*>(&divider), 2);
  const int y = (divider.top + divider.bottom) / 2;
  ui_test::MouseMove(divider.right - 1, y);
  Pump(50);
  ui_test::MouseButton(true);
  Pump(50);
  for (int x = divider.right; x <= divider.right + 300; x += 50) {
    ui_test::MouseMove(x, y);
    Pump(20);
  }
  ui_test::MouseButton(false);
  Pump(100);
  ASSERT_GE(ListView_GetColumnWidth(lv, 0), 450);
  ListView_GetSubItemRect(lv, 3, kButtonColumn, LVIR_BOUNDS, &cell);
  RECT client;
  GetClientRect(lv, &client);
  ASSERT_GE(cell.left, client.right);
  for (int row = 0; row < perPage + 3; ++row) EXPECT_FALSE(IsWindowVisible(Button(row))) << row;
}

}  // namespace
