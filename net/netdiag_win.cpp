// The network diagnostics: command runners over cmd.exe and the Wi-Fi
// interface report. Nothing in the program starts them.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "net/netdiag.h"

namespace {

const size_t kCommandArea = 1024;
// A report command that has not ended by then is left running; what it
// wrote so far is read.
const DWORD kReportWaitMs = 10000;
const char kReportName[] = "\\NetStatus.txt";

// cmd.exe from the system folder, so that no cmd.exe in the current folder
// or on the path is run instead. False when the path cannot be had.
bool CommandShellPath(char* path, size_t size) {
  UINT n = GetSystemDirectoryA(path, static_cast<UINT>(size));
  if (n == 0 || n >= size) return false;
  return std::snprintf(path + n, size - n, "\\cmd.exe") < static_cast<int>(size - n);
}

// "cmd.exe /C command" in its kCommandArea-character area; false when it
// does not fit.
bool CommandLine(const char* shell, const char* command, char* line) {
  if (command == NULL) return false;
  int n = std::snprintf(line, kCommandArea, "\"%s\" /C %s", shell, command);
  return n > 0 && static_cast<size_t>(n) < kCommandArea;
}

}  // namespace

int PingHotspotGateway() {
  char command[512];
  std::snprintf(command, sizeof command, "ping -n 30 %s", HOTSPOT_GATEWAY_ADDRESS);
  return RunHiddenCommand(command);
}

int RunHiddenCommand(const char* command) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE read_end = NULL;
  HANDLE write_end = NULL;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "CreatePipe failed");
    return 0;
  }
  char shell[MAX_PATH];
  char line[kCommandArea];
  BOOL started = FALSE;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  if (CommandShellPath(shell, sizeof shell) && CommandLine(shell, command, line)) {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    started = CreateProcessA(shell, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
  }
  CloseHandle(read_end);
  CloseHandle(write_end);
  if (!started) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "CreatePipe failed");
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

int NetStatusPath(char* path, size_t size) {
  int n = GetTempDir(path, size);
  if (n <= 0) return 0;
  if (static_cast<size_t>(n) + sizeof kReportName > size) {
    path[0] = '\0';
    return 0;
  }
  std::memcpy(path + n, kReportName, sizeof kReportName);
  return n + static_cast<int>(sizeof kReportName) - 1;
}

int RunCommandToFile(const char* command) {
  char shell[MAX_PATH];
  char line[kCommandArea];
  char report[MAX_PATH];
  if (!CommandShellPath(shell, sizeof shell) || !CommandLine(shell, command, line)) return 0;
  if (NetStatusPath(report, sizeof report) == 0) return 0;

  // Written anew, so no tail of an older, longer report stays behind.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE file = CreateFileA(report, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;

  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = file;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  BOOL started = CreateProcessA(shell, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
  // The child holds its own copy of the file handle.
  CloseHandle(file);
  if (!started) return 0;
  WaitForSingleObject(process.hProcess, kReportWaitMs);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

void ReadWlanInterfaceText(char* output, size_t size) {
  if (output == NULL || size == 0) return;
  if (!RunCommandToFile("netsh wlan show interface")) return;
  char report[MAX_PATH];
  if (NetStatusPath(report, sizeof report) == 0) return;
  FILE* f = std::fopen(report, "rb");
  if (f == NULL) return;
  std::vector<char> text;
  char chunk[4096];
  size_t n;
  // A Wi-Fi interface report is a few kilobytes; more is not read.
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20)) {
    text.insert(text.end(), chunk, chunk + n);
  }
  std::fclose(f);
  AppendWlanInterfaceLines(text.data(), text.size(), output, size);
}
