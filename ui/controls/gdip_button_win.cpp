/*
 * Loads PNG resources into GDI+ bitmaps kept over locked global memory. At the first colour
 * request it builds every state image at once: the parent's pixels under the button are laid on an
 * off-screen surface, the picture is drawn over them plain, shifted, brightened or greyed, and
 * each result is copied into its own memory context. Each draw request then only picks one image
 * from the press, hover, toggle and grey state and copies it onto the button. Mouse tracking
 * drives the hover state and the tooltip.
 */
#include "ui/controls/gdip_button.h"

#include <commctrl.h>

#include <cstring>

#include "ui/wnd/resources.h"

namespace {

// Hot: every colour channel times 1.05 plus 0.05 of full scale. Grey: 0.3
// red + 0.59 green + 0.11 blue into all three. Alpha stays in both.
Gdiplus::ColorMatrix kHotMatrix = {{{1.05f, 0, 0, 0, 0},
                                    {0, 1.05f, 0, 0, 0},
                                    {0, 0, 1.05f, 0, 0},
                                    {0, 0, 0, 1, 0},
                                    {0.05f, 0.05f, 0.05f, 0, 1}}};
// Rows multiply a row vector, so the fifth row adds a constant: in the hot matrix above, red 200
// brightens to about 223, and here red 200, green 100, blue 50 grey to about 125.
Gdiplus::ColorMatrix kGreyMatrix = {{{0.3f, 0.3f, 0.3f, 0, 0},
                                     {0.59f, 0.59f, 0.59f, 0, 0},
                                     {0.11f, 0.11f, 0.11f, 0, 0},
                                     {0, 0, 0, 1, 0},
                                     {0, 0, 0, 0, 1}}};

const UINT kToolId = 1;
// Hover is reported almost as soon as the pointer rests on the button.
const UINT kHoverMilliseconds = 1;
const int kTooltipDelay = 2000;

// The off-screen surface the state images are prepared on. When it goes,
// its content is copied onto the target (unless the target is a printer's,
// which is drawn on directly).
class CMemDCE {
 public:
  CMemDCE(HDC target, const RECT& rect) : target_(target), rect_(rect) {
    separate_ = GetDeviceCaps(target, TECHNOLOGY) != DT_RASPRINTER;
    if (!separate_) {
      dc_ = target;
      return;
    }
    dc_ = CreateCompatibleDC(target);
    bitmap_ = CreateCompatibleBitmap(target, Width(), Height());
    previous_ = SelectObject(dc_, bitmap_);
  }
  // In BuildImages this runs at its end, so whatever was last prepared on the surface is copied
  // onto target at rect.
  ~CMemDCE() {
    if (!separate_) return;
    BitBlt(target_, rect_.left, rect_.top, Width(), Height(), dc_, 0, 0, SRCCOPY);
    // The original bitmap goes back in before the own one is deleted, since a selected bitmap
    // cannot be deleted.
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  CMemDCE(const CMemDCE&) = delete;
  CMemDCE& operator=(const CMemDCE&) = delete;

  HDC dc() const { return dc_; }

 private:
  int Width() const { return rect_.right - rect_.left; }
  int Height() const { return rect_.bottom - rect_.top; }

  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  HDC target_;
  RECT rect_;
  bool separate_ = true;
  HDC dc_ = nullptr;
};

// A new memory context compatible with target holding a copy of width x
// height pixels of source.
void CopyInto(GdipStateImage* image, HDC target, HDC source, int x, int y, int width, int height) {
  image->dc = CreateCompatibleDC(target);
  image->bitmap = CreateCompatibleBitmap(target, width, height);
  image->previous = SelectObject(image->dc, image->bitmap);
  // The image owns dc and bitmap until Release; the source pixels from (x, y) land at its origin.
  BitBlt(image->dc, 0, 0, width, height, source, x, y, SRCCOPY);
}

// One state image: the background, the picture at (x, y) at its own size in
// pixels (through matrix when there is one), copied off the surface.
void BuildState(GdipStateImage* image, HDC surface, HDC target, const GdipStateImage& background, int width,
                int height, Gdiplus::Bitmap* picture, int x, int y, Gdiplus::ColorMatrix* matrix) {
  if (image->exists()) return;
  // The surface is reset to the background first, so each state starts clear of the previous
  // picture.
  BitBlt(surface, 0, 0, width, height, background.dc, 0, 0, SRCCOPY);
  {
    Gdiplus::Graphics graphics(surface);
    Gdiplus::ImageAttributes attributes;
    if (matrix)
      attributes.SetColorMatrix(matrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeBitmap);
    const INT w = static_cast<INT>(picture->GetWidth()), h = static_cast<INT>(picture->GetHeight());
    // Only width x height is copied afterwards, so a picture larger than the button is cut at its
    // right and bottom.
    graphics.DrawImage(picture, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel,
                       matrix ? &attributes : nullptr);
  }
  CopyInto(image, target, surface, 0, 0, width, height);
}

}  // namespace

// ---- pictures ----

CGdiPlusBitmap::~CGdiPlusBitmap() {
  Empty();
}

void CGdiPlusBitmap::Empty() {
  delete m_pBitmap;
  m_pBitmap = nullptr;
}

CGdiPlusBitmapResource::~CGdiPlusBitmapResource() {
  ReleaseImage();
}

void CGdiPlusBitmapResource::ReleaseImage() {
  Empty();
  if (m_hBuffer) {
    GlobalUnlock(m_hBuffer);
    GlobalFree(m_hBuffer);
    m_hBuffer = nullptr;
  }
}

bool CGdiPlusBitmapResource::LoadResourceImage(const wchar_t* name, const wchar_t* type, HMODULE module) {
  // Frees any earlier picture and buffer, so loading again does not leak.
  ReleaseImage();
  const void* bytes = nullptr;
  DWORD size = 0;
  // A given module is read with the system's resource calls; null uses the program's resource
  // helpers.
  if (module) {
    HRSRC resource = FindResourceW(module, name, type);
    if (!resource) return false;
    size = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    bytes = loaded ? LockResource(loaded) : nullptr;
  } else {
    HRSRC resource = wnd::ResFind(type, name);
    if (!resource) return false;
    bytes = wnd::ResData(resource, &size);
  }
  if (!bytes || size == 0) return false;

  // The bytes are copied into movable global memory because the stream must be made on such a
  // block.
  m_hBuffer = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!m_hBuffer) return false;
  void* buffer = GlobalLock(m_hBuffer);
  if (buffer) {
    std::memcpy(buffer, bytes, size);
    IStream* stream = nullptr;
    // The stream does not own the block: the picture reads from it for as long as it lives.
    if (CreateStreamOnHGlobal(m_hBuffer, FALSE, &stream) == S_OK) {
      m_pBitmap = Gdiplus::Bitmap::FromStream(stream, FALSE);
      stream->Release();
      // On success the lock is kept, so this return skips the unlock below.
      if (m_pBitmap && m_pBitmap->GetLastStatus() == Gdiplus::Ok) return true;
      // A picture GDI+ made but cannot read is deleted before its memory is freed.
      Empty();
    }
    GlobalUnlock(m_hBuffer);
  }
  GlobalFree(m_hBuffer);
  m_hBuffer = nullptr;
  return false;
}

