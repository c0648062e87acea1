// The address stubs and the Wi-Fi report filter.
#include "net/netdiag.h"

#include <cstring>

namespace {

// "无线" and "描述" in code page 936, as netsh writes them on a Simplified
// Chinese system.
const char kWireless[] = "\xCE\xDE\xCF\xDF";
const char kDescription[] = "\xC3\xE8\xCA\xF6";

bool StartsWith(const char* line, size_t length, const char* word) {
  size_t n = std::strlen(word);
  return length >= n && std::memcmp(line, word, n) == 0;
}

}  // namespace

int SetDhcp() {
  return 1;
}

int SetStaticIp() {
  return 1;
}

size_t AppendWlanInterfaceLines(const char* report, size_t length, char* output, size_t size) {
  if (report == nullptr || output == nullptr || size == 0) return 0;
  size_t used = strnlen(output, size);
  if (used >= size) return 0;  // not terminated within its area: leave it alone
  size_t appended = 0;
  bool inside = false;
  size_t pos = 0;
  while (pos < length) {
    size_t end = pos;
    while (end < length && report[end] != '\n') ++end;
    size_t line_length = end - pos;
    if (line_length > 0 && report[pos + line_length - 1] == '\r') --line_length;
    const char* line = report + pos;
    pos = end + 1;
    if (!inside) {
      if (!StartsWith(line, line_length, kWireless)) continue;
      inside = true;
    } else if (StartsWith(line, line_length, kDescription)) {
      break;
    }
    if (used + line_length + 1 >= size) break;
    std::memcpy(output + used, line, line_length);
    used += line_length;
    output[used++] = ' ';
    output[used] = '\0';
    appended += line_length + 1;
  }
  return appended;
}
