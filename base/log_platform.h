// What each build's back-end (log_win.cpp / config_win.cpp on Windows,
// log_posix.cpp / config_posix.cpp natively) supplies to the portable log
// and configuration code. Private to the client library.
#pragma once

#include <cstddef>

#include "base/log.h"

// The calling thread's last system error (GetLastError, errno natively).
long PlatformLastError();

// The system's text for an error code, at most size - 1 characters, as the
// system gives it. False when the system has no text for the code.
bool PlatformErrorText(long error, char* area, size_t size);

void PlatformLocalTime(LogTime* time);

void PlatformLockEnter(LogLockHandle lock);
void PlatformLockLeave(LogLockHandle lock);

// The program file's full path; its length, or 0 when it cannot be fetched
// whole into size - 1 characters.
int PlatformModuleFileName(char* area, size_t size);

// The separator put between a folder and a file name.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
