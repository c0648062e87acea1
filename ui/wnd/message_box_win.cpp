/*
 * Builds the caption for the program's message boxes from the running module's file name, stripped
 * of its folder and extension.
 */
#include "ui/wnd/message_box.h"

namespace wnd {

std::wstring AppName() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A failed or truncated path read falls back to the fixed name.
  if (n == 0 || n >= MAX_PATH) return L"orvicast";
  std::wstring name(path, n);
  size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind(L'.');
  // Requiring dot > 0 keeps a name such as ".exe" whole instead of leaving it empty.
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

int AppMessageBox(HWND owner, const wchar_t* text, UINT type) {
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  return MessageBoxW(owner, text, AppName().c_str(), type);
}

}  // namespace wnd
