// Display modes of the primary display: read the current size, switch to the
// largest listed mode that fits a requested size (a temporary change of width
// and height only), and put the previous mode back when a session ends.
//
// The mode choice is portable and runs over a DisplayModeSource, so the same
// search is tested natively with scripted mode lists; on Windows the system's
// source reads EnumDisplaySettings and applies ChangeDisplaySettings.
#pragma once

#include <cstdint>

// The three operations the mode choice needs from a display.
struct DisplayModeSource {
  void* ctx;
  // The current mode's size; false when the system cannot report it.
  bool (*current)(void* ctx, uint32_t* width, uint32_t* height);
  // The mode listed at index; false when the list has no mode there.
  bool (*mode)(void* ctx, uint32_t index, uint32_t* width, uint32_t* height);
  // Applies width x height as a temporary change; the system's result code
  // (0 when the change succeeded).
  long (*apply)(void* ctx, uint32_t width, uint32_t height);
};

// 0 with the current size written; -1 for a NULL pointer; -2 when the system
// cannot report it (nothing written).
int GetResolution(int* width, int* height);

// In: the largest size wanted. 0 with the size that was set written back;
// -2 when no listed mode fits (nothing changed); -3 when the system refused
// the change (the pair keeps its input). A NULL pointer returns 0 at once.
int SetResolution(int* width, int* height);

// Reads the current size into the previous pair and switches only when the
// request differs from it. -1 for a NULL pointer, -2 when the current size
// cannot be read, -3 when the switch failed (request unchanged), 0 otherwise.
int resolution_prob(int* width, int* height, int* previous_width, int* previous_height);

// The same operations over any source.
int GetResolutionFrom(const DisplayModeSource* source, int* width, int* height);
int SetResolutionOn(const DisplayModeSource* source, int* width, int* height);
int ResolutionProbOn(const DisplayModeSource* source, int* width, int* height, int* previous_width,
                     int* previous_height);

// The primary display of this system. Windows only; elsewhere a display that
// cannot report its settings and lists no mode.
const DisplayModeSource* DisplaySystemSource();
