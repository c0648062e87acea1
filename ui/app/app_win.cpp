#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "ui/app/app.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "base/ports.h"
#include "base/winsock.h"
#include "client/session.h"
#include "net/ping.h"
#include "res/resource.h"
#include "ui/app/crash_dump.h"
#include "ui/main_dlg.h"
#include "ui/wnd/message_box.h"
#include "ui/wnd/resources.h"

namespace {

const wchar_t kMainWindowProp[] = L"LumarcClient";
const UINT kTrayIconId = IDI_TRAY;

// Whether another long-lived instance runs: a windowed one (the mutex
// exists) or a "-ip" one (its mailslot exists). The log file is shared, and
// only an instance that goes on to own it may empty it.
bool WindowedInstanceRuns() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kSingleInstanceName);
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

bool IpInstanceRuns() {
  HANDLE slot = CreateFileA(kShellMailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return false;
  CloseHandle(slot);
  return true;
}

}  // namespace

void ShowErrorBox(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  wnd::AppMessageBox(nullptr, wnd::Widen(text).c_str(), MB_ICONHAND | MB_OK);
}

void SetUiLanguage() {
  LANGID language = UiLanguageFor(GetUserDefaultLangID());
  // Windows may honour the thread's language where a resource is loaded
  // without one; every load of ours names the language (ui/wnd/resources.h).
  if (language != wnd::kLangChinese) SetThreadUILanguage(wnd::kLangEnglishUk);
  wnd::ResSetLanguage(language);
}

void DecideCaptureDefault() {
  OSVERSIONINFOEXA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BOOL ok = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
#pragma GCC diagnostic pop
  if (!ok) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Get operating System version failed.");
    return;
  }
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Operating System version: %ld.%ld",
           static_cast<long>(version.dwMajorVersion), static_cast<long>(version.dwMinorVersion));
  if (WindowsGenerationFor(version.dwMajorVersion, version.dwMinorVersion) == 8) {
    g_windowsGeneration = 8;
    g_captureMode = 8;
  }
}

CLumarcClientApp::CLumarcClientApp() = default;

BOOL CLumarcClientApp::InitInstance(int argc, const char* const* argv) {
  LogLock();  // made before any other thread could log
  ShellRequest request = ParseShellArgs(argc, argv);
  switch (request.path) {
    case ShellPath::kWindow:
      RunWindow();
      break;
    case ShellPath::kVersion:
      RunVersion();
      break;
    case ShellPath::kStop:
      RunStop();
      break;
    case ShellPath::kNoAddress:
      ShowErrorBox("%s", kErrNoAddress);
      break;
    case ShellPath::kBadAddress:
      ShowErrorBox("%s", kErrBadAddress);
      break;
    case ShellPath::kIp:
      RunIp(request.argument);
      break;
    case ShellPath::kInvalidOption:
      ShowErrorBox(kErrInvalidOption, request.argument.c_str());
      break;
  }
  return FALSE;
}

int CLumarcClientApp::ExitInstance() {
  if (m_hMutex) {
    ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  if (m_gdiplusToken) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusToken = 0;
  }
  return 0;
}

bool CLumarcClientApp::StartGdiplus() {
  if (m_gdiplusToken) return true;
  return Gdiplus::GdiplusStartup(&m_gdiplusToken, &m_gdiplusStartupInput, nullptr) == Gdiplus::Ok;
}

void CLumarcClientApp::RunVersion() {
  // The class library's application box: its default exclamation icon.
  wnd::AppMessageBox(nullptr, wnd::Widen(kVersionBoxText).c_str(), MB_OK);
}

