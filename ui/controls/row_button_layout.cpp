/*
 * Computes where the list's row buttons go, from a cell rectangle and the list's client rectangle:
 * one rectangle for a newly created button, which may also ask for a horizontal scroll, one for a
 * button being repositioned, and a test of whether a row counts as in view.
 */
#include "ui/controls/row_button_layout.h"

#include <algorithm>

RowRect RowButtonCreateRect(RowRect cell, const RowRect& client, int columnWidth, int row, int countPerPage,
                            int* scrollBy) {
  *scrollBy = 0;
  if (cell.left < 0 || cell.left > client.right) {
    *scrollBy = cell.left;
    cell.left = 0;
  }
  cell.right = std::min(cell.left + columnWidth - kRowButtonNarrower, client.right);
  // With a cell from top 100 to bottom 151, a row on the first page gets 110 to 141. A later row
  // gets top 161 over bottom 141, an empty rectangle.
  cell.top = row < countPerPage ? cell.top + kRowButtonMarginY : cell.bottom + kRowButtonMarginY;
  cell.bottom -= kRowButtonMarginY;
  return cell;
}

bool RowButtonRowInView(int row, int topIndex, int countPerPage) {
  return row >= topIndex && row <= topIndex + countPerPage;
}

bool RowButtonPlace(const RowRect& cell, const RowRect& client, int width, RowRect* out) {
  const bool leftInside = cell.left >= client.left && cell.left < client.right;
  const bool rightInside = cell.right > client.left && cell.right <= client.right;
  if (!leftInside && !rightInside) return false;
  *out = {cell.left, cell.top + kRowButtonMarginY, cell.left + width - kRowButtonNarrower,
          cell.bottom - kRowButtonMarginY};
  return true;
}
