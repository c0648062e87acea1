// The per-frame logic of the DXGI desktop-duplication back-end, kept apart
// from COM so that scripted duplications drive it in tests: acquiring a frame,
// growing the metadata buffer, turning the frame's move and dirty rectangles
// into one bounding rectangle clipped to the frame texture, and copying the
// mapped staging texture into the image by its row pitch.
//
// capture_dxgi_win.cpp implements DXGIDuplicationOps over the real
// duplication, device context and textures.
#pragma once

#include <cstddef>
#include <cstdint>

// The layout of the system's RECT (16 bytes).
struct CaptureRect {
  int32_t left, top, right, bottom;
};

enum {
  DXGI_DIRTY_RECT_BYTES = 16,  // one RECT
  DXGI_MOVE_RECT_BYTES = 24,   // source POINT, then the destination RECT
};

// The results the frame logic tells apart.
constexpr int32_t kDxgiWaitTimeout = static_cast<int32_t>(0x887A0027);  // DXGI_ERROR_WAIT_TIMEOUT
constexpr int32_t kDxgiAccessLost = static_cast<int32_t>(0x887A0026);   // DXGI_ERROR_ACCESS_LOST

bool CaptureRectIsEmpty(const CaptureRect& r);
// UnionRect: the bounding box; an empty rectangle gives the other one, two
// empty ones give all zeros.
CaptureRect CaptureRectUnion(const CaptureRect& a, const CaptureRect& b);
// The part of r inside (0, 0, width, height); all zeros when none.
CaptureRect CaptureRectClip(const CaptureRect& r, int width, int height);

// Grows *bounds by each whole rectangle of a metadata block, clipped to
// width x height: dirty rectangles, and the destinations of move rectangles
// (the moved pixels changed there too).
void AddDirtyRects(CaptureRect* bounds, const uint8_t* data, uint32_t bytes, int width, int height);
void AddMoveDestinations(CaptureRect* bounds, const uint8_t* data, uint32_t bytes, int width, int height);

// Copies height rows of width x 4 bytes from a mapping whose rows are pitch
// bytes apart into a packed image. False (nothing copied) when the pitch is
// shorter than a row.
bool CopyRowsByPitch(uint8_t* image, const uint8_t* mapped, uint32_t pitch, int width, int height);

// The duplication as the frame logic sees it. Results are HRESULTs.
class DXGIDuplicationOps {
 public:
  virtual ~DXGIDuplicationOps() = default;
  // AcquireNextFrame; on success the frame's total metadata size, and the
  // desktop image is held until ReleaseDesktopImage.
  virtual int32_t AcquireNextFrame(uint32_t timeout_ms, uint32_t* metadata_size) = 0;
  virtual int32_t GetFrameMoveRects(uint32_t size, void* buffer, uint32_t* used) = 0;
  virtual int32_t GetFrameDirtyRects(uint32_t size, void* buffer, uint32_t* used) = 0;
  // The desktop image as a texture (a failed query is the result), its
  // region copied into the frame texture at the same place.
  virtual int32_t CopyDesktopRegion(const CaptureRect& region) = 0;
  virtual void ReleaseDesktopImage() = 0;
  virtual int32_t ReleaseFrame() = 0;
  virtual void CopyFrameToStaging() = 0;
  virtual int32_t MapStaging(const uint8_t** data, uint32_t* row_pitch) = 0;
  virtual void UnmapStaging() = 0;
};

// The frame side of the back-end's record.
struct DXGIFrameSource {
  DXGIDuplicationOps* duplication = nullptr;
  int width = 0;  // capture size = frame and staging texture size
  int height = 0;
  uint32_t metadata_size = 0;   // of the frame last acquired
  uint8_t* metadata = nullptr;  // move rectangles, then dirty rectangles; only grows
  uint32_t metadata_capacity = 0;
};

// 1 when a new frame was acquired and its changes taken over, 0 after a
// time-out, -1 when acquiring failed, -2 when its rectangles could not be
// read, -3 when its image could not be taken as a texture, -5 when it could
// not be released. An acquired frame is always released again.
int ScreenCaptureDXGIAcquireFrame(DXGIFrameSource* source, uint32_t timeout_ms);

// 1 with *rect grown by the frame's rectangles, 0 when the frame carries no
// metadata, -1 for a NULL source, -4 when the buffer cannot grow, -5 / -6
// when the move / dirty rectangles cannot be read.
int ScreenCaptureDXGIGetUpdateRect(DXGIFrameSource* source, CaptureRect* rect);

// One image into image (width x height x 4): acquire, refresh the staging
// texture when a new frame came, map it and copy it row by row. 0 on
// success, the acquire's negative result, or -6 when the staging texture
// cannot be mapped or read.
int ScreenCaptureDXGIFrameToImage(DXGIFrameSource* source, uint32_t timeout_ms, uint8_t* image);

// Frees the metadata buffer.
void DXGIFrameSourceFree(DXGIFrameSource* source);

// An output of the adapter as the choice sees it.
struct DXGIOutputInfo {
  bool attached;            // attached to the desktop
  CaptureRect coordinates;  // its desktop rectangle
};

// The first output attached to the desktop whose rectangle starts at (0, 0)
// with the capture's size, or -1: any other output would not be the image the
// capture's size was taken from.
int DXGIChooseOutput(const DXGIOutputInfo* outputs, int count, int width, int height);