void GdipStateImage::Release() {
  if (!dc) return;
  // The original object goes back before the bitmap is deleted; dc null marks the image released,
  // so a second call does nothing.
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  dc = nullptr;
  bitmap = nullptr;
  previous = nullptr;
}

// ---- the button ----

CGdipButton::~CGdipButton() {
  DestroyTooltip();
  delete m_pAltImage;
  delete m_pStdImage;
  for (GdipStateImage* image : {&m_background, &m_stdNormal, &m_stdPressed, &m_stdHot, &m_altNormal,
                                &m_altPressed, &m_altHot, &m_grey})
    image->Release();
}

bool CGdipButton::LoadMainImage(UINT id, const wchar_t* type) {
  // A new resource object is kept even when its load fails; CtlColor then finds no bitmap and
  // builds nothing.
  delete m_pStdImage;
  m_pStdImage = new CGdiPlusBitmapResource;
  return m_pStdImage->LoadResourceImage(id, type);
}

bool CGdipButton::LoadAltImage(UINT id, const wchar_t* type) {
  m_bHaveAltImage = TRUE;
  delete m_pAltImage;
  m_pAltImage = new CGdiPlusBitmapResource;
  return m_pAltImage->LoadResourceImage(id, type);
}

void CGdipButton::SetImageKind(int kind) {
  m_nCurType = kind;
  m_bIsDisabled = kind == 2;
  if (hwnd()) InvalidateRect(hwnd(), nullptr, TRUE);
}

