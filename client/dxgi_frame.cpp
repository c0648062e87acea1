/*
 * Drives one duplication frame at a time through DXGIDuplicationOps. ScreenCaptureDXGIFrameToImage
 * calls AcquireFrame, which reads the frame's move and dirty rectangles into the source's reusable
 * metadata buffer, folds them into one clipped bounding rectangle and copies only that region
 * before releasing the frame. FrameToImage then maps the staging texture and packs its rows into
 * the caller's image. The rectangle helpers count a rectangle with no width or height as empty.
 */
#include "client/dxgi_frame.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"

bool CaptureRectIsEmpty(const CaptureRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

CaptureRect CaptureRectUnion(const CaptureRect& a, const CaptureRect& b) {
  const bool a_empty = CaptureRectIsEmpty(a), b_empty = CaptureRectIsEmpty(b);
  if (a_empty && b_empty) return CaptureRect{0, 0, 0, 0};
  if (a_empty) return b;
  if (b_empty) return a;
  // Example: {0, 0, 10, 10} and {5, 5, 20, 8} give {0, 0, 20, 10}.
  return CaptureRect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                     a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

CaptureRect CaptureRectClip(const CaptureRect& r, int width, int height) {
  // Example at 1920 x 1080: {-5, 10, 2000, 50} becomes {0, 10, 1920, 50}. {2000, 0, 2100, 10}
  // becomes {2000, 0, 1920, 10}, which is empty and turns into zeros.
  CaptureRect c{r.left < 0 ? 0 : r.left, r.top < 0 ? 0 : r.top, r.right > width ? width : r.right,
                r.bottom > height ? height : r.bottom};
  if (CaptureRectIsEmpty(c)) return CaptureRect{0, 0, 0, 0};
  return c;
}

namespace {

// Rectangles are read with memcpy: the block is a byte buffer from outside.
void AddRects(CaptureRect* bounds, const uint8_t* data, uint32_t bytes, uint32_t stride, uint32_t rect_offset,
              int width, int height) {
  // Only whole records are read. Testing bytes >= stride first keeps the unsigned bytes - stride
  // from wrapping, and a trailing partial record is skipped; e.g. 40 bytes at stride 16 read
  // offsets 0 and 16 only.
  for (uint32_t at = 0; bytes >= stride && at <= bytes - stride; at += stride) {
    CaptureRect r;
    std::memcpy(&r, data + at + rect_offset, sizeof r);
    *bounds = CaptureRectUnion(*bounds, CaptureRectClip(r, width, height));
  }
}

void Log(int level, const char* text, int32_t result) {
  LogWrite(LogLock(), level, text, static_cast<unsigned>(result));
}

}  // namespace

void AddDirtyRects(CaptureRect* bounds, const uint8_t* data, uint32_t bytes, int width, int height) {
  AddRects(bounds, data, bytes, DXGI_DIRTY_RECT_BYTES, 0, width, height);
}

void AddMoveDestinations(CaptureRect* bounds, const uint8_t* data, uint32_t bytes, int width, int height) {
  // Offset 8 skips the move's source POINT, so only its destination RECT is read.
  AddRects(bounds, data, bytes, DXGI_MOVE_RECT_BYTES, 8, width, height);
}

bool CopyRowsByPitch(uint8_t* image, const uint8_t* mapped, uint32_t pitch, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  // Example: width 100 gives rows of 400 bytes; with pitch 512 the last 112 bytes of each mapped
  // row are padding and are skipped.
  if (pitch < row) return false;
  for (int y = 0; y < height; ++y) std::memcpy(image + row * y, mapped + static_cast<size_t>(pitch) * y, row);
  return true;
}

int ScreenCaptureDXGIGetUpdateRect(DXGIFrameSource* s, CaptureRect* rect) {
  if (!s) return -1;
  const uint32_t size = s->metadata_size;
  if (size == 0) return 0;
  // The buffer only grows and its old contents are not needed, so it is freed and allocated
  // afresh. After a failed allocation the capacity is 0, so the next frame tries again.
  if (size > s->metadata_capacity) {
    std::free(s->metadata);
    s->metadata = static_cast<uint8_t*>(std::malloc(size));
    if (!s->metadata) {
      s->metadata_capacity = 0;
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "malloc() error");
      return -4;
    }
    s->metadata_capacity = size;
  }
  uint32_t move_bytes = 0;
  int32_t hr = s->duplication->GetFrameMoveRects(size, s->metadata, &move_bytes);
  if (hr < 0) {
    Log(LOG_SYSTEM | LOG_ERROR, "IDXGIOutputDuplication.GetFrameMoveRects(): result=%#08X", hr);
    return -5;
  }
  // The used counts are clamped so that the dirty read and both walks stay within the size bytes:
  // move rectangles fill the front, dirty rectangles the rest.
  if (move_bytes > size) move_bytes = size;
  uint32_t dirty_bytes = 0;
  hr = s->duplication->GetFrameDirtyRects(size - move_bytes, s->metadata + move_bytes, &dirty_bytes);
  if (hr < 0) {
    Log(LOG_SYSTEM | LOG_ERROR, "IDXGIOutputDuplication.GetFrameDirtyRects(): result=%#08X", hr);
    return -6;
  }
  if (dirty_bytes > size - move_bytes) dirty_bytes = size - move_bytes;
  AddMoveDestinations(rect, s->metadata, move_bytes, s->width, s->height);
  AddDirtyRects(rect, s->metadata + move_bytes, dirty_bytes, s->width, s->height);
  return 1;
}

int ScreenCaptureDXGIAcquireFrame(DXGIFrameSource* s, uint32_t timeout_ms) {
  int32_t hr = s->duplication->AcquireNextFrame(timeout_ms, &s->metadata_size);
  // A time-out acquired nothing, so there is nothing to release.
  if (hr == kDxgiWaitTimeout) return 0;
  if (hr < 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR,
             "DXGIOutputDuplication.AcquireNextFrame() error: result=%#08X, FAILED(hres)=%d",
             static_cast<unsigned>(hr), 1);
    return -1;
  }
  // From here on the frame is released on every path, so a failed frame
  // never blocks the next acquire.
  int result = 1;
  CaptureRect rect{0, 0, 0, 0};
  const int update = ScreenCaptureDXGIGetUpdateRect(s, &rect);
  if (update < 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "ScreenCaptureDXGIGetUpdateRect fail");
    result = -2;
  } else if (update == 1 && !CaptureRectIsEmpty(rect)) {
    // Reached only when the rectangles were read and their union is not empty; a frame without
    // metadata copies nothing yet still yields 1.
    hr = s->duplication->CopyDesktopRegion(rect);
    if (hr < 0) {
      Log(LOG_SYSTEM | LOG_ERROR,
          "IDXGIResource.QueryInterface(): interface=IID_ID3D11Texture2D, result=%#08X", hr);
      result = -3;
    }
  }
  s->duplication->ReleaseDesktopImage();
  hr = s->duplication->ReleaseFrame();
  if (hr < 0) {
    Log(LOG_SYSTEM | LOG_ERROR, "IDXGIOutputDuplication.ReleaseFrame(): result=%#08X", hr);
    // A release failure replaces only a success, so an earlier, more specific result is kept.
    if (result == 1) result = -5;
  }
  return result;
}

