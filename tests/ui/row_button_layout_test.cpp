// The row-button list's geometry and renumbering, with the main window's
// figures: 51-pixel rows, a 120-pixel button column.
#include "ui/controls/row_button_layout.h"

#include <gtest/gtest.h>

#include <string>

// Equality and printing at file scope let EXPECT_EQ compare RowRect values and print them as
// {left,top,right,bottom} on failure.
static bool operator==(const RowRect& a, const RowRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static std::ostream& operator<<(std::ostream& o, const RowRect& r) {
  return o << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

// With 51-pixel rows, a height of 255 shows exactly rows 0 to 4.
const RowRect kClient = {0, 0, 400, 255};  // five rows of 51 pixels

// A 120-pixel column yields a 90 by 31 button at the cell's left, 10 below its top ((51 - 31) /
// 2): cell {200,0,320,51} gives {200,10,290,41}. A cell outside the client's width is built at x 0
// and its offset reported: left -40 reports -40, left 430 reports 430.
TEST(RowButtonLayout, CreateRect) {
  const struct {
    const char* name;
    RowRect cell;
    int row, perPage;
    RowRect want;
    int scroll;
  } cases[] = {
      {"first row: 90 x 31 inside the cell", {200, 0, 320, 51}, 0, 5, {200, 10, 290, 41}, 0},
      {"last row of the page", {200, 204, 320, 255}, 4, 5, {200, 214, 290, 245}, 0},
      {"beyond the page: empty until repositioned", {200, 255, 320, 306}, 5, 5, {200, 316, 290, 296}, 0},
      {"right edge clipped to the client area", {350, 0, 470, 51}, 0, 5, {350, 10, 400, 41}, 0},
      {"left of the client area: scrolled to 0", {-40, 0, 80, 51}, 0, 5, {0, 10, 90, 41}, -40},
      {"beyond the right edge: scrolled to 0", {430, 0, 550, 51}, 0, 5, {0, 10, 90, 41}, 430},
      {"at the right edge: not scrolled", {400, 0, 520, 51}, 0, 5, {400, 10, 400, 41}, 0},
  };
  for (const auto& c : cases) {
    // Seeded with 99 so each case proves the function writes 0 when no scrolling is needed.
    int scroll = 99;
    EXPECT_EQ(RowButtonCreateRect(c.cell, kClient, 120, c.row, c.perPage, &scroll), c.want) << c.name;
    EXPECT_EQ(scroll, c.scroll) << c.name;
  }
}

TEST(RowButtonLayout, InViewAndPlace) {
  // Top index 0, a page of 5: rows 0 to 5 are in view (row 5 partly, clipped by the list).
  EXPECT_TRUE(RowButtonRowInView(0, 0, 5));
  EXPECT_TRUE(RowButtonRowInView(5, 0, 5));
  EXPECT_FALSE(RowButtonRowInView(6, 0, 5));
  // With top row 2 the view runs from row 2 to row 7; row 1 has scrolled above it.
  EXPECT_FALSE(RowButtonRowInView(1, 2, 5));
  EXPECT_TRUE(RowButtonRowInView(7, 2, 5));

  // Button width is the column width less 30: 120 gives 90, 150 gives 120. Unlike the create
  // rectangle, the right edge is not clipped, and a cell is hidden once its right edge reaches the
  // client's left (0) or its left edge reaches the client's right (400).
  const struct {
    const char* name;
    RowRect cell;
    int width;
    bool shown;
    RowRect want;
  } cases[] = {
      {"inside", {200, 51, 320, 102}, 120, true, {200, 61, 290, 92}},
      {"new column width", {200, 51, 350, 102}, 150, true, {200, 61, 320, 92}},
      {"left edge outside, right edge inside", {-50, 0, 70, 51}, 120, true, {-50, 10, 40, 41}},
      {"right edge outside, not clipped here", {350, 0, 470, 51}, 120, true, {350, 10, 440, 41}},
      {"wholly left", {-130, 0, -10, 51}, 120, false, {}},
      {"ends at the left edge", {-120, 0, 0, 51}, 120, false, {}},
      {"wholly right", {400, 0, 520, 51}, 120, false, {}},
  };
  for (const auto& c : cases) {
    RowRect out = {};
    EXPECT_EQ(RowButtonPlace(c.cell, kClient, c.width, &out), c.shown) << c.name;
    if (c.shown) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

// Carries the row the renumbering callback rewrites and a name to tell buttons apart in the
// result.
struct FakeButton {
  int row;
  std::string name;
};

TEST(RowButtonLayout, DeleteRenumbers) {
  const struct {
    const char* name;
    int deleteRow;
    bool found;
    std::string left;  // name:row@key after the delete
  } cases[] = {
      {"middle of three", 1, true, "a:0@0 c:1@1 "},
      {"first", 0, true, "b:0@0 c:1@1 "},
      {"last", 2, true, "a:0@0 b:1@1 "},
      {"row without button", 7, false, "a:0@0 b:1@1 c:2@2 "},
  };
  for (const auto& c : cases) {
    FakeButton a{0, "a"}, b{1, "b"}, cc{2, "c"};
    std::map<int, FakeButton*> map = {{0, &a}, {1, &b}, {2, &cc}};
    FakeButton* removed = nullptr;
    // The callback is how RowMapDelete updates each moved button's own row; keys move too, so
    // every row after the deleted one shifts up by one: deleting row 1 of a, b, c leaves a:0@0
    // c:1@1.
    EXPECT_EQ(RowMapDelete(&map, c.deleteRow, &removed, [](FakeButton* f, int row) { f->row = row; }),
              c.found)
        << c.name;
    std::string left;
    for (const auto& e : map)
      left += e.second->name + ":" + std::to_string(e.second->row) + "@" + std::to_string(e.first) + " ";
    EXPECT_EQ(left, c.left) << c.name;
    if (c.found) {
      // The removed button keeps the row it had; only those after it are renumbered.
      EXPECT_EQ(removed->row, c.deleteRow) << c.name;
    }
  }
}

}  // namespace
