// The primary display's modes through EnumDisplaySettings and
// ChangeDisplaySettings (ANSI forms: no device name is ever passed).
#include <windows.h>

#include <cstring>

#include "client/display.h"

namespace {

// Every record handed to the system starts zero-filled with its own size and
// no driver-extra bytes.
void ClearMode(DEVMODEA* mode) {
  std::memset(mode, 0, sizeof *mode);
  mode->dmSize = sizeof *mode;
  mode->dmDriverExtra = 0;
}

bool SystemCurrent(void*, uint32_t* width, uint32_t* height) {
  DEVMODEA mode;
  ClearMode(&mode);
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return false;
  *width = mode.dmPelsWidth;
  *height = mode.dmPelsHeight;
  return true;
}

bool SystemMode(void*, uint32_t index, uint32_t* width, uint32_t* height) {
  DEVMODEA mode;
  ClearMode(&mode);
  if (!EnumDisplaySettingsA(nullptr, index, &mode)) return false;
  *width = mode.dmPelsWidth;
  *height = mode.dmPelsHeight;
  return true;
}

// Width and height only: depth, refresh rate and orientation stay the
// system's choice. CDS_FULLSCREEN keeps the change out of the registry.
long SystemApply(void*, uint32_t width, uint32_t height) {
  DEVMODEA mode;
  ClearMode(&mode);
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  return ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN);
}

const DisplayModeSource kSystem = {nullptr, SystemCurrent, SystemMode, SystemApply};

}  // namespace

const DisplayModeSource* DisplaySystemSource() {
  return &kSystem;
}
