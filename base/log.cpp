#include "base/log.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/log_platform.h"

namespace {

constexpr size_t kFolderArea = 1019;  // the folder text: at most 1018 characters
constexpr size_t kPathArea = 1024;
constexpr size_t kLevelArea = 64;
constexpr char kLogFileName[] = "Orvicast.log";
constexpr char kOldLogFileName[] = "Orvicast.old.log";

const char* const kSeverityWords[8] = {"EMERG ",   "ALERT ",  "CRIT ", "ERROR ",
                                       "WARNING ", "NOTICE ", "INFO ", "DEBUG "};

// Appends to line[size] at *len, cutting at size - 1 characters; the line
// has room for a whole line of text and the rest of a long message is lost.
void AppendV(char* line, size_t size, size_t* len, const char* format, va_list args) {
  if (*len + 1 >= size) return;
  size_t room = size - *len;
  int n = std::vsnprintf(line + *len, room, format, args);
  if (n < 0) {
    line[size - 1] = '\0';
    *len = std::strlen(line);
  } else if (static_cast<size_t>(n) >= room) {
    *len = size - 1;
    line[*len] = '\0';
  } else {
    *len += static_cast<size_t>(n);
  }
}

void Append(char* line, size_t size, size_t* len, const char* format, ...) ORV_LOG_PRINTF(4, 5);
void Append(char* line, size_t size, size_t* len, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(line, size, len, format, args);
  va_end(args);
}

// "<folder><separator><name>"; false when the folder is unknown.
bool LogFilePath(char* path, size_t size, const char* name = kLogFileName) {
  char folder[kFolderArea];
  if (GetTempDir(folder, sizeof folder) <= 0) return false;
  int n = std::snprintf(path, size, "%s%c%s", folder, kPathSeparator, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The log has grown past LOG_FILE_LIMIT: it becomes the old log (replacing
// the one before), and the next line starts a new file. Where it cannot be
// moved (another program holds it), it is emptied rather than left to grow.
void StartAfresh(const char* path) {
  char old_path[kPathArea];
  if (LogFilePath(old_path, sizeof old_path, kOldLogFileName)) {
    std::remove(old_path);  // the C runtime's rename does not replace
    if (std::rename(path, old_path) == 0) return;
  }
  FILE* file = std::fopen(path, "wb");
  if (file) std::fclose(file);
}

}  // namespace

int LogLevelLimit(const char* log_level) {
  if (!log_level || !*log_level) return LOG_DEFAULT_LIMIT;
  // atoi's reading, without its undefined overflow.
  long v = std::strtol(log_level, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool LogLevelPasses(int limit, int level) {
  return (level & LOG_SEVERITY_MASK) <= limit;
}

const char* LogSeverityWord(int level) {
  return kSeverityWords[level & LOG_SEVERITY_MASK];
}

const char* LogFacilityWord(int level) {
  switch (level & LOG_FACILITY_MASK) {
    case LOG_SYSTEM:
      return "SYSTEM ";
    case LOG_USER:
      return "USER ";
    default:
      return "UNKOWN ";
  }
}

int LogFormatLine(char* line, size_t size, const LogTime& t, int level, long error, const char* error_text,
                  const char* format, va_list args) {
  if (!line || size == 0) return 0;
  std::memset(line, 0, size);
  char time_text[LOG_TIME_AREA];
  std::snprintf(time_text, sizeof time_text, "%04u/%02u/%02u-%02u:%02u:%02u.%03u", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  size_t len = 0;
  Append(line, size, &len, "%s %s%s", time_text, LogSeverityWord(level), LogFacilityWord(level));
  va_list copy;
  va_copy(copy, args);
  AppendV(line, size, &len, format, copy);
  va_end(copy);
  if ((level & LOG_FACILITY_MASK) == LOG_SYSTEM && (level & LOG_SEVERITY_MASK) == LOG_ERROR && error_text) {
    // The system's text ends in CR LF; the line feed below ends the line, so
    // keeping it would leave a blank line (CR CR LF in a text-mode file).
    size_t text_len = std::strlen(error_text);
    while (text_len > 0 && (error_text[text_len - 1] == '\r' || error_text[text_len - 1] == '\n')) {
      --text_len;
    }
    Append(line, size, &len, " error=%ld, %.*s", error, static_cast<int>(text_len), error_text);
  }
  return static_cast<int>(len);
}

namespace {

// LogWrite's work once the caller's error is saved; runs under the log lock.
int FilterComposeAppend(int level, long error, const char* format, va_list args) {
  char level_text[kLevelArea];
  int n = ReadEnvironment("LOG_LEVEL", level_text, sizeof level_text);
  if (!LogLevelPasses(LogLevelLimit(n > 0 ? level_text : nullptr), level)) return 0;

  LogTime now;
  PlatformLocalTime(&now);
  char error_text[LOG_ERROR_TEXT_MAX + 1];
  const char* error_part = nullptr;
  if ((level & LOG_FACILITY_MASK) == LOG_SYSTEM && (level & LOG_SEVERITY_MASK) == LOG_ERROR &&
      PlatformErrorText(error, error_text, sizeof error_text)) {
    error_part = error_text;
  }
  char line[LOG_LINE_MAX + 1];
  int len = LogFormatLine(line, sizeof line, now, level, error, error_part, format, args);

  char path[kPathArea];
  if (!LogFilePath(path, sizeof path)) return -1;
  FILE* file = std::fopen(path, "a");
  if (!file) return -2;
  std::fputs(line, file);
  std::fputc('\n', file);
  std::fflush(file);
  long size = std::ftell(file);
  std::fclose(file);
  if (size >= LOG_FILE_LIMIT) StartAfresh(path);
  return len + 1;
}

}  // namespace

int LogWrite(LogLockHandle lock, int level, const char* format, ...) {
  // Before anything else: taking the lock and reading the environment may
  // change it.
  long error = PlatformLastError();
  // Everything else, the level test included, under the lock: see log.h.
  PlatformLockEnter(lock);
  va_list args;
  va_start(args, format);
  int result = FilterComposeAppend(level, error, format, args);
  va_end(args);
  PlatformLockLeave(lock);
  return result;
}

void LogReset(LogLockHandle lock) {
  PlatformLockEnter(lock);
  char path[kPathArea];
  if (LogFilePath(path, sizeof path)) {
    FILE* file = std::fopen(path, "wb");
    if (file) std::fclose(file);
  }
  PlatformLockLeave(lock);
}

int WriteHexDump(FILE* file, const void* data, int size) {
  if (size <= 0) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) {
    int column = i % 16;
    if (column == 0) std::fprintf(file, "%04X:", i);
    std::fprintf(file, " %02X", bytes[i]);
    if (column == 15 || i == size - 1) {
      for (int pad = 0; pad < 15 - column; ++pad) std::fputs("   ", file);
      std::fputc(' ', file);
      for (int j = i - column; j <= i; ++j) {
        unsigned char c = bytes[j];
        std::fputc(c >= 32 && c <= 126 ? c : '.', file);
      }
      std::fputs("\r\n", file);
    }
  }
  std::fputs("\r\n", file);
  return 0;
}

int LogHexDump(const char* name, const void* data, int size) {
  LogTime now;
  PlatformLocalTime(&now);
  char time_text[LOG_TIME_AREA];
  std::snprintf(time_text, sizeof time_text, "%04u/%02u/%02u-%02u:%02u:%02u.%03u", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.millisecond);
  char path[kPathArea];
  int len = GetModuleDir(path, sizeof path);
  if (len <= 0) return -2;
  int n = std::snprintf(path + len, sizeof path - len, "/%s", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path - len) return -3;
  // Binary: the dump's rows carry their own CR LF.
  FILE* file = std::fopen(path, "ab");
  if (!file) return -3;
  std::fprintf(file, "%s: %d bytes\n", time_text, size);
  int result = WriteHexDump(file, data, size);
  std::fclose(file);
  return result;
}

bool LogLineLimit::Due(unsigned now) {
  if (logged && now - last < 1000u) return false;
  logged = true;
  last = now;
  return true;
}
