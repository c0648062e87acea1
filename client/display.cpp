/*
 * Chooses and switches display modes through the three callbacks of a DisplayModeSource, so the
 * same search runs over any source. The public GetResolution, SetResolution and resolution_prob
 * only pass DisplaySystemSource() on. ResolutionProbOn reads the current size first and starts the
 * mode search only when the request differs from it. Off Windows the source reports nothing, so
 * calls with valid pointers end in -2.
 */
#include "client/display.h"

#include "base/log.h"

int GetResolutionFrom(const DisplayModeSource* source, int* width, int* height) {
  if (!width || !height) return -1;
  uint32_t w = 0, h = 0;
  // On failure neither output is written.
  if (!source->current(source->ctx, &w, &h)) return -2;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return 0;
}

int SetResolutionOn(const DisplayModeSource* source, int* width, int* height) {
  // Without an output pair, the display is left as it is.
  if (!width || !height) return 0;
  // The request is compared unsigned, so -1 x -1 asks for the largest mode.
  const uint32_t want_w = static_cast<uint32_t>(*width);
  const uint32_t want_h = static_cast<uint32_t>(*height);

  // The UINT32_MAX starting values are never used, because chosen stays false until a mode fits.
  uint32_t best_w = UINT32_MAX, best_h = UINT32_MAX, best_area = 0;
  bool chosen = false;
  uint32_t w = 0, h = 0;
  // An empty list returns -2 here. Mode 0 is read before the loop, and each pass reads the next
  // mode at its end.
  if (!source->mode(source->ctx, 0, &w, &h)) return -2;
  for (uint32_t index = 1;; ++index) {
    // With a request of 1920x1080 and modes 800x600, 1280x720, 1920x1080 and 2560x1440, the
    // 1920x1080 mode is kept and the search stops at 2560x1440.
    if (w > want_w && h > want_h) break;  // ends the search: no later mode is looked at
    if (w <= want_w && h <= want_h) {
      const uint32_t area = w * h;
      if (area > best_area) {  // strictly greater: the first of equal areas stays
        best_area = area;
        best_w = w;
        best_h = h;
        chosen = true;
      }
    }
    if (!source->mode(source->ctx, index, &w, &h)) break;
  }
  if (!chosen) return -2;

  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Setting resolution with %ux%u...", best_w, best_h);
  // A nonzero result is logged as unsigned, and the pair keeps its input.
  const long result = source->apply(source->ctx, best_w, best_h);
  if (result != 0) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Set resolution with %ux%u failed %u", best_w, best_h,
             static_cast<unsigned>(result));
    return -3;
  }
  *width = static_cast<int>(best_w);
  *height = static_cast<int>(best_h);
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Set resolution with %ux%u success", best_w, best_h);
  return 0;
}

int ResolutionProbOn(const DisplayModeSource* source, int* width, int* height, int* previous_width,
                     int* previous_height) {
  if (!width || !height || !previous_width || !previous_height) return -1;
  if (GetResolutionFrom(source, previous_width, previous_height) != 0) return -2;
  // The previous pair is written whenever the current size can be read. An equal request returns 0
  // without touching the display.
  if (*previous_width == *width && *previous_height == *height) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "%s-%d: Set same resolution, origin:%dX%d, %dX%d",
             "resolution_prob", __LINE__, *previous_width, *previous_height, *width, *height);
    return 0;
  }
  // Both the -2 and the -3 of the search come back as -3.
  return SetResolutionOn(source, width, height) == 0 ? 0 : -3;
}

int GetResolution(int* width, int* height) {
  return GetResolutionFrom(DisplaySystemSource(), width, height);
}

int SetResolution(int* width, int* height) {
  return SetResolutionOn(DisplaySystemSource(), width, height);
}

int resolution_prob(int* width, int* height, int* previous_width, int* previous_height) {
  return ResolutionProbOn(DisplaySystemSource(), width, height, previous_width, previous_height);
}

#ifndef _WIN32
namespace {
bool NoCurrent(void*, uint32_t*, uint32_t*) {
  return false;
}
bool NoMode(void*, uint32_t, uint32_t*, uint32_t*) {
  return false;
}
long NoApply(void*, uint32_t, uint32_t) {
  return -1;
}
// Off Windows this source has no ctx, reports no current size, lists no mode and answers any apply
// with -1.
const DisplayModeSource kNoDisplay = {nullptr, NoCurrent, NoMode, NoApply};
}  // namespace

const DisplayModeSource* DisplaySystemSource() {
  return &kNoDisplay;
}
#endif
