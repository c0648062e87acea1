/*
 * Checks the latency probe's text handling. PingParseLine turns one line of ping output into a
 * report pair. PingLineReader cuts a stream of reads into whole lines and passes each one to a
 * callback. Each test walks a table of cases, or one built input, and compares the outcome, with
 * Lines gathering what the callback gets. The expectations fix the rules: reply lines give 1 and
 * their milliseconds, any other line gives 2 and 0, and lines are cut at line feeds only.
 */
#include "client/ping_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PingParseLine, Table) {
  struct Case {
    const char* name;
    const char* line;
    // The report's two values; in these cases 1 pairs with a time and 2 always pairs with 0.
    int wparam;
    long lparam;
  } cases[] = {
      // Windows, English
      {"reply", "Reply from 10.0.0.2: bytes=32 time=3ms TTL=128\r", 1, 3},
      {"reply under 1 ms", "Reply from 10.0.0.2: bytes=32 time<1ms TTL=128\r", 1, 1},
      {"three digits", "Reply from 10.0.0.2: bytes=32 time=254ms TTL=128\r", 1, 254},
      {"header", "Pinging 10.0.0.2 with 32 bytes of data:\r", 2, 0},
      {"blank", "\r", 2, 0},
      {"empty", "", 2, 0},
      {"time-out", "Request timed out.\r", 2, 0},
      {"unreachable", "Reply from 10.0.0.1: Destination host unreachable.\r", 2, 0},
      {"summary", "Approximate round trip times in milli-seconds:\r", 2, 0},
      {"no digit after time=", "Reply from 10.0.0.2: bytes=32 time=ms TTL=128\r", 1, 0},
      // Windows, Simplified Chinese (code page 936)
      {"936 reply",
       "\xC0\xB4\xD7\xD4 10.0.0.2 \xB5\xC4\xBB\xD8\xB8\xB4: \xD7\xD6\xBD\xDA=32 \xCA\xB1\xBC\xE4=3ms "
       "TTL=128\r",
       1, 3},
      {"936 under 1 ms",
       "\xC0\xB4\xD7\xD4 10.0.0.2 \xB5\xC4\xBB\xD8\xB8\xB4: \xD7\xD6\xBD\xDA=32 \xCA\xB1\xBC\xE4<1ms "
       "TTL=128\r",
       1, 1},
      {"936 time-out", "\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1\xA1\xA3\r", 2, 0},
      {"936 header",
       "\xD5\xFD\xD4\xDA Ping 10.0.0.2 \xBE\xDF\xD3\xD0 32 \xD7\xD6\xBD\xDA\xB5\xC4\xCA\xFD\xBE\xDD:\r", 2,
       0},
      // Wine's ping
      {"wine header", "Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:\r", 2, 0},
      {"wine reply", "Reply from 127.0.0.1: bytes=32 time=1ms TTL=64\r", 1, 1},
      {"wine under 1 ms", "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\r", 1, 1},
      {"wine statistics", "\tMinimum = 0ms, Maximum = 1ms, Average = 1ms\r", 2, 0},
      // The pattern order decides, not the position in the line.
      {"order over position", "time=5 \xCA\xB1\xBC\xE4=7", 1, 7},
      {"time= before time<", "time<9 time=4", 1, 4},
      {"atoi reading", "time= -12ms", 1, -12},
  };
  for (const Case& c : cases) {
    PingLineReport r = PingParseLine(c.line);
    EXPECT_EQ(c.wparam, r.wparam) << c.name;
    EXPECT_EQ(c.lparam, r.lparam) << c.name;
  }
}

// Add has the callback's shape and takes the Lines as ctx, so each Feed below passes &lines beside
// Lines::Add.
struct Lines {
  std::vector<std::string> got;
  static void Add(void* ctx, const char* line) { static_cast<Lines*>(ctx)->got.push_back(line); }
};

TEST(PingLineReader, CutsLinesAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"three lines in one read", {"a\r\nb\r\nc\r\n"}, {"a\r", "b\r", "c\r"}},
      {"a line split across reads",
       {"Reply from 10.0.0.2: bytes=32 ti", "me=3ms TTL=128\r", "\n"},
       {"Reply from 10.0.0.2: bytes=32 time=3ms TTL=128\r"}},
      {"text after the last line feed waits", {"one\ntwo"}, {"one"}},
      {"empty lines", {"\n\r\n"}, {"", "\r"}},
      {"nothing", {""}, {}},
  };
  // A new reader for each case, so a line left waiting from one case cannot join the next.
  for (const Case& c : cases) {
    PingLineReader reader;
    Lines lines;
    // Only the line feed cuts, which is why the expected lines keep their carriage returns.
    for (const std::string& chunk : c.chunks) reader.Feed(chunk.data(), chunk.size(), Lines::Add, &lines);
    EXPECT_EQ(c.lines, lines.got) << c.name;
  }
}

TEST(PingLineReader, ChunkEndsAtItsFirstNul) {
  PingLineReader reader;
  Lines lines;
  const char chunk[] = "ab\0cd\nef\n";
  // Only "ab" is read before the NUL. The lone line feed below ends it, and "cd" and "ef" never
  // come out.
  reader.Feed(chunk, sizeof chunk - 1, Lines::Add, &lines);
  reader.Feed("\n", 1, Lines::Add, &lines);
  EXPECT_EQ(std::vector<std::string>{"ab"}, lines.got);
}

TEST(PingLineReader, OverlongLineDoesNotOverflow) {
  PingLineReader reader;
  Lines lines;
  // 2 * kLineMax + 10 x's come before the first line feed, expected as pieces of kLineMax,
  // kLineMax and 10, then "next": four lines in all.
  std::string big(PingLineReader::kLineMax * 2 + 10, 'x');
  big += "\nnext\n";
  // fed in small reads, as a pipe would deliver it
  for (size_t i = 0; i < big.size(); i += 2047) {
    // The last read takes what is left, which is shorter than 2047.
    size_t n = std::min<size_t>(2047, big.size() - i);
    reader.Feed(big.data() + i, n, Lines::Add, &lines);
  }
  ASSERT_EQ(4u, lines.got.size());
  EXPECT_EQ(size_t{PingLineReader::kLineMax}, lines.got[0].size());
  EXPECT_EQ(size_t{PingLineReader::kLineMax}, lines.got[1].size());
  EXPECT_EQ(10u, lines.got[2].size());
  EXPECT_EQ("next", lines.got[3]);
}

}  // namespace
