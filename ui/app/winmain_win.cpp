// The program's entry: the command line in UTF-8 to the application object.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/app/app.h"
#include "ui/wnd/resources.h"

namespace {
CLumarcClientApp theApp;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // The UTF-16 command line is read again and the narrow lpCmdLine is ignored; a failed split
  // leaves args empty, so InitInstance gets 0.
  for (int i = 0; wide && i < argc; ++i) args.push_back(wnd::Narrow(wide[i]));
  if (wide) LocalFree(wide);
  std::vector<const char*> argv;
  // argv points into args, which must outlive InitInstance.
  for (const std::string& a : args) argv.push_back(a.c_str());
  theApp.InitInstance(static_cast<int>(argv.size()), argv.data());
  return theApp.ExitInstance();
}
