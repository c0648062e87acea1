// The crash-dump filter of the windowed program: an unhandled exception
// writes a normal minidump "OrvicastCrash.dmp" into the program's folder,
// once (a dump already there is kept), and the process ends.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

// Makes CrashDumpFilter the process's unhandled-exception filter.
void InstallCrashDumpFilter();

// Writes the dump for the exception (pointers of the faulting thread, in
// this process) unless the file exists or cannot be made. Always returns
// EXCEPTION_EXECUTE_HANDLER.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception);

// The dump's path: the program's folder and "\OrvicastCrash.dmp". False
// when the folder cannot be found or the path does not fit.
bool CrashDumpPath(char* area, size_t size);
#endif
