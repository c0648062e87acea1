/*
 * Implements the device list's row buttons on the Windows list-view. Each button is created in its
 * row's cell, kept in buttons_ keyed by row, and placed again by RepositionRowButtons after
 * scrolling, a column width change, or a change of colour or text. Clicks are counted through
 * LQC_MSG_LIST_CLICK. While one is in progress, a deleted button waits in doomed_ and is destroyed
 * by a posted LQC_MSG_LIST_REAP once the count is back to zero. Sub-item colours come from
 * custom-draw notifications that the parent reflects back to the list.
 */
#include "ui/controls/list_ctrl_extend.h"

#include <commctrl.h>

#include <algorithm>

#include "base/messages.h"
#include "ui/controls/row_button_layout.h"

namespace {

RowRect ToRow(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

// Used for live and deferred buttons alike: the window goes first, when it was created, then the
// object.
void DestroyNow(CButtonExtend* button) {
  if (button->hwnd()) ::DestroyWindow(button->hwnd());
  delete button;
}

}  // namespace

// Destroys at once, without regard to clicks in progress, both the buttons in the map and those
// still waiting in doomed_.
CListCtrlExtend::~CListCtrlExtend() {
  for (auto& entry : buttons_) DestroyNow(entry.second);
  for (CButtonExtend* button : doomed_) DestroyNow(button);
}

CButtonExtend* CListCtrlExtend::RowButton(int row) const {
  auto it = buttons_.find(row);
  return it == buttons_.end() ? nullptr : it->second;
}

void CListCtrlExtend::AddRowButton(int row, int column, const wchar_t* text, HWND target) {
  RECT cell = {}, client = {};
  ListView_GetSubItemRect(hwnd(), row, column, LVIR_BOUNDS, &cell);
  GetClientRect(hwnd(), &client);
  int scrollBy = 0;
  // The layout helper may ask for a vertical scroll through scrollBy; the list scrolls before the
  // button is created at the returned place.
  const RowRect r = RowButtonCreateRect(ToRow(cell), ToRow(client), ListView_GetColumnWidth(hwnd(), column),
                                        row, ListView_GetCountPerPage(hwnd()), &scrollBy);
  if (scrollBy != 0) ListView_Scroll(hwnd(), scrollBy, 0);

  const RECT rect = {r.left, r.top, r.right, r.bottom};
  auto* button = new CButtonExtend(row, column, rect, target);
  // The identifier rises before Create, so a failed creation still uses one up and identifiers are
  // not reused.
  ++controlId_;
  // A row beyond the page has an empty rectangle (bottom above top): the
  // window starts with no size.
  if (!button->Create(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_OWNERDRAW, r.left, r.top,
                      std::max(0, r.right - r.left), std::max(0, r.bottom - r.top), hwnd(), controlId_)) {
    delete button;
    return;
  }
  // The button takes the list's font, so its caption matches the rows' text.
  SendMessageW(button->hwnd(), WM_SETFONT, SendMessageW(hwnd(), WM_GETFONT, 0, 0), TRUE);
  buttons_[row] = button;
  // With the list scrolled down, every button is placed again against the current top row.
  if (ListView_GetTopIndex(hwnd()) > 0) RepositionRowButtons();
}

void CListCtrlExtend::DeleteRow(int row) {
  ListView_DeleteItem(hwnd(), row);
  CButtonExtend* removed = nullptr;
  // The callback lowers a renumbered button's row field by one, keeping it equal to its map key; a
  // row without a button ends here, with no repositioning.
  if (!RowMapDelete(&buttons_, row, &removed, [](CButtonExtend* b, int) { --b->row; })) return;
  DestroyButton(removed);
  RepositionRowButtons();
}

void CListCtrlExtend::EnableRowButton(BOOL enable, int row) {
  CButtonExtend* button = RowButton(row);
  if (!button) return;
  // Stored on the button too, because every RepositionRowButtons pass applies button->enabled
  // again and would otherwise undo a lone EnableWindow.
  button->enabled = enable;
  EnableWindow(button->hwnd(), enable);
}

void CListCtrlExtend::SetRowButtonColor(int row, COLORREF color) {
  if (CButtonExtend* button = RowButton(row)) button->SetFillColor(color);
  RepositionRowButtons();
}

void CListCtrlExtend::SetRowButtonText(int row, const wchar_t* text) {
  if (CButtonExtend* button = RowButton(row)) SetWindowTextW(button->hwnd(), text);
  RepositionRowButtons();
}

void CListCtrlExtend::RedrawRowButtons() {
  const int top = ListView_GetTopIndex(hwnd());
  const int last = top + ListView_GetCountPerPage(hwnd());
  // The bound is inclusive, so one row past the page is redrawn too: top 3 and 10 rows a page give
  // rows 3 to 13.
  for (int row = top; row <= last; ++row) {
    if (CButtonExtend* button = RowButton(row))
      RedrawWindow(button->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
}

void CListCtrlExtend::RepositionRowButtons() {
  // Before the list is bound there is nothing to place.
  if (!hwnd()) return;
  const int top = ListView_GetTopIndex(hwnd());
  const int perPage = ListView_GetCountPerPage(hwnd());
  RECT client = {};
  GetClientRect(hwnd(), &client);
  // Every button is as wide as row 0's column, and without a button in row
  // 0 none is touched.
  auto first = buttons_.find(0);
  const int width = first == buttons_.end() ? 0 : ListView_GetColumnWidth(hwnd(), first->second->column);
  for (auto it = first; it != buttons_.end(); ++it) {
    CButtonExtend* button = it->second;
    HWND b = button->hwnd();
    EnableWindow(b, button->enabled);
    RowRect place = {};
    RECT cell = {};
    // A button is shown and moved only when its row is in view, its cell can be read and the
    // helper finds a place; otherwise it is hidden.
    if (RowButtonRowInView(button->row, top, perPage) &&
        ListView_GetSubItemRect(hwnd(), button->row, button->column, LVIR_BOUNDS, &cell) &&
        RowButtonPlace(ToRow(cell), ToRow(client), width, &place)) {
      ShowWindow(b, SW_SHOW);
      MoveWindow(b, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    } else {
      ShowWindow(b, SW_HIDE);
    }
  }
  // Erasing the whole list repaints the cells that moved or hidden buttons uncover.
  InvalidateRect(hwnd(), nullptr, TRUE);
}

void CListCtrlExtend::DeleteAllRowButtons() {
  for (auto& entry : buttons_) DestroyButton(entry.second);
  buttons_.clear();
}

void CListCtrlExtend::DestroyButton(CButtonExtend* button) {
  if (clicksInProgress_ == 0) {
    DestroyNow(button);
    return;
  }
  // Its own click may be on the stack: out of sight and out of reach now,
  // destroyed when the click has returned.
  if (button->hwnd()) {
    ShowWindow(button->hwnd(), SW_HIDE);
    EnableWindow(button->hwnd(), FALSE);
  }
  doomed_.push_back(button);
}

void CListCtrlExtend::Reap() {
  std::vector<CButtonExtend*> doomed;
  // doomed_ is emptied before the loop, so the vector being walked is not one that DestroyButton
  // could add to.
  doomed.swap(doomed_);
  for (CButtonExtend* button : doomed) DestroyNow(button);
}

LRESULT CListCtrlExtend::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case LQC_MSG_LIST_CLICK:
      // A nonzero wparam marks a click starting and zero one ending; an end without a start is
      // ignored by the clicksInProgress_ > 0 test.
      if (wparam) {
        ++clicksInProgress_;
      } else if (clicksInProgress_ > 0 && --clicksInProgress_ == 0 && !doomed_.empty()) {
        // Still inside the button's own message: destroy it from the queue.
        PostMessageW(hwnd(), LQC_MSG_LIST_REAP, 0, 0);
      }
      return 0;
    case LQC_MSG_LIST_REAP:
      // A click that began after the post keeps the buttons waiting for its own end.
      if (clicksInProgress_ == 0) Reap();
      return 0;
    case WM_NOTIFY:
      return OnNotify(wparam, lparam);
  }
  return wnd::Window::WndProc(msg, wparam, lparam);
}

LRESULT CListCtrlExtend::OnNotify(WPARAM wparam, LPARAM lparam) {
  // The list's own handling runs first and its result is returned; the buttons move only after it.
  const LRESULT result = DefaultProc(WM_NOTIFY, wparam, lparam);
  const auto* header = reinterpret_cast<const NMHDR*>(lparam);
  if (header && (header->code == HDN_ITEMCHANGEDA || header->code == HDN_ITEMCHANGEDW))
    RepositionRowButtons();
  return result;
}

bool CListCtrlExtend::OnReflect(UINT msg, WPARAM, LPARAM lparam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lparam);
  // Only the list's own custom-draw notifications are handled here; returning false leaves
  // everything else unhandled.
  if (msg != WM_NOTIFY || !header || header->hwndFrom != hwnd() || header->code != NM_CUSTOMDRAW)
    return false;
  *result = OnCustomDraw(header);
  return true;
}

LRESULT CListCtrlExtend::OnCustomDraw(const NMHDR* header) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header));
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Asking for item and then sub-item notifications is what lets the last case colour each
      // sub-item.
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      draw->clrText = kListTextColor;
      draw->clrTextBk = kListTextBackground;
      return CDRF_DODEFAULT;
  }
  return CDRF_DODEFAULT;
}
