// One row button of the device list: a flat owner-drawn push button in one
// fill colour with white centred text. A click sends LQC_MSG_LIST_BUTTON
// (wParam its row, lParam its column) to the target window given at its
// creation. Made, renumbered, recoloured and destroyed by its list
// (ui/controls/list_ctrl_extend.h); lives on the user-interface thread.
//
// The target's handler runs inside the click and may delete or renumber
// rows, this button included: the click reads what it sends before sending
// and touches the button no more afterwards, and the list defers the
// destruction of a button until the click has returned.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "ui/wnd/window.h"

// Fill colours of the row buttons.
const COLORREF kRowButtonBlue = RGB(32, 168, 225);
const COLORREF kRowButtonGreen = RGB(26, 178, 58);
const COLORREF kRowButtonGrey = RGB(170, 170, 170);

class CButtonExtend : public wnd::Window {
 public:
  CButtonExtend(int row, int column, const RECT& rect, HWND target);

  // Stores the fill colour; the next drawing shows it.
  void SetFillColor(COLORREF color) { fillColor = color; }

  int row;       // the list row; kept equal to the row's index by the list
  int column;    // the list column it sits in
  RECT rect;     // the rectangle it was created with
  HWND target;   // receives LQC_MSG_LIST_BUTTON
  BOOL enabled;  // applied to the window by every repositioning
  COLORREF fillColor;

 protected:
  bool OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  virtual void DrawItem(const DRAWITEMSTRUCT* item);
  void OnClicked();
};
#endif
