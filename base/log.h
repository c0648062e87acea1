// The application log: one text file, "Orvicast.log" in the folder named by
// TMP (else TEMP), shared by every thread of the program under one
// process-wide lock. Each line is opened, written, flushed and closed on its
// own, so a line is on disk when LogWrite returns.
//
// The file is capped: once a line takes it to LOG_FILE_LIMIT bytes it is
// kept beside as "Orvicast.old.log" (replacing the one before) and the next
// line starts a new "Orvicast.log", so no flood of lines (a peer that sends
// nothing but unknown commands) can fill the disk.
//
// SafeTerminateThread holds the same lock while it ends a thread, so a thread
// ended while it logs is either outside LogWrite's locked region or waiting
// for the lock. Everything LogWrite does after taking the caller's last error
// (the environment, the clock, the system's error text, the formatting and
// the file) happens inside that region, because each of those takes locks of
// the system or the C runtime that a thread killed in the middle would leave
// held for ever, and with them every later line.
//
// Usage: LogWrite(LogLock(), LOG_USER | LOG_INFO, "%s-%d: begin...", __FUNCTION__, __LINE__);
//
// The Windows build keeps the lock in a kernel mutex (a LockObject, see
// base/config.h) and writes to "%TMP%\Orvicast.log"; the native build has a
// portable back-end (a mutex and "$TMP/Orvicast.log") so that portable
// modules which log link and run there.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#if defined(__MINGW32__) && defined(__MINGW_PRINTF_FORMAT)
#define ORV_LOG_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define ORV_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ORV_LOG_PRINTF(f, a)
#endif

// The level argument: a severity (bits 0 to 2) plus a facility (bits 3 to 6).
enum {
  LOG_EMERG = 0,
  LOG_ALERT = 1,
  LOG_CRIT = 2,
  LOG_ERROR = 3,
  LOG_WARNING = 4,
  LOG_NOTICE = 5,
  LOG_INFO = 6,
  LOG_DEBUG = 7,
  LOG_SEVERITY_MASK = 0x07,

  LOG_SYSTEM = 0x10,  // a failed system call: SYSTEM ERROR lines carry the last error and its text
  LOG_USER = 0x20,    // the program's own progress and failures
  LOG_FACILITY_MASK = 0x78,
};

// The process-wide lock. On Windows it is a LockObject over a kernel mutex: a
// thread ended while it waits for a mutex leaves no trace in it, where one
// ended while it waits for a critical section leaves its waiter count raised
// for good. Callers only pass it on to LogWrite and LogReset (or hold it with
// LockEnter and LockLeave).
#ifdef _WIN32
struct LockObject;
typedef struct LockObject* LogLockHandle;
#else
struct OrvLogMutex;
typedef struct OrvLogMutex* LogLockHandle;
#endif

// Returns the lock, made on the first call (null when it cannot be made; the
// log then runs unguarded). The first call must come before any other thread
// logs (the application makes it at start-up).
LogLockHandle LogLock();

// Deletes and frees the lock at shut-down, after the last line; a later
// LogLock() would make a new one.
void LogLockDelete();

// Formats, filters and appends one line. Returns the characters written (the
// line and its line feed), 0 when LOG_LEVEL filters the line out, -1 when
// neither TMP nor TEMP names a folder, -2 when the file cannot be opened.
int LogWrite(LogLockHandle lock, int level, const char* format, ...) ORV_LOG_PRINTF(3, 4);

// Empties (or creates) the log file; called once at start-up.
void LogReset(LogLockHandle lock);

// Lets one line a second through for a kind of line that outside input can
// repeat without bound (a peer's datagrams or commands), so a flood of them
// cannot flood the log; the first line is never held back.
struct LogLineLimit {
  bool logged = false;
  unsigned last = 0;  // millisecond tick of the last line let through
  // True when a line may be written at tick now (and notes it). The tick
  // may wrap.
  bool Due(unsigned now);
};

// Hex dump of data into the file name in the program's folder (appended,
// no lock). Returns 0, -2 without the program's folder, -3 when the file
// cannot be opened.
int LogHexDump(const char* name, const void* data, int size);

// Writes rows of 16 bytes ("%04X:", " %02X" each, padding, the printable
// characters) ending in CR LF, and one more CR LF after the last row.
int WriteHexDump(FILE* file, const void* data, int size);

// ---- The portable pieces of LogWrite, exposed for the tests ----

enum {
  LOG_LINE_MAX = 2047,  // characters of one composed line, without its line feed
  LOG_TIME_AREA = 256,
  LOG_ERROR_TEXT_MAX = 1023,  // characters of the system's text for an error code
  LOG_DEFAULT_LIMIT = 6,      // LOG_LEVEL unset or empty: everything but DEBUG
};

// The size at which the log file is set aside and started afresh.
enum { LOG_FILE_LIMIT = 4 * 1024 * 1024 };

struct LogTime {
  unsigned year, month, day, hour, minute, second, millisecond;
};

// The severity limit for the value of LOG_LEVEL (null when it is not set):
// 6 when unset or empty, else the leading decimal number as atoi reads it
// (0 when there is none).
int LogLevelLimit(const char* log_level);

// True when a line of this level is written under this limit.
bool LogLevelPasses(int limit, int level);

const char* LogSeverityWord(int level);  // "EMERG " ... "DEBUG "
const char* LogFacilityWord(int level);  // "SYSTEM ", "USER " or "UNKOWN "

// Composes one line (without its line feed) into line[size], cut at
// size - 1 characters. error_text is the system's text for error (null when
// it has none); it is added, without its trailing line break, only for a
// SYSTEM ERROR line. Returns the length of the composed line.
int LogFormatLine(char* line, size_t size, const LogTime& time, int level, long error, const char* error_text,
                  const char* format, va_list args);
