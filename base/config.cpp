#include "base/config.h"

#include <cstdio>
#include <cstring>

#include "base/log_platform.h"

namespace {

constexpr size_t kConfigLineRead = 1023;  // fgets area: at most 1022 characters a read
constexpr size_t kPathArea = 1024;        // a composed file path, at most 1023 characters
constexpr size_t kModulePathArea = 1019;  // the program path before ".ini" is added
constexpr size_t kTextWorkArea = 1024;    // GetTextValue's copy of the text
constexpr size_t kTextKeyMax = 255;       // longest key part GetTextValue reads before "="

void ClearArea(char* area, size_t size) {
  if (area && size) std::memset(area, 0, size);
}

// strncpy's contract, which both lookups promise their callers: at most max
// characters, a shorter value padded with zeros, a longer one unterminated.
void CopyPadded(char* dest, const char* src, size_t max) {
  size_t i = 0;
  for (; i < max && src[i]; ++i) dest[i] = src[i];
  for (; i < max; ++i) dest[i] = '\0';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

char* NextToken(char* text, const char* delimiters, char** save) {
  char* s = text ? text : *save;
  if (!s) return nullptr;
  s += std::strspn(s, delimiters);
  if (!*s) {
    *save = s;
    return nullptr;
  }
  char* end = s + std::strcspn(s, delimiters);
  if (*end) {
    *end = '\0';
    *save = end + 1;
  } else {
    *save = end;
  }
  return s;
}

char* TrimValue(char* text) {
  if (!text) return nullptr;
  text[std::strcspn(text, "\r\n#")] = '\0';
  size_t len = std::strlen(text);
  while (len > 0 && IsBlank(text[len - 1])) --len;
  text[len] = '\0';
  while (IsBlank(*text)) ++text;
  return text;
}

bool SplitConfigLine(char* line, char** key, char** value) {
  char* save = nullptr;
  char* k = NextToken(line, "=", &save);
  if (!k || !*k) return false;
  k = TrimValue(k);
  if (!*k) return false;
  char* v = NextToken(nullptr, "=", &save);
  if (!v || !*v) return false;
  v = TrimValue(v);
  if (!*v) return false;
  *key = k;
  *value = v;
  return true;
}

int CutPathToDir(char* path) {
  int len = static_cast<int>(std::strlen(path));
  for (int i = len - 1; i >= 1; --i) {
    if (path[i] == '\\' || path[i] == '/') {
      path[i] = '\0';
      return i;
    }
  }
  return len;
}

int CutPathExtension(char* path) {
  int len = static_cast<int>(std::strlen(path));
  // Only the file name has an extension: a dot in a folder name (a checkout
  // in "ci.AbCd/c", a program file without ".exe") must not cut the path.
  int name = len;
  while (name > 0 && path[name - 1] != '\\' && path[name - 1] != '/') --name;
  for (int i = len - 1; i > name && i >= 1; --i) {
    if (path[i] == '.') {
      path[i] = '\0';
      return i;
    }
  }
  return len;
}

int GetModuleDir(char* area, size_t size) {
  ClearArea(area, size);
  if (!area || size < 2 || PlatformModuleFileName(area, size) <= 0) {
    ClearArea(area, size);
    return 0;
  }
  return CutPathToDir(area);
}

int GetModulePathNoExt(char* area, size_t size) {
  ClearArea(area, size);
  if (!area || size < 2 || PlatformModuleFileName(area, size) <= 0) {
    ClearArea(area, size);
    return 0;
  }
  return CutPathExtension(area);
}

int GetTempDir(char* area, size_t size) {
  if (!area || size == 0) return 0;
  int len = ReadEnvironment("TMP", area, size);
  if (len == 0) len = ReadEnvironment("TEMP", area, size);
  if (len <= 0) {
    // Callers that ignore the result still get an empty text, never a stale path.
    ClearArea(area, size);
    return 0;
  }
  return len;
}

int GetTextValue(const char* text, const char* key, char* value, size_t max) {
  if (!text || !key) return -1;
  char work[kTextWorkArea];
  // Never read further than the work area holds: a received datagram need
  // not end where the caller's buffer does.
  size_t n = 0;
  while (n < kTextWorkArea - 1 && text[n]) ++n;
  std::memcpy(work, text, n);
  work[n] = '\0';

  char* at = std::strstr(work, key);
  if (!at) return -1;

  // The key part read here is not compared with the key: the first
  // occurrence wins even inside a longer name (XNAME= for NAME).
  char found[kTextWorkArea] = "";
  size_t k = std::strcspn(at, "=\r\n");
  if (k >= 1 && k <= kTextKeyMax && at[k] == '=') {
    const char* v = at + k + 1;
    size_t vlen = std::strcspn(v, "\r\n");
    std::memcpy(found, v, vlen);  // vlen < kTextWorkArea: v lies inside work
    found[vlen] = '\0';
  }
  CopyPadded(value, TrimValue(found), max);
  return 1;
}

int GetConfigValue(const char* file_name, const char* key, char* value, size_t max) {
  char path[kPathArea];
  if (!file_name) {
    int len = GetModulePathNoExt(path, kModulePathArea);
    if (len <= 0) return -1;
    std::memcpy(path + len, ".ini", 5);
  } else {
    char dir[kPathArea];
    int n;
    if (GetModuleDir(dir, sizeof dir) > 0) {
      n = std::snprintf(path, sizeof path, "%s%c%s", dir, kPathSeparator, file_name);
    } else {
      n = std::snprintf(path, sizeof path, "%s", file_name);
    }
    // A cut path would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  }

  FILE* file = std::fopen(path, "r");
  if (!file) return -1;
  char line[kConfigLineRead];
  int result = 0;
  while (std::fgets(line, sizeof line, file)) {
    char* k;
    char* v;
    if (!SplitConfigLine(line, &k, &v)) continue;
    if (std::strcmp(k, key) != 0) continue;
    CopyPadded(value, v, max);
    result = static_cast<int>(std::strlen(v));
    break;
  }
  std::fclose(file);
  return result;
}
