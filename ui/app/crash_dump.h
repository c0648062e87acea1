// The crash-dump filter of the windowed program: an unhandled exception
// writes a normal minidump "OrvicastCrash.dmp" into the program's folder,
// once (a dump already there is kept), and the process ends. A dump that
// fails half-way is deleted, so that it does not stand in the way of the
// next crash's.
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

// Writes one dump of this process into file; false when it failed.
typedef bool (*CrashDumpWriter)(HANDLE file, EXCEPTION_POINTERS* exception);

// The filter's work with the writer it uses (the tests give one that
// fails): makes path, which must not exist yet, lets writer fill it, and
// deletes it again when the writer fails. True when a dump was written.
bool WriteCrashDump(const char* path, EXCEPTION_POINTERS* exception, CrashDumpWriter writer);

// The dump's path: the program's folder and "\OrvicastCrash.dmp". False
// when the folder cannot be found or the path does not fit.
bool CrashDumpPath(char* area, size_t size);
#endif