void CGdipButton::SetToggleMode(bool toggle) {
  if (!m_bHaveAltImage) return;
  m_bIsToggle = toggle;
  m_current = toggle ? &m_altNormal : &m_stdNormal;
}

void CGdipButton::CaptureBackground(HDC parentDc) {
  RECT client, window;
  GetClientRect(hwnd(), &client);
  GetWindowRect(hwnd(), &window);
  // Converts the window rectangle from screen to parent-client coordinates: a button at screen
  // (500, 300) in a parent whose client starts at (400, 250) reads from (100, 50).
  MapWindowPoints(nullptr, GetParent(hwnd()), reinterpret_cast<POINT*>(&window), 2);
  m_background.Release();
  CopyInto(&m_background, parentDc, parentDc, window.left, window.top, client.right, client.bottom);
}

void CGdipButton::PreSubclass() {
  // Any push button of a template becomes an image button when bound.
  SetWindowLongW(hwnd(), GWL_STYLE, GetWindowLongW(hwnd(), GWL_STYLE) | BS_OWNERDRAW);
  // SWP_FRAMECHANGED makes the window take the new style; as owner-drawn, its paints come as
  // WM_DRAWITEM to the parent, which reflects them here.
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

LRESULT CGdipButton::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // What the class library's pre-translation step does for this button,
  // here in its own procedure: mouse messages go on to its tooltip.
  if (m_toolTip && IsWindow(m_toolTip) && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    MSG relayed = {hwnd(), msg, wparam, lparam, static_cast<DWORD>(GetMessageTime()), {}};
    GetCursorPos(&relayed.pt);
    SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
  }
  switch (msg) {
    case WM_LBUTTONDBLCLK:
      // A quick second press counts as a press.
      return DefaultProc(WM_LBUTTONDOWN, wparam, lparam);
    case WM_ERASEBKGND:
      // Nothing is erased: DrawItem covers the whole client area, so an erase would only flicker.
      return TRUE;
    case WM_MOUSEMOVE:
      OnMouseMove();
      // break, not return, so the default handling of the move still runs.
      break;
    case WM_MOUSEHOVER:
      OnMouseHover();
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return 0;
  }
  return wnd::Window::WndProc(msg, wparam, lparam);
}

bool CGdipButton::OnReflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORSTATIC) {
    // The colour request arrives before painting with the button's own context, and that is where
    // the images are built.
    CtlColor(reinterpret_cast<HDC>(wparam));
    return false;  // no brush: the parent's own colour handling still runs
  }
  if (msg == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    *result = TRUE;
    return true;
  }
  return false;
}

HBRUSH CGdipButton::CtlColor(HDC dc) {
  // Nothing is built when the images exist or the main picture failed to load; DrawItem then finds
  // m_current null and draws nothing.
  if (m_bHaveBitmaps || !m_pStdImage || !m_pStdImage->bitmap()) return nullptr;
  RECT client;
  GetClientRect(hwnd(), &client);
  BuildImages(dc, client.right, client.bottom);
  return nullptr;
}

void CGdipButton::BuildImages(HDC target, int width, int height) {
  const RECT rect = {0, 0, width, height};
  CMemDCE surface(target, rect);
  // The parent's pixels are taken at the first build unless CaptureBackground was called before.
  if (!m_background.exists()) {
    HWND parent = GetParent(hwnd());
    HDC parentDc = GetDC(parent);
    CaptureBackground(parentDc);
    ReleaseDC(parent, parentDc);
  }
  HDC s = surface.dc();
  if (!m_stdNormal.exists()) {
    Gdiplus::Bitmap* picture = m_pStdImage->bitmap();
    BuildState(&m_stdNormal, s, target, m_background, width, height, picture, 0, 0, nullptr);
    BuildState(&m_stdPressed, s, target, m_background, width, height, picture, 1, 1, nullptr);
    BuildState(&m_stdHot, s, target, m_background, width, height, picture, 0, 0, &kHotMatrix);
    // Grey is made from the main picture only, whichever set is active.
    BuildState(&m_grey, s, target, m_background, width, height, picture, 0, 0, &kGreyMatrix);
  }
  if (!m_altNormal.exists() && m_pAltImage && m_pAltImage->bitmap()) {
    Gdiplus::Bitmap* picture = m_pAltImage->bitmap();
    BuildState(&m_altNormal, s, target, m_background, width, height, picture, 0, 0, nullptr);
    BuildState(&m_altPressed, s, target, m_background, width, height, picture, 1, 1, nullptr);
    BuildState(&m_altHot, s, target, m_background, width, height, picture, 0, 0, &kHotMatrix);
  }
  if (!m_current) m_current = &m_stdNormal;
  m_bHaveBitmaps = TRUE;
}

