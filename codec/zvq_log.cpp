#include "zvq_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "zvq.h"
#include "zvq_platform.h"
#include "zvq_worker.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/time.h>
#include <time.h>
#endif

namespace {

// Two threads appending at once through separate opens lose lines on some
// systems, so the open-write-close of a line and the path buffer share one lock.
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

char g_path[ZVQ_LOG_PATH_SIZE];

const char* const kSeverity[8] = {"EMERG ",   "ALERT ",  "CRIT ", "ERROR ",
                                  "WARNING ", "NOTICE ", "INFO ", "DEBUG "};

const char* FacilityWord(int facility) {
  if (facility == LOG_SYSTEM) return "SYSTEM ";
  if (facility == LOG_USER) return "USER ";
  return "UNKOWN ";
}

struct ErrorCode {
#ifdef _WIN32
  DWORD value;
#else
  int value;
#endif
};

ErrorCode TakeLastError() {
#ifdef _WIN32
  return ErrorCode{GetLastError()};
#else
  return ErrorCode{errno};
#endif
}

// Fills text with the system's text for the code; false when it has none.
bool SystemErrorText(ErrorCode code, char* text, int size) {
  text[0] = '\0';
#ifdef _WIN32
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code.value,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, (DWORD)size, NULL);
  return n > 0;
#else
  const char* s = strerror(code.value);
  if (!s || !*s) return false;
  snprintf(text, (size_t)size, "%s", s);
  return true;
#endif
}

int FormatTimestamp(char* out, size_t size) {
#ifdef _WIN32
  SYSTEMTIME t;
  GetLocalTime(&t);
  return snprintf(out, size, "%04u/%02u/%02u-%02u:%02u:%02u.%03u", (unsigned)t.wYear, (unsigned)t.wMonth,
                  (unsigned)t.wDay, (unsigned)t.wHour, (unsigned)t.wMinute, (unsigned)t.wSecond,
                  (unsigned)t.wMilliseconds);
#else
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  return snprintf(out, size, "%04u/%02u/%02u-%02u:%02u:%02u.%03u", (unsigned)(t.tm_year + 1900),
                  (unsigned)(t.tm_mon + 1), (unsigned)t.tm_mday, (unsigned)t.tm_hour, (unsigned)t.tm_min,
                  (unsigned)t.tm_sec, (unsigned)(tv.tv_usec / 1000));
#endif
}

// Appends to a line buffer, cutting at its end instead of writing past it.
struct LineBuilder {
  char* buf;
  size_t size;
  size_t used;

  void Append(const char* s) {
    if (used + 1 >= size) return;
    size_t n = strlen(s);
    if (n > size - 1 - used) n = size - 1 - used;
    memcpy(buf + used, s, n);
    used += n;
    buf[used] = '\0';
  }
  void AppendV(const char* format, va_list args) {
    if (used + 1 >= size) return;
    int n = vsnprintf(buf + used, size - used, format, args);
    if (n < 0) {
      buf[used] = '\0';
      return;
    }
    used += (size_t)n < size - used ? (size_t)n : size - used - 1;
  }
};

}  // namespace

int ZVQLogLevel(void) {
  char s[32];
  if (ZVQGetEnv("LOG_LEVEL", s, (int)sizeof s) == 0) return LOG_INFO;
  long v = strtol(s, nullptr, 10);
  if (v < -1) v = -1;
  if (v > LOG_DEBUG) v = LOG_DEBUG;
  return (int)v;
}

int ZVQLogDefaultPath(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = ZVQModulePath(buffer, size - 1);
  if (n <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Only a dot in the file name is an extension: a dot in a folder name stays.
  for (int i = n - 1; i >= 1; --i) {
    if (buffer[i] == '/' || buffer[i] == '\\') break;
    if (buffer[i] == '.') {
      buffer[i] = '\0';
      return i;
    }
  }
  return n;
}

int ZVQLogSetPath(const char* path) {
  if (!path) return -1;
  FILE* f = fopen(path, "a+");
  if (!f) return -1;
  fclose(f);
  std::lock_guard<std::mutex> guard(LogMutex());
  snprintf(g_path, sizeof g_path, "%s", path);
  return 0;
}

int ZVQSetLogFile(const char* path) {
  return ZVQLogSetPath(path);
}

namespace {

int LogLine(ErrorCode last_error, int code, const char* format, va_list args) {
  int severity = code & 7;
  if (severity > ZVQLogLevel()) return 0;

  char line[ZVQ_LOG_LINE_SIZE];
  LineBuilder b{line, sizeof line, 0};
  line[0] = '\0';
  char stamp[64];
  FormatTimestamp(stamp, sizeof stamp);
  b.Append(stamp);
  b.Append(" ");
  b.Append(kSeverity[severity]);
  int facility = code & 0x78;
  b.Append(FacilityWord(facility));
  b.AppendV(format, args);
  if (facility == LOG_SYSTEM && severity == LOG_ERROR) {
    char text[1023];
    if (SystemErrorText(last_error, text, (int)sizeof text)) {
      char suffix[1100];
      snprintf(suffix, sizeof suffix, " error=%ld, %s", (long)last_error.value, text);
      b.Append(suffix);
    }
  }

  std::lock_guard<std::mutex> guard(LogMutex());
  if (g_path[0] == '\0') {
    int n = ZVQLogDefaultPath(g_path, ZVQ_LOG_PATH_SIZE - 5);
    if (n <= 0) {
      g_path[0] = '\0';
      return -1;
    }
    memcpy(g_path + n, ".log", 5);
  }
  FILE* f = fopen(g_path, "a+");
  if (!f) return -2;
  int written = fprintf(f, "%s\n", line);
  fflush(f);
  fclose(f);
  return written;
}

}  // namespace

int ZVQLog(int code, const char* format, ...) {
  ErrorCode last_error = TakeLastError();
  // A worker's callback that logs must not be ended by force while it holds
  // the log's lock (or the C library's, while it formats and writes).
  const int guarded = ZVQWorkerIntoCodec();
  va_list args;
  va_start(args, format);
  int n = LogLine(last_error, code, format, args);
  va_end(args);
  if (guarded) ZVQWorkerBackToCallback();
  return n;
}