int ScreenCaptureDXGIFrameToImage(DXGIFrameSource* s, uint32_t timeout_ms, uint8_t* image) {
  const int acquired = ScreenCaptureDXGIAcquireFrame(s, timeout_ms);
  if (acquired < 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "ScreenCaptureDXGI ret=%d", acquired);
    return acquired;
  }
  // After a time-out the staging texture still holds the last frame taken over.
  if (acquired == 1) s->duplication->CopyFrameToStaging();
  const uint8_t* mapped = nullptr;
  uint32_t pitch = 0;
  // A mapping failure returns before UnmapStaging; once mapped, the texture is unmapped even when
  // the pitch check refuses the copy.
  if (s->duplication->MapStaging(&mapped, &pitch) < 0) return -6;
  const bool copied = CopyRowsByPitch(image, mapped, pitch, s->width, s->height);
  s->duplication->UnmapStaging();
  return copied ? 0 : -6;
}

void DXGIFrameSourceFree(DXGIFrameSource* s) {
  // Resetting both fields makes the next GetUpdateRect allocate anew.
  std::free(s->metadata);
  s->metadata = nullptr;
  s->metadata_capacity = 0;
}

int DXGIChooseOutput(const DXGIOutputInfo* outputs, int count, int width, int height) {
  for (int i = 0; i < count; ++i) {
    const CaptureRect& r = outputs[i].coordinates;
    if (outputs[i].attached && r.left == 0 && r.top == 0 && r.right == width && r.bottom == height) return i;
  }
  return -1;
}
