#include "ui/controls/picture_ex.h"

#include <atomic>
#include <cstring>

#include "ui/controls/gif_parser.h"
#include "ui/wnd/resources.h"

// What the animation thread uses, shared with the control. The thread keeps
// a reference of its own, so a thread that outlives Stop's wait frees the
// state when it ends instead of finding it freed under it.
struct CPictureEx::Shared {
  Shared() {
    InitializeCriticalSection(&lock);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Shared() {
    for (GifFrame& frame : frames) frame.picture->Release();
    ReleaseSaved();
    if (memDC) {
      SelectObject(memDC, oldBitmap);
      DeleteObject(bitmap);
      DeleteDC(memDC);
    }
    if (stopEvent) CloseHandle(stopEvent);
    DeleteCriticalSection(&lock);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void ReleaseSaved() {
    if (!savedDC) return;
    SelectObject(savedDC, savedOld);
    DeleteObject(savedBitmap);
    DeleteDC(savedDC);
    savedDC = nullptr;
    savedBitmap = nullptr;
    savedOld = nullptr;
  }

  void Fill(const RECT& rect) {
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(memDC, &rect, brush);
    DeleteObject(brush);
  }

  // Guards the off-screen image (and the saved area beside it): the
  // animation thread draws into it, the paint handler copies from it.
  CRITICAL_SECTION lock;
  HDC memDC = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  HDC savedDC = nullptr;  // the pixels under a frame whose disposal is restore-to-previous
  HBITMAP savedBitmap = nullptr;
  HGDIOBJ savedOld = nullptr;
  int width = 0, height = 0;

  std::vector<GifFrame> frames;  // not changed while a thread runs
  HWND window = nullptr;
  std::atomic<COLORREF> background{RGB(255, 255, 255)};
  std::atomic<int> currentFrame{0};
  std::atomic<bool> surfaceReady{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> stopRequested{false};
  HANDLE stopEvent = nullptr;  // manual reset
};

namespace {

const DWORD kStopWaitMs = 5000;

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Locked() { LeaveCriticalSection(cs_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Renders the whole picture into dc at (x, y), width by height, upright
// (read from its HIMETRIC height downwards).
bool RenderPicture(IPicture* picture, HDC dc, int x, int y, int width, int height) {
  OLE_XSIZE_HIMETRIC hmWidth = 0;
  OLE_YSIZE_HIMETRIC hmHeight = 0;
  picture->get_Width(&hmWidth);
  picture->get_Height(&hmHeight);
  return SUCCEEDED(picture->Render(dc, x, y, width, height, 0, hmHeight, hmWidth, -hmHeight, nullptr));
}

// Decodes a picture with the OLE picture loader from a stream over block.
// owns: the stream frees the block when released.
IPicture* DecodePicture(HGLOBAL block, DWORD size, bool owns) {
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(block, owns ? TRUE : FALSE, &stream) != S_OK) {
    if (owns) GlobalFree(block);
    return nullptr;
  }
  IPicture* picture = nullptr;
  if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                            reinterpret_cast<void**>(&picture))))
    picture = nullptr;
  stream->Release();
  return picture;
}

void Dispose(CPictureEx::Shared* s, const GifFrame& f) {
  const RECT rect = {f.left, f.top, f.left + f.width, f.top + f.height};
  if (f.disposal == 2) {
    s->Fill(rect);
  } else if (f.disposal == 3 && s->savedDC) {
    BitBlt(s->memDC, f.left, f.top, f.width, f.height, s->savedDC, 0, 0, SRCCOPY);
    s->ReleaseSaved();
  }
}

void SaveArea(CPictureEx::Shared* s, const GifFrame& f) {
  s->ReleaseSaved();
  s->savedDC = CreateCompatibleDC(s->memDC);
  s->savedBitmap = CreateCompatibleBitmap(s->memDC, f.width, f.height);
  s->savedOld = SelectObject(s->savedDC, s->savedBitmap);
  BitBlt(s->savedDC, 0, 0, f.width, f.height, s->memDC, f.left, f.top, SRCCOPY);
}

// Milliseconds of the performance counter (GetTickCount moves in steps of
// about 16 ms under some systems).
uint64_t NowMs() {
  LARGE_INTEGER count, frequency;
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
    return GetTickCount64();
  return static_cast<uint64_t>(count.QuadPart) / static_cast<uint64_t>(frequency.QuadPart) * 1000u +
         static_cast<uint64_t>(count.QuadPart) % static_cast<uint64_t>(frequency.QuadPart) * 1000u /
             static_cast<uint64_t>(frequency.QuadPart);
}

DWORD WINAPI AnimationThread(void* param) {
  std::unique_ptr<std::shared_ptr<CPictureEx::Shared>> owner(
      static_cast<std::shared_ptr<CPictureEx::Shared>*>(param));
  CPictureEx::Shared* s = owner->get();
  s->playing = true;
  {
    Locked locked(&s->lock);
    Dispose(s, s->frames[s->currentFrame]);
  }
  while (!s->stopRequested) {
    const GifFrame& f = s->frames[s->currentFrame];
    // The delay runs from the frame's start: the time its rendering took
    // (a large frame on a busy machine) is taken off the wait, so that the
    // animation keeps its pace.
    const uint64_t started = NowMs();
    bool drawn;
    {
      Locked locked(&s->lock);
      if (f.disposal == 3) SaveArea(s, f);
      drawn = RenderPicture(f.picture, s->memDC, f.left, f.top, f.width, f.height);
    }
    if (drawn) InvalidateRect(s->window, nullptr, FALSE);
    if (s->stopRequested) break;
    const uint32_t wait = GifFrameWaitMs(f.delay);
    const uint64_t spent = NowMs() - started;
    WaitForSingleObject(s->stopEvent, spent < wait ? static_cast<DWORD>(wait - spent) : 0);
    if (s->stopRequested) break;
    Locked locked(&s->lock);
    Dispose(s, f);
    int next = s->currentFrame + 1;
    if (next >= static_cast<int>(s->frames.size())) {
      next = 0;
      s->Fill({0, 0, s->width, s->height});
    }
    s->currentFrame = next;
  }
  s->playing = false;
  return 0;
}

}  // namespace

CPictureEx::CPictureEx() : m_shared(std::make_shared<Shared>()) {}

CPictureEx::~CPictureEx() {
  UnLoad();
}

bool CPictureEx::LoadFromResource(const wchar_t* name, const wchar_t* type) {
  HRSRC resource = wnd::ResFind(type, name);
  if (!resource) return false;
  DWORD size = 0;
  const void* bytes = wnd::ResData(resource, &size);
  if (!bytes || size == 0) return false;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return false;
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(copy, bytes, size);
  GlobalUnlock(block);
  const bool loaded = LoadFromMemory(block, size);
  GlobalFree(block);
  return loaded;
}

bool CPictureEx::LoadFromFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length = {};
  bool loaded = false;
  if (GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart < 0x7FFFFFFF) {
    const DWORD size = static_cast<DWORD>(length.QuadPart);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* data = block ? GlobalLock(block) : nullptr;
    if (data) {
      DWORD read = 0;
      const bool ok = ReadFile(file, data, size, &read, nullptr) && read == size;
      GlobalUnlock(block);
      if (ok) loaded = LoadFromMemory(block, size);
    }
    if (block) GlobalFree(block);
  }
  CloseHandle(file);
  return loaded;
}

