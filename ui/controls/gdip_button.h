// The image button: a push button without text whose face is a PNG picture
// of the program's resources, drawn through GDI+ over the piece of the
// parent's background that the button covers, so pictures with transparent
// parts blend into the window. The state images (normal, pressed one pixel
// lower and to the right, hot a little brighter, grey, and the same three
// for an optional second picture) are built once, at the first paint, and
// each draw request copies the current one onto the button.
//
// Use: bind to a push button of a dialog template (its owner-drawn style is
// added then), call LoadMainImage once, let the window system paint. GDI+
// must be started before a picture is loaded. User-interface thread only.
// The parent must be a wnd::Window, which reflects the button's colour and
// draw requests to it.
//
// Every picture is drawn with an explicit destination rectangle in pixels,
// so a PNG that carries its own resolution is not scaled by GDI+.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>

#include "ui/wnd/window.h"

// A GDI+ picture, owned.
class CGdiPlusBitmap {
 public:
  CGdiPlusBitmap() = default;
  virtual ~CGdiPlusBitmap();
  CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
  CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

  void Empty();
  Gdiplus::Bitmap* bitmap() const { return m_pBitmap; }

 protected:
  Gdiplus::Bitmap* m_pBitmap = nullptr;
};

// A picture read from a resource through a stream on global memory. The
// memory stays allocated and locked while the picture lives: GDI+ reads from it.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
 public:
  ~CGdiPlusBitmapResource() override;

  // module null: the program's resources in the user-interface language
  // (ui/wnd/resources.h). False when the resource is missing, empty or not
  // a picture GDI+ reads.
  bool LoadResourceImage(const wchar_t* name, const wchar_t* type, HMODULE module = nullptr);
  bool LoadResourceImage(UINT id, const wchar_t* type, HMODULE module = nullptr) {
    return LoadResourceImage(MAKEINTRESOURCEW(id), type, module);
  }
  void ReleaseImage();

 private:
  HGLOBAL m_hBuffer = nullptr;
};

// A memory device context holding its own bitmap: one state image or the background.
struct GdipStateImage {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;

  bool exists() const { return dc != nullptr; }
  void Release();
};

class CGdipButton : public wnd::Window {
 public:
  CGdipButton() = default;
  ~CGdipButton() override;

  // Loads the main picture from resource id of type (the main window uses "PNG").
  bool LoadMainImage(UINT id, const wchar_t* type);
  // Loads the alternate picture; the button has one from now on, loaded or not.
  bool LoadAltImage(UINT id, const wchar_t* type);
  // 0 main pictures, 1 alternate pictures, 2 grey. Redraws.
  void SetImageKind(int kind);
  // With an alternate picture: each press flips between the two pictures.
  void SetToggleMode(bool toggle);
  // Takes the parent's pixels under the button as its background; only
  // before the first paint does this change what is shown.
  void CaptureBackground(HDC parentDc);
  void AssignTooltip(const wchar_t* text, bool activate);
  void AssignTooltipFromString(UINT id, bool activate);

 protected:
  void PreSubclass() override;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  bool OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  // Builds the state images at the first paint; returns no brush.
  HBRUSH CtlColor(HDC dc);
  virtual void DrawItem(const DRAWITEMSTRUCT* item);
  void OnMouseMove();
  void OnMouseHover();
  void OnMouseLeave();

 private:
  void BuildImages(HDC target, int width, int height);
  void DestroyTooltip();

  BOOL m_bHaveAltImage = FALSE;
  BOOL m_bHaveBitmaps = FALSE;
  BOOL m_bIsDisabled = FALSE;  // grey
  BOOL m_bIsToggle = FALSE;
  BOOL m_bIsHovering = FALSE;
  BOOL m_bIsTracking = FALSE;
  int m_nCurType = 0;  // alternate selected
  // Pressed at the last draw: a toggle flips on the press itself, not on
  // every repaint while the button is held (a hover or an uncovered window
  // repaints it then, and would flip it back).
  BOOL m_bWasPressed = FALSE;
  CGdiPlusBitmapResource* m_pAltImage = nullptr;
  CGdiPlusBitmapResource* m_pStdImage = nullptr;
  std::wstring m_tooltext;
  HWND m_toolTip = nullptr;
  GdipStateImage m_background;
  GdipStateImage m_stdNormal, m_stdPressed, m_stdHot;
  GdipStateImage m_altNormal, m_altPressed, m_altHot;
  GdipStateImage m_grey;
  GdipStateImage* m_current = nullptr;
};
#endif
