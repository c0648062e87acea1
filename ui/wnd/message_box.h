// The application message box: the program's name as its caption, like
// every box a class-library program shows through its application object.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace wnd {

// The program file's name without its extension ("orvicast").
std::wstring AppName();

// MessageBox with AppName() as the caption. Without an icon in type, the
// exclamation icon is added (the class library's default). owner may be null.
int AppMessageBox(HWND owner, const wchar_t* text, UINT type);

}  // namespace wnd
#endif