bool CPictureEx::LoadFromMemory(HGLOBAL block, DWORD size) {
  UnLoad();
  const BYTE* data = static_cast<const BYTE*>(GlobalLock(block));
  if (!data) return false;
  m_nDataSize = size;
  if (GifIsGif(data, size)) {
    m_bIsGIF = TRUE;
    const bool ok = LoadGif(data, block);
    GlobalUnlock(block);
    if (!ok) return false;
  } else {
    GlobalUnlock(block);
    m_pPicture = DecodePicture(block, size, false);
    if (!m_pPicture) return false;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    m_pPicture->get_Width(&hmWidth);
    m_pPicture->get_Height(&hmHeight);
    HDC dc = GetDC(hwnd());
    m_PictureSize.cx = MulDiv(hmWidth, GetDeviceCaps(dc, LOGPIXELSX), 2540);
    m_PictureSize.cy = MulDiv(hmHeight, GetDeviceCaps(dc, LOGPIXELSY), 2540);
    ReleaseDC(hwnd(), dc);
  }
  return PrepareDC(m_PictureSize.cx, m_PictureSize.cy);
}

// A GIF: one frame decoded whole as a still picture, two or more split into
// frames. data is the locked block.
bool CPictureEx::LoadGif(const BYTE* data, HGLOBAL block) {
  GifHeader header;
  if (!GifReadHeader(data, m_nDataSize, &header)) return false;
  m_PictureSize = {header.width, header.height};
  m_nGlobalCTSize = header.globalTableSize;
  const int count = GifCountFrames(data, m_nDataSize, header);
  if (count == 0) return false;
  if (count == 1) {
    m_pPicture = DecodePicture(block, m_nDataSize, false);
    return m_pPicture != nullptr;
  }
  size_t offset = header.blocksOffset;
  GifFrameInfo info;
  while (GifNextFrame(data, m_nDataSize, &offset, &info)) {
    const size_t fileSize = GifFrameFileSize(header, info);
    HGLOBAL file = GlobalAlloc(GMEM_MOVEABLE, fileSize);
    if (!file) break;
    BYTE* bytes = static_cast<BYTE*>(GlobalLock(file));
    if (!bytes) {
      GlobalFree(file);
      break;
    }
    GifWriteFrameFile(data, header, info, bytes);
    GlobalUnlock(file);
    // The stream owns the frame file from here and frees it when released.
    IPicture* picture = DecodePicture(file, static_cast<DWORD>(fileSize), true);
    if (!picture) continue;  // a frame that cannot be decoded is dropped
    m_shared->frames.push_back(
        {picture, info.width, info.height, info.left, info.top, info.delay, info.disposal});
  }
  return !m_shared->frames.empty();
}

