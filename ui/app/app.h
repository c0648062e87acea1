// The application object: where the program starts and, for every path but
// the windowed one, where it ends. InitInstance takes the command line's
// path ("-version", "-stop", "-ip ADDR", or an invalid option), or the
// single-instance rule and the modal main window, whose close ends the
// process itself. It always returns FALSE; ExitInstance then releases what
// the path took.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>

#include "ui/app/shell_rules.h"

class CLumarcClientApp {
 public:
  CLumarcClientApp();
  ~CLumarcClientApp() = default;
  CLumarcClientApp(const CLumarcClientApp&) = delete;
  CLumarcClientApp& operator=(const CLumarcClientApp&) = delete;

  // argv in UTF-8, argv[0] the program.
  BOOL InitInstance(int argc, const char* const* argv);
  int ExitInstance();

 private:
  void RunVersion();
  void RunStop();
  void RunIp(const std::string& address);
  void RunWindow();
  void SecondStart();
  bool StartGdiplus();

  HANDLE m_hMutex = nullptr;
  Gdiplus::GdiplusStartupInput m_gdiplusStartupInput;  // version 1, no callback, nothing suppressed
  ULONG_PTR m_gdiplusToken = 0;
};

// Formats printf-style and shows the application message box with the stop
// icon and an OK button; logs nothing.
void ShowErrorBox(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The windowed program's language, decided from the user's default
// language: sets the resources' language and the thread's UI language.
void SetUiLanguage();

// The Windows-version rule: sets g_windowsGeneration and g_captureMode.
void DecideCaptureDefault();
#endif
