/*
 * Runs the system's ping against the host's resolved IPv4 address in a hidden child process and
 * turns each line of its output into a message to the owner's window. StartPing resolves the host,
 * makes a job that kills its processes when closed, and starts PingThread. The thread makes the
 * pipe and the command, starts the process suspended, puts it in the job, resumes it, and feeds
 * each pipe read to a PingLineReader. StopPing sets stop, ends the job and the process so that the
 * pipe breaks, then waits a bounded time for the reader before freeing the handles and the record,
 * which both threads share until then.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/config.h"
#include "base/log.h"
#include "client/ping_probe.h"
#include "base/messages.h"
#include "base/thread_join.h"

// Allocated by StartPing and freed only by StopPing, and only once the reader thread has ended.
struct PingRecord {
  char address[16] = {0};
  HANDLE thread = nullptr;
  std::atomic<HANDLE> process{nullptr};  // written once by the reader
  DWORD thread_id = 0;
  int period = 0;
  void* callback = nullptr;
  HWND window = nullptr;
  // Every ping process is in this job; closing it (or terminating it) ends
  // the process even when the stop comes before the reader stored its handle.
  HANDLE job = nullptr;
  // Stored by the reader and closed by StopPing, so a reader that failed after storing it does not
  // leak it.
  HANDLE read_end = nullptr;
  std::atomic<bool> stop{false};
};

namespace {

// How long StopPing waits for the reader before leaving it, and the record, running.
const DWORD kReaderJoinMs = 5000;

// Test override of the command: an application path and a format with one %s.
wchar_t g_test_application[MAX_PATH];
char g_test_format[256];

// False when the application path does not fit or the command does not convert; the test override
// formats the address into g_test_format.
bool BuildCommand(const char* address, wchar_t* application, size_t app_size, wchar_t* command,
                  size_t cmd_size) {
  char line[1024];
  if (g_test_application[0]) {
    if (wcslen(g_test_application) >= app_size) return false;
    wcscpy(application, g_test_application);
    std::snprintf(line, sizeof line, g_test_format, address);
  } else {
    // The system's own ping, by its full path: a search would also find a
    // ping.exe beside the program or in the current folder.
    UINT n = GetSystemDirectoryW(application, static_cast<UINT>(app_size));
    // Keeps room for the 9 characters of "\\ping.exe" and its NUL.
    if (n == 0 || n + 10 >= app_size) return false;
    wcscat(application, L"\\ping.exe");
    std::snprintf(line, sizeof line, "ping %s -t", address);
  }
  return MultiByteToWideChar(CP_ACP, 0, line, -1, command, static_cast<int>(cmd_size)) > 0;
}

struct LineContext {
  PingRecord* record;
};

// Called by the reader for each whole line; once stop is set, no more messages go to the window.
void ReportLine(void* ctx, const char* line) {
  PingRecord* p = static_cast<LineContext*>(ctx)->record;
  if (p->stop.load()) return;
  PingLineReport r = PingParseLine(line);
  if (p->window) SendMessageW(p->window, LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, r.wparam, r.lparam);
}

DWORD WINAPI PingThread(void* arg) {
  PingRecord* p = static_cast<PingRecord*>(arg);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  // The inheritable attributes let the write end pass to the child; the pipe holds 2048 bytes.
  if (!CreatePipe(&read_end, &write_end, &sa, 2048)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "%s-%d: create pipe fail , error code:%d", "PingThread",
             __LINE__, static_cast<int>(GetLastError()));
    return 0;
  }
  // Only the write end goes to the child; our end must not keep the pipe open there.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  p->read_end = read_end;

  wchar_t application[MAX_PATH];
  wchar_t command[1024];
  // The read end stays in the record, and StopPing closes it.
  if (!BuildCommand(p->address, application, MAX_PATH, command, 1024)) {
    CloseHandle(write_end);
    return 0;
  }
  char logged[1024];
  WideCharToMultiByte(CP_ACP, 0, command, -1, logged, sizeof logged, nullptr, nullptr);
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: ping cmd: %s", "PingThread", __LINE__, logged);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = write_end;
  PROCESS_INFORMATION pi = {};
  // Suspended until it is in the job, so it cannot outlive the probe.
  BOOL ok =
      !p->stop.load() && CreateProcessW(application, command, nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // With this copy closed, the pipe breaks when the child exits, so the blocked ReadFile fails and
  // ends the loop.
  CloseHandle(write_end);
  if (!ok) {
    if (!p->stop.load())
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "%s-%d: CreateProcess ping fail, error code:%d",
               "PingThread", __LINE__, static_cast<int>(GetLastError()));
    return 0;
  }
  // A TerminateJobObject that came before this assignment missed the process, so stop is checked
  // again below, while the process is still suspended.
  AssignProcessToJobObject(p->job, pi.hProcess);
  p->process.store(pi.hProcess);
  if (p->stop.load()) {
    TerminateProcess(pi.hProcess, 0);
  } else {
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);

  PingLineReader reader;
  LineContext ctx = {p};
  char buffer[2048];
  for (;;) {
    DWORD n = 0;
    // One byte is kept free for the NUL put after the data.
    if (!ReadFile(read_end, buffer, sizeof buffer - 1, &n, nullptr)) break;
    if (p->stop.load()) break;
    // A read of zero bytes is logged and retried after 50 ms.
    if (n == 0) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "%s-%d: read pipe fail, error code:%d", "PingThread",
               __LINE__, static_cast<int>(GetLastError()));
      Sleep(50);
      continue;
    }
    buffer[n] = '\0';
    reader.Feed(buffer, n, ReportLine, &ctx);
  }
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: thread exit.", "PingThread", __LINE__);
  return 0;
}

}  // namespace

// A null application or format clears both and restores the system's ping.
void PingSetCommandForTests(const char* application, const char* format) {
  if (!application || !format) {
    g_test_application[0] = L'\0';
    g_test_format[0] = '\0';
    return;
  }
  MultiByteToWideChar(CP_ACP, 0, application, -1, g_test_application, MAX_PATH);
  std::snprintf(g_test_format, sizeof g_test_format, "%s", format);
}

int ResolveHostAddress(const char* host, char* out, size_t size) {
  if (!host || !out || size < 16) return -1;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return -1;
  // Only the first result is used; the AF_INET hint makes it a sockaddr_in.
  const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
  // The address bytes are in network order, so b[0] comes first in the text, as in 192.168.1.10.
  std::snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  freeaddrinfo(result);
  return 0;
}

PingHandle StartPing(const char* host, int retries, int period_seconds, void* callback, void* window) {
  PingRecord* p = new (std::nothrow) PingRecord;
  if (!p) return nullptr;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: remote host: %s, retries: %d, period: %ds", "StartPing",
           __LINE__, host ? host : "", retries, period_seconds);
  p->period = period_seconds;
  p->callback = callback;
  p->window = static_cast<HWND>(window);
  if (ResolveHostAddress(host, p->address, sizeof p->address) != 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "%s-%d: domain parser failed.", "StartPing", __LINE__);
    delete p;
    return nullptr;
  }
  // When no job can be made, job stays null and the stop relies on TerminateProcess alone.
  p->job = CreateJobObjectW(nullptr, nullptr);
  if (p->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(p->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  // Reserves a stack of 1 MB for the reader.
  p->thread =
      CreateThread(nullptr, 0x100000, PingThread, p, STACK_SIZE_PARAM_IS_A_RESERVATION, &p->thread_id);
  if (!p->thread) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "%s-%d: Create ping thread failed.", "StartPing", __LINE__);
    if (p->job) CloseHandle(p->job);
    delete p;
    return nullptr;
  }
  return p;
}

void StopPing(PingHandle p) {
  if (!p) return;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d handle->hPingProcess:%d", "StopPing", __LINE__,
           static_cast<int>(reinterpret_cast<intptr_t>(p->process.load())));
  p->stop.store(true);
  // Ending the process breaks the pipe, which ends the reader's read.
  if (p->job) TerminateJobObject(p->job, 0);
  HANDLE process = p->process.load();
  if (process) TerminateProcess(process, 0);
  // If the reader still runs, nothing is closed or freed, since it may still use the pipe and the
  // record.
  if (EndThreadBounded(p->thread, kReaderJoinMs, "StopPing") == THREAD_STILL_RUNNING) {
    // The reader may still read the pipe and the record, and store or end
    // the process: all of it is left to it. The job ended the process.
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d", "StopPing", __LINE__);
    return;
  }
  CloseHandle(p->thread);
  // Loaded again: the reader may have stored the process after the first load.
  process = p->process.load();
  if (process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 1000);
    CloseHandle(process);
  }
  if (p->read_end) CloseHandle(p->read_end);
  if (p->job) CloseHandle(p->job);
  delete p;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d", "StopPing", __LINE__);
}
