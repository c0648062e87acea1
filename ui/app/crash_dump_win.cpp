/*
 * Builds the dump path beside the program, creates that file only when it is absent, lets the
 * minidump writer fill it and deletes it on failure; the installed filter ends the process in
 * every case.
 */
#include "ui/app/crash_dump.h"

#include <dbghelp.h>

#include <cstdio>

#include "base/config.h"

bool CrashDumpPath(char* area, size_t size) {
  char folder[MAX_PATH];
  if (GetModuleDir(folder, sizeof(folder)) <= 0) return false;
  int n = std::snprintf(area, size, "%s\\OrvicastCrash.dmp", folder);
  // n of size or more means a cut path: size 260 and a 270-character path give false.
  return n > 0 && static_cast<size_t>(n) < size;
}

namespace {

bool WriteMiniDump(HANDLE file, EXCEPTION_POINTERS* exception) {
  MINIDUMP_EXCEPTION_INFORMATION info = {};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  // FALSE because the exception pointers lie in this process's own memory.
  info.ClientPointers = FALSE;
  return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                           exception ? &info : nullptr, nullptr, nullptr) != FALSE;
}

}  // namespace

bool WriteCrashDump(const char* path, EXCEPTION_POINTERS* exception, CrashDumpWriter writer) {
  // CREATE_NEW: the first crash's dump is the one worth keeping.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = writer(file, exception);
  // Closed before the delete, as the file was opened without delete sharing.
  CloseHandle(file);
  // Only a whole dump is kept: a partial one would block every later dump.
  if (!written) DeleteFileA(path);
  return written;
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) {
  char path[MAX_PATH];
  if (CrashDumpPath(path, sizeof(path))) WriteCrashDump(path, exception, WriteMiniDump);
  return EXCEPTION_EXECUTE_HANDLER;
}

void InstallCrashDumpFilter() {
  SetUnhandledExceptionFilter(CrashDumpFilter);
}
