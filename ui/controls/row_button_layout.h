// Where the row-button list puts its buttons, and how it renumbers them when
// a row goes: the geometry and bookkeeping of CListCtrlExtend
// (ui/controls/list_ctrl_extend.h) as plain functions, so they are tested
// natively; the list only asks the list view for the rectangles and moves
// the windows.
#pragma once

#include <iterator>
#include <map>

struct RowRect {
  int left, top, right, bottom;
};

// A button leaves this much of its cell free at the top and at the bottom,
// and is this much narrower than its column.
enum { kRowButtonMarginY = 10, kRowButtonNarrower = 30 };

// The rectangle a new row's button is created with. cell is the sub-item
// rectangle of (row, column), client the list's client rectangle. When the
// cell's left edge is left of the client area or beyond its right edge,
// *scrollBy is set to the horizontal scroll that brings it to 0 (else 0).
// A row beyond the first page gets an empty rectangle: its button stays out
// of sight until a repositioning brings the row into view.
RowRect RowButtonCreateRect(RowRect cell, const RowRect& client, int columnWidth, int row, int countPerPage,
                            int* scrollBy);

// Whether a row's button is in view: rows from topIndex to topIndex +
// countPerPage, both included (the page and the partly shown row below it).
bool RowButtonRowInView(int row, int topIndex, int countPerPage);

// The rectangle of a button in view whose cell is cell, or false when the
// cell lies wholly left or right of the client area (the button is hidden).
// width is the button column's width.
bool RowButtonPlace(const RowRect& cell, const RowRect& client, int width, RowRect* out);

// Deleting row from a map keyed by row: the entry of row is taken out into
// *removed (returns false, map unchanged, when there is none), every later
// entry moves to the key before it and renumber(value, newRow) tells it its
// new row.
template <class T, class Renumber>
bool RowMapDelete(std::map<int, T>* map, int row, T* removed, Renumber renumber) {
  auto it = map->find(row);
  if (it == map->end()) return false;
  *removed = it->second;
  for (auto next = std::next(it); next != map->end(); ++next) {
    (*map)[next->first - 1] = next->second;
    renumber(next->second, next->first - 1);
  }
  map->erase(std::prev(map->end()));
  return true;
}
