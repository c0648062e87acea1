#include "client/ping_probe.h"

#include <cstdlib>
#include <cstring>

namespace {

// The order decides, not the position in the line. Every pattern is five
// bytes long, so the number always starts five bytes after its match.
const char* const kTimePatterns[] = {
    "\xCA\xB1\xBC\xE4=",  // 时间= in code page 936
    "\xCA\xB1\xBC\xE4<",  // 时间<
    "time=",
    "time<",
};

}  // namespace

PingLineReport PingParseLine(const char* line) {
  for (const char* pattern : kTimePatterns) {
    const char* hit = std::strstr(line, pattern);
    if (hit) return {1, std::atol(hit + 5)};
  }
  return {2, 0};
}

void PingLineReader::Feed(const char* chunk, size_t n, LineFn fn, void* ctx) {
  const char* end = static_cast<const char*>(std::memchr(chunk, '\0', n));
  if (end) n = static_cast<size_t>(end - chunk);
  for (size_t i = 0; i < n; ++i) {
    char c = chunk[i];
    if (c == '\n') {
      pending_[used_] = '\0';
      fn(ctx, pending_);
      used_ = 0;
      continue;
    }
    if (used_ == kLineMax) {  // no line of ping's is this long: report what we have
      pending_[used_] = '\0';
      fn(ctx, pending_);
      used_ = 0;
    }
    pending_[used_++] = c;
  }
}
