// The latency probe: runs the system's ping command against the projector,
// reads its output through a pipe and reports every line to a window as
// LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS (wParam 1 with the time in ms, or
// wParam 2 for a line without a time).
//
// The line reading and parsing are portable; starting and stopping the
// command (StartPing, StopPing) are Windows-only (ping_probe_win.cpp).
#pragma once

#include <cstddef>

// One report: wparam 1 and the round-trip time, or wparam 2 and 0.
struct PingLineReport {
  int wparam;
  long lparam;
};

// Finds the time in one line of the command's output (English or code page
// 936): the first of the patterns "时间=", "时间<", "time=", "time<" (tried in
// that order) that occurs in the line, and the number after it as atoi reads it.
PingLineReport PingParseLine(const char* line);

// Cuts the command's output into lines. Holds the text after the last line
// feed in a fixed area; a line longer than the area is reported in pieces
// of the area's size instead of growing.
class PingLineReader {
 public:
  enum { kLineMax = 4096 };
  typedef void (*LineFn)(void* ctx, const char* line);
  // A chunk is taken up to its first NUL byte or n bytes. Calls fn for every
  // completed line, in order, without its line feed (a CR before it stays).
  void Feed(const char* chunk, size_t n, LineFn fn, void* ctx);

 private:
  char pending_[kLineMax + 1] = {0};
  size_t used_ = 0;
};

#ifdef _WIN32
struct PingRecord;
typedef PingRecord* PingHandle;

// callback is kept and never called (the probe reports to window with
// SendMessage); retries and period_seconds are only logged. Returns null when
// the host does not resolve or the reader thread cannot start.
PingHandle StartPing(const char* host, int retries, int period_seconds, void* callback, void* window);

// Ends the reader thread and the ping process (asked first, forced after a
// bounded wait) and frees the record; null is ignored. A reader that still
// runs after its termination keeps the record and its handles (logged).
void StopPing(PingHandle handle);

// Dotted IPv4 text of host's first address into out (at least 16 bytes).
// Returns 0, or -1 when the host does not resolve.
int ResolveHostAddress(const char* host, char* out, size_t size);

// For tests: run application (a full path) with the command line made from
// format (one %s for the address) instead of the system's ping; null, null
// restores the system's ping. Not thread-safe against a running StartPing.
void PingSetCommandForTests(const char* application, const char* format);
#endif