bool CPictureEx::PrepareDC(int width, int height) {
  Shared& s = *m_shared;
  SetWindowPos(hwnd(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  HDC screen = GetDC(hwnd());
  s.memDC = CreateCompatibleDC(screen);
  s.bitmap = s.memDC ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  ReleaseDC(hwnd(), screen);
  if (!s.bitmap) {
    if (s.memDC) DeleteDC(s.memDC);
    s.memDC = nullptr;
    return false;
  }
  s.oldBitmap = SelectObject(s.memDC, s.bitmap);
  s.width = width;
  s.height = height;
  s.window = hwnd();
  s.background = GetSysColor(COLOR_BTNFACE);
  const RECT all = {0, 0, width, height};
  FillRect(s.memDC, &all, GetSysColorBrush(COLOR_BTNFACE));
  s.surfaceReady = true;
  // What the control showed before is not its picture's: until Draw, it
  // shows the empty image.
  InvalidateRect(hwnd(), nullptr, FALSE);
  return true;
}

bool CPictureEx::Draw() {
  Shared& s = *m_shared;
  if (!s.surfaceReady) return false;
  if (IsAnimated()) {
    // One thread a control: a second Draw while it runs starts nothing.
    if (m_hThread) return false;
    auto* reference = new std::shared_ptr<Shared>(m_shared);
    m_hThread = CreateThread(nullptr, 0, &AnimationThread, reference, CREATE_SUSPENDED, nullptr);
    if (!m_hThread) {
      delete reference;
      return false;
    }
    ResumeThread(m_hThread);
    return false;
  }
  if (!m_pPicture) return false;
  bool drawn;
  {
    Locked locked(&s.lock);
    drawn = RenderPicture(m_pPicture, s.memDC, 0, 0, m_PictureSize.cx, m_PictureSize.cy);
  }
  if (drawn) InvalidateRect(hwnd(), nullptr, FALSE);
  return drawn;
}

void CPictureEx::Stop() {
  Shared& s = *m_shared;
  s.playing = false;
  s.stopRequested = true;
  SetEvent(s.stopEvent);
  if (m_hThread) {
    const bool ended = WaitForSingleObject(m_hThread, kStopWaitMs) == WAIT_OBJECT_0;
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    if (!ended) {
      // Still running: it keeps its state (told to stop) and frees it when
      // it ends. The control lets go of it and starts again empty.
      ForgetPicture();
      return;
    }
  }
  ResetEvent(s.stopEvent);
  s.stopRequested = false;
}

void CPictureEx::UnLoad() {
  Stop();
  // No thread uses the state any more: the frames and images go with it.
  ForgetPicture();
}

void CPictureEx::ForgetPicture() {
  if (m_pPicture) m_pPicture->Release();
  m_pPicture = nullptr;
  m_shared = std::make_shared<Shared>();
  m_SrcRect = {0, 0, 0, 0};
  m_PictureSize = {0, 0};
  m_nDataSize = 0;
  m_nGlobalCTSize = 0;
  m_bIsGIF = FALSE;
}

void CPictureEx::SetBackgroundColor(COLORREF color) {
  Shared& s = *m_shared;
  if (!s.surfaceReady) return;
  Locked locked(&s.lock);
  s.background = color;
  s.Fill({0, 0, s.width, s.height});
}

COLORREF CPictureEx::GetBackgroundColor() const {
  return m_shared->background;
}

CRITICAL_SECTION* CPictureEx::SurfaceLock() const {
  return &m_shared->lock;
}

BOOL CPictureEx::IsAnimated() const {
  return m_bIsGIF && m_shared->frames.size() > 1;
}

BOOL CPictureEx::IsAnimating() const {
  return m_shared->playing;
}

int CPictureEx::CountFrames() const {
  return IsAnimated() ? static_cast<int>(m_shared->frames.size()) : 0;
}

LRESULT CPictureEx::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      break;
  }
  return wnd::Window::WndProc(msg, wparam, lparam);
}

void CPictureEx::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd(), &paint);
  Shared& s = *m_shared;
  if (s.surfaceReady) {
    Locked locked(&s.lock);
    if (m_SrcRect.right - m_SrcRect.left > 0) {
      BitBlt(dc, 0, 0, m_SrcRect.right - m_SrcRect.left, m_SrcRect.bottom - m_SrcRect.top, s.memDC,
             m_SrcRect.left, m_SrcRect.top, SRCCOPY);
    } else {
      BitBlt(dc, 0, 0, s.width, s.height, s.memDC, 0, 0, SRCCOPY);
    }
  }
  EndPaint(hwnd(), &paint);
}

void CPictureEx::OnDestroy() {
  Stop();
}
