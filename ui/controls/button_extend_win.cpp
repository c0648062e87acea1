#include "ui/controls/button_extend.h"

#include "base/messages.h"
#include "ui/controls/list_ctrl_extend.h"

namespace {

const COLORREF kRowButtonText = RGB(255, 255, 255);

void Frame(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

COLORREF Complement(COLORREF c) {
  return RGB(255 - GetRValue(c), 255 - GetGValue(c), 255 - GetBValue(c));
}

}  // namespace

CButtonExtend::CButtonExtend(int row, int column, const RECT& rect, HWND target)
    : row(row), column(column), rect(rect), target(target), enabled(TRUE), fillColor(kRowButtonBlue) {}

bool CButtonExtend::OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
    OnClicked();
    *result = 0;
    return true;
  }
  if (msg == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    *result = TRUE;
    return true;
  }
  return false;
}

void CButtonExtend::OnClicked() {
  // The target's handler may renumber or delete this button: what the click
  // sends is read first, and the object is not touched after the send. The
  // list learns that a click is on the stack, so it defers destroying us.
  const HWND list = GetParent(hwnd());
  const bool inList = dynamic_cast<CListCtrlExtend*>(wnd::Window::FromHandle(list)) != nullptr;
  const HWND to = target;
  const WPARAM sentRow = static_cast<WPARAM>(row);
  const LPARAM sentColumn = static_cast<LPARAM>(column);
  if (inList) SendMessageW(list, LQC_MSG_LIST_CLICK, 1, 0);
  SendMessageW(to, LQC_MSG_LIST_BUTTON, sentRow, sentColumn);
  if (inList) SendMessageW(list, LQC_MSG_LIST_CLICK, 0, 0);
}

void CButtonExtend::DrawItem(const DRAWITEMSTRUCT* item) {
  // The device context is borrowed: its state goes back as it came.
  HDC dc = item->hDC;
  const int saved = SaveDC(dc);
  wchar_t text[512] = {};
  GetWindowTextW(hwnd(), text, 512);

  HBRUSH fill = CreateSolidBrush(fillColor);
  FillRect(dc, &item->rcItem, fill);
  DeleteObject(fill);

  RECT textRect = item->rcItem;
  SetTextColor(dc, kRowButtonText);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text, -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_TABSTOP);

  const bool pressed = (item->itemState & ODS_SELECTED) != 0;
  if (pressed && (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) {
    Frame(dc, item->rcItem, Complement(fillColor));
  } else if (!pressed && (item->itemAction & ODA_SELECT)) {
    Frame(dc, item->rcItem, fillColor);
  }
  RestoreDC(dc, saved);
}