void CLumarcClientApp::RunStop() {
  HANDLE slot = CreateFileA(kShellMailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) {
    ShowErrorBox("%s", kErrStopConnect);
    return;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(slot, kStopMessage, sizeof(kStopMessage), &written, nullptr);
  if (!ok || written != sizeof(kStopMessage)) ShowErrorBox("%s", kErrStopSend);
  CloseHandle(slot);
}

void CLumarcClientApp::RunIp(const std::string& address) {
  const char* host = address.c_str();
  // Decided now, before our own mailslot exists; done once the address has
  // answered, so that a start to an unreachable address keeps the log of the
  // run before it, and before the create, whose lines (and those of the
  // session's threads) are this run's.
  const bool owns_log = !WindowedInstanceRuns() && !IpInstanceRuns();

  {
    CPing ping;
    CPingReply reply;
    if (!ping.PingIcmpApi(host, &reply, 30, 5000, 32, 0, false)) {
      ShowErrorBox(kErrUnreachable, host);
      return;
    }
  }

  if (owns_log) LogReset(LogLock());
  WinsockStart();
  StartGdiplus();

  int error = 0;
  LumarcClientHandle session =
      LumarcClientCreate(host, LQP_DEVICE_PORT, nullptr, nullptr, &error, 1280, 800, 0);
  if (error != 0 || !session) {
    ShowErrorBox(kErrProject, error);
    return;
  }
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Ping to %s works.", host);
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "LumarcClientCreate works");

  HANDLE slot = CreateMailslotA(kShellMailslot, 1024, MAILSLOT_WAIT_FOREVER, nullptr);
  if (slot == INVALID_HANDLE_VALUE) {
    ShowErrorBox(kErrMailslotCreate, static_cast<int>(GetLastError()));
    LumarcClientClose(session, 0);
    return;
  }
  // Any local process can write to the mailslot: only the stop message that
  // "-stop" writes ends the session; anything else is noted and ignored.
  int failed_reads = 0;
  for (;;) {
    uint8_t message[1024];
    DWORD got = 0;
    if (!ReadFile(slot, message, sizeof(message), &got, nullptr)) {
      DWORD error = GetLastError();
      // Wine fails the read of an empty message while the mailslot itself
      // stays usable, and a stranger's empty message must not end us. Only a
      // mailslot that is gone ends the wait; repeated failures are logged
      // once and paced.
      if (GetMailslotInfo(slot, nullptr, nullptr, nullptr, nullptr)) {
        if (failed_reads++ == 0)
          LogWrite(LogLock(), LOG_USER | LOG_WARNING, "Mailslot read failed, error=%lu",
                   static_cast<unsigned long>(error));
        else
          Sleep(10);
        continue;
      }
      ShowErrorBox(kErrMailslotRead, static_cast<int>(error));
      break;
    }
    failed_reads = 0;
    if (IsStopMessage(message, got)) break;
    LogWrite(LogLock(), LOG_USER | LOG_WARNING, "Mailslot message ignored, %lu bytes",
             static_cast<unsigned long>(got));
  }
  CloseHandle(slot);
  LumarcClientClose(session, 0);
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Mirroring to %s stopped", host);
}

void CLumarcClientApp::RunWindow() {
  m_hMutex = CreateMutexA(nullptr, TRUE, kSingleInstanceName);
  if (m_hMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    SecondStart();
    return;
  }
  if (!IpInstanceRuns()) LogReset(LogLock());
  SetUiLanguage();
  DecideCaptureDefault();
  InstallCrashDumpFilter();
  StartGdiplus();
  CLumarcClientDlg dialog(nullptr);
  dialog.DoModal();
}

void CLumarcClientApp::SecondStart() {
  HWND found = nullptr;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w && IsWindow(w); w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetPropW(w, kMainWindowProp)) {
      found = w;
      break;
    }
  }
  if (!found) {
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "already LumarcClient is exist, but can't GetProp");
    return;
  }
  if (!IsIconic(found) && !IsWindowVisible(found)) {
    // It lives in the tray: take the icon away and bring the window back.
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof(icon);
    icon.hWnd = found;
    icon.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    SetActiveWindow(found);
    ShowWindow(found, SW_SHOW);
  }
  ShowWindow(found, SW_RESTORE);
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "already LumarcClient is exist");
  SetForegroundWindow(found);
}
