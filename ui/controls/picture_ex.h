// The picture control: a static control that shows a picture from a
// resource, a file or memory. A GIF with two or more frames is split into
// its frames (ui/controls/gif_parser.h), each rebuilt as a small GIF file of
// its own and decoded once by the system's OLE picture loader; an animation
// thread then renders them one after another, with each frame's delay and
// disposal, into an off-screen image and invalidates the control, whose
// paint handler copies that image to the screen. Any other picture (a
// one-frame GIF, a bitmap, a JPEG) is decoded whole and rendered once.
//
// Use: bind to a static control of a dialog template, LoadFromResource,
// then Draw once; show and hide the control as needed (an animation keeps
// running while hidden). User-interface thread only, but for the animation
// thread, which is the control's own.
//
// The off-screen image and the frames live in a state shared with the
// animation thread: the off-screen image is drawn and copied under a lock,
// and a thread that does not end within Stop's 5 seconds keeps the state it
// uses alive until it ends (the control then starts again empty), so
// nothing a live thread may touch is ever freed.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <memory>
#include <vector>

#include "ui/wnd/window.h"

// One frame of an animation.
struct GifFrame {
  IPicture* picture;  // decoded from the frame's own GIF file, owned
  int width, height, left, top;
  int delay;     // hundredths of a second; -1 without a graphic control extension
  int disposal;  // 0 without a graphic control extension
};

class CPictureEx : public wnd::Window {
 public:
  CPictureEx();
  ~CPictureEx() override;

  // From the program's resources (ui/wnd/resources.h); type e.g. "GIF".
  bool LoadFromResource(const wchar_t* name, const wchar_t* type);
  bool LoadFromResource(UINT id, const wchar_t* type) { return LoadFromResource(MAKEINTRESOURCEW(id), type); }
  bool LoadFromFile(const wchar_t* path);
  // block: a global memory block of size bytes, which stays the caller's.
  // True when the picture is ready to draw; the control takes its size.
  bool LoadFromMemory(HGLOBAL block, DWORD size);
  // Starts the animation thread (returns false), or renders a still
  // picture (returns true when it did).
  bool Draw();
  // Ends the animation thread, waiting up to 5 seconds; returns at once
  // without one.
  void Stop();
  void UnLoad();

  // Only once the off-screen image exists: stores the colour and fills the
  // image with it.
  void SetBackgroundColor(COLORREF color);
  COLORREF GetBackgroundColor() const;
  SIZE GetImageSize() const { return {m_PictureSize.cx, m_PictureSize.cy}; }
  BOOL IsGif() const { return m_bIsGIF; }
  BOOL IsAnimated() const;
  BOOL IsAnimating() const;
  int CountFrames() const;
  void SetSourceRect(const RECT& rect) { m_SrcRect = rect; }
  RECT GetSourceRect() const { return m_SrcRect; }

  // For tests: the animation thread's handle (or null), and the lock of the
  // off-screen image, whose holder stalls the thread at its next frame.
  HANDLE AnimationThreadHandle() const { return m_hThread; }
  CRITICAL_SECTION* SurfaceLock() const;

  struct Shared;  // what the animation thread shares with the control

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnPaint();
  void OnDestroy();

 private:
  // Lets go of the picture and its shared state (frames, images) and starts
  // again empty; a thread still running keeps the old state alive.
  void ForgetPicture();
  bool LoadGif(const BYTE* data, HGLOBAL block);
  bool PrepareDC(int width, int height);

  RECT m_SrcRect = {0, 0, 0, 0};
  SIZE m_PictureSize = {0, 0};
  DWORD m_nDataSize = 0;
  DWORD m_nGlobalCTSize = 0;
  BOOL m_bIsGIF = FALSE;
  HANDLE m_hThread = nullptr;
  IPicture* m_pPicture = nullptr;  // the still picture
  std::shared_ptr<Shared> m_shared;
};
#endif