void CGdipButton::DrawItem(const DRAWITEMSTRUCT* item) {
  if (m_bIsDisabled) {
    m_current = &m_grey;
    m_bWasPressed = FALSE;
  } else {
    const bool pressed = (item->itemState & ODS_SELECTED) != 0;
    // Flips only on the press itself: pressed true after false switches 0 to 1; repaints while
    // held see both true and keep it; release shows the new set's normal or hot image.
    if (m_bIsToggle && pressed && !m_bWasPressed) m_nCurType = !m_nCurType;
    m_bWasPressed = pressed;
    if (pressed) {
      m_current = m_nCurType ? &m_altPressed : &m_stdPressed;
    } else if (m_bIsHovering) {
      m_current = m_nCurType ? &m_altHot : &m_stdHot;
    } else {
      m_current = m_nCurType ? &m_altNormal : &m_stdNormal;
    }
  }
  // An image that was never built, such as the alternate set without its picture, draws nothing.
  if (!m_current || !m_current->exists()) return;
  RECT client;
  GetClientRect(hwnd(), &client);
  BitBlt(item->hDC, 0, 0, client.right, client.bottom, m_current->dc, 0, 0, SRCCOPY);
}

void CGdipButton::OnMouseMove() {
  // Tracking is requested once per entry; leave clears the flag, so hover fires once per visit.
  if (m_bIsTracking) return;
  TRACKMOUSEEVENT track = {};
  track.cbSize = sizeof track;
  track.dwFlags = TME_LEAVE | TME_HOVER;
  track.hwndTrack = hwnd();
  track.dwHoverTime = kHoverMilliseconds;
  m_bIsTracking = TrackMouseEvent(&track);
}

void CGdipButton::OnMouseHover() {
  m_bIsHovering = TRUE;
  InvalidateRect(hwnd(), nullptr, TRUE);
  // The tooltip is rebuilt at each hover from the stored text; with no text AssignTooltip does
  // nothing.
  DestroyTooltip();
  AssignTooltip(m_tooltext.c_str(), true);
  if (m_toolTip && IsWindow(m_toolTip)) SendMessageW(m_toolTip, TTM_UPDATE, 0, 0);
}

void CGdipButton::OnMouseLeave() {
  m_bIsTracking = FALSE;
  m_bIsHovering = FALSE;
  InvalidateRect(hwnd(), nullptr, TRUE);
}

void CGdipButton::AssignTooltip(const wchar_t* text, bool activate) {
  if (!text || !*text) return;
  if (!m_toolTip) {
    m_toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!m_toolTip) return;
    SendMessageW(m_toolTip, TTM_ACTIVATE, TRUE, 0);
  }
  m_tooltext = text;
  TTTOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = hwnd();
  tool.uId = kToolId;
  tool.lpszText = const_cast<wchar_t*>(m_tooltext.c_str());
  GetClientRect(hwnd(), &tool.rect);
  // The tool is added once; later calls only change its text.
  if (SendMessageW(m_toolTip, TTM_GETTOOLCOUNT, 0, 0) == 0)
    SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(m_toolTip, TTM_SETDELAYTIME, TTDT_AUTOMATIC, MAKELONG(kTooltipDelay, 0));
  SendMessageW(m_toolTip, TTM_ACTIVATE, activate ? TRUE : FALSE, 0);
}

void CGdipButton::AssignTooltipFromString(UINT id, bool activate) {
  const std::wstring text = wnd::ResString(id);
  if (!text.empty()) m_tooltext = text;
  if (!m_tooltext.empty()) AssignTooltip(m_tooltext.c_str(), activate);
}

void CGdipButton::DestroyTooltip() {
  if (m_toolTip && IsWindow(m_toolTip)) DestroyWindow(m_toolTip);
  m_toolTip = nullptr;
}
