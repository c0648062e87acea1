// The device list: a report-view list control with one row button
// (CButtonExtend, ui/controls/button_extend.h) in one column of every row.
// It owns the buttons keyed by row, places each inside its row's cell, hides
// those out of view, keeps each button's row equal to its row's index when
// rows are deleted, changes a button's colour, text and enabled state on
// the owner's request, and draws every sub-item in white on blue.
//
// Use: bind to the dialog's list control (Attach or Dialog::BindControl),
// append a row, then AddRowButton for it; call DeleteAllRowButtons when the
// owner is destroyed. The list's parent must be a wnd::Window, which
// reflects the list's custom-draw notifications to it. User-interface
// thread only.
//
// A row's button may be deleted while its own click is on the stack (the
// owner's LQC_MSG_LIST_BUTTON handler runs inside the click): it is then
// hidden, disabled and taken out of the list at once, and destroyed once
// the click has returned.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <map>
#include <vector>

#include "ui/controls/button_extend.h"
#include "ui/wnd/window.h"

// Text and text background of every sub-item.
const COLORREF kListTextColor = RGB(255, 255, 255);
const COLORREF kListTextBackground = RGB(22, 137, 187);

class CListCtrlExtend : public wnd::Window {
 public:
  CListCtrlExtend() = default;
  // Destroys the buttons the owner left behind.
  ~CListCtrlExtend() override;

  // Creates row's button in column with caption text; clicks go to target.
  // The row must not have a button yet.
  void AddRowButton(int row, int column, const wchar_t* text, HWND target);
  // Deletes the list row and its button, renumbering the buttons after it.
  void DeleteRow(int row);
  void EnableRowButton(BOOL enable, int row);
  void SetRowButtonColor(int row, COLORREF color);
  void SetRowButtonGrey(int row) { SetRowButtonColor(row, kRowButtonGrey); }
  void SetRowButtonGreen(int row) { SetRowButtonColor(row, kRowButtonGreen); }
  void SetRowButtonBlue(int row) { SetRowButtonColor(row, kRowButtonBlue); }
  void SetRowButtonText(int row, const wchar_t* text);
  // Redraws at once the buttons of the rows in view.
  void RedrawRowButtons();
  // Shows, hides, enables and moves every button.
  void RepositionRowButtons();
  void DeleteAllRowButtons();

  // The button of row, or null.
  CButtonExtend* RowButton(int row) const;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  bool OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  // The header's notifications to the list; a column width change moves the buttons.
  LRESULT OnNotify(WPARAM wparam, LPARAM lparam);
  LRESULT OnCustomDraw(const NMHDR* header);

 private:
  // Destroys a button now, or once no click is on the stack.
  void DestroyButton(CButtonExtend* button);
  void Reap();

  int controlId_ = 0x4000;                 // the first button gets 0x4001
  std::map<int, CButtonExtend*> buttons_;  // row -> its button, owned
  std::vector<CButtonExtend*> doomed_;     // taken out, waiting for a click to return
  int clicksInProgress_ = 0;
};
#endif
