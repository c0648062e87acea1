// Pack formats 1 and 2: the worked examples, outside vectors, round trips and
// malformed streams.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/zvq_compress.h"
#include "test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Hex(const char* hex) {
  Bytes out;
  unsigned v;
  int n;
  while (sscanf(hex, " %2x%n", &v, &n) == 1) {
    out.push_back((uint8_t)v);
    hex += n;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Bytes in which no 3-byte sequence occurs twice: a de Bruijn-free walk.
Bytes Distinct(int n) {
  Bytes out;
  std::mt19937 rng(1234);
  while ((int)out.size() < n) {
    uint8_t c = (uint8_t)rng();
    out.push_back(c);
    bool repeated = false;
    size_t k = out.size();
    if (k >= 3)
      for (size_t i = 0; i + 3 < k; ++i)
        if (out[i] == out[k - 3] && out[i + 1] == out[k - 2] && out[i + 2] == out[k - 1]) repeated = true;
    if (repeated) out.pop_back();
  }
  return out;
}

Bytes CompressLZ(const Bytes& in) {
  Bytes out(in.size() + 12);
  int32_t n = ZVQCompressLZ(in.data(), out.data(), (int32_t)in.size(), (int32_t)out.size());
  out.resize(n > 0 ? (size_t)n : 0);
  return out;
}

Bytes CompressRLE(const Bytes& in) {
  Bytes out(in.size() + in.size() / 508 + 3);
  int32_t n = ZVQCompressRLE(in.data(), out.data(), (int32_t)in.size(), (int32_t)out.size());
  EXPECT_GT(n, 0);
  out.resize((size_t)n);
  return out;
}

TEST(ZvqLzTest, WorkedExamples) {
  Bytes sixteen = Distinct(16), seventeen = Distinct(17);
  const struct {
    const char* name;
    Bytes in, want;
  } cases[] = {
      {"one byte", Of("A"), Hex("00 00 00 80 41")},
      {"16 distinct", sixteen, Cat({Hex("00 00 00 80"), sixteen})},
      {"17 distinct", seventeen, Cat({Hex("00 00 00 80"), seventeen})},
      {"abcd x10", Repeat(Of("abcd"), 10),
       Cat({Hex("10 00 00 80"), Of("abcd"), Hex("70 45 20"), Of("abcd")})},
      {"1000 zeros", Bytes(1000, 0),
       Hex("f0 00 00 80 00 00 00 00 00 00 ff 00 00 ff 00 00 ff 00 00 e3 00 00 00 00")},
      {"xy run", Cat({Of("xy"), Bytes(40, 0x55)}), Hex("20 00 00 80 78 79 55 55 55 00 00 21 55 55 55 55")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompressLZ(c.in), c.want) << c.name;
    Bytes back(c.in.size());
    EXPECT_EQ(ZVQDecompressLZ(c.want.data(), (int32_t)c.want.size(), back.data(), (int32_t)back.size(),
                              (int32_t)back.size()),
              (int32_t)c.in.size());
    EXPECT_EQ(back, c.in) << c.name;
  }
}

TEST(ZvqLzTest, AllLiteralLengthsAndTheGiveUpRule) {
  // n: expected stream length, 0 for giving up.
  auto want = [](int n) -> int {
    if (n <= 31) return n + 4;
    if (n <= 47) return n + 8;
    if (n <= 61) return 0;
    if (n == 62) return 70;
    if (n <= 78) return n + 12;
    return 0;
  };
  for (int n = 1; n <= 200; ++n) {
    Bytes in = Distinct(n);
    Bytes out(n + 12, 0xEE);
    Bytes guard(64, 0xEE);
    out.insert(out.end(), guard.begin(), guard.end());
    int32_t r = ZVQCompressLZ(in.data(), out.data(), n, n + 12);
    EXPECT_EQ(r, want(n)) << n;
    for (size_t i = n + 12; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << n;
  }
  uint8_t dummy = 0;
  EXPECT_EQ(ZVQCompressLZ(&dummy, &dummy, 0, 1), 0);
  EXPECT_EQ(ZVQCompressLZ(&dummy, &dummy, -3, 1), -3);
  EXPECT_EQ(ZVQDecompressLZ(&dummy, 1, &dummy, 0, 1), 0);
}

// A match runs to the first byte that differs, to at most 255 bytes, and not
// into the last 4 bytes of the input. The input repeats a 20-byte unit for L
// bytes past its first copy, breaks, and ends `tail` bytes later: the first
// item after the 20 literals is a match of min(L, 255, L + tail - 3) bytes,
// wherever the difference falls against the search's word steps.
TEST(ZvqLzTest, MatchesEndAtTheFirstDifferenceTheLongestFormAndTheInputEnd) {
  const Bytes unit = Distinct(20);
  for (int L = 3; L <= 300; ++L) {
    for (int tail : {0, 1, 5, 16, 40}) {
      if (L + tail < 16) continue;  // too close to the end for a match to start
      Bytes in;
      for (int i = 0; i < 20 + L; ++i) in.push_back(unit[i % 20]);
      in.push_back((uint8_t)(unit[L % 20] ^ 0xFF));
      for (int i = 0; i < tail; ++i) in.push_back((uint8_t)(0x80 + 7 * i));
      const Bytes out = CompressLZ(in);
      // A long tail of literals may trip the give-up rule; a short one cannot.
      if (tail <= 5) {
        ASSERT_FALSE(out.empty()) << L << " " << tail;
      }
      if (out.empty()) continue;
      const uint32_t control = out[0] | out[1] << 8 | out[2] << 16 | (uint32_t)out[3] << 24;
      ASSERT_EQ(control & ((1u << 21) - 1), 1u << 20) << L << " " << tail;
      const int nibble = out[24] & 0xF;
      const int len = nibble ? nibble + 2 : out[26];
      const int want = std::min(L, std::min(255, L + tail - 3));
      EXPECT_EQ(len, want) << L << " " << tail;
      Bytes back(in.size());
      ASSERT_EQ(ZVQDecompressLZ(out.data(), (int32_t)out.size(), back.data(), (int32_t)in.size(),
                                (int32_t)in.size()),
                (int32_t)in.size());
      EXPECT_EQ(back, in) << L << " " << tail;
    }
  }
}

TEST(ZvqLzTest, CapacityIsNeverPassed) {
  Bytes in = Repeat(Of("abcdefgh"), 100);
  Bytes full = CompressLZ(in);
  ASSERT_GT(full.size(), 0u);
  for (size_t cap = 0; cap < full.size(); ++cap) {
    Bytes out(cap + 16, 0xEE);
    EXPECT_EQ(ZVQCompressLZ(in.data(), out.data(), (int32_t)in.size(), (int32_t)cap), 0) << cap;
    for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << cap;
  }
}

TEST(ZvqRleTest, WorkedExamples) {
  const struct {
    const char* name;
    Bytes in, want;
  } cases[] = {
      {"empty", Bytes(), Hex("00")},
      {"abc", Of("abc"), Hex("00 61 62 63")},
      {"ABCDEFGH", Of("ABCDEFGH"), Cat({Hex("01"), Of("ABCD"), Hex("01"), Of("EFGH"), Hex("00")})},
      {"WXYZ x3", Repeat(Of("WXYZ"), 3), Cat({Hex("83"), Of("WXYZ"), Hex("00")})},
      {"WXYZ x130", Repeat(Of("WXYZ"), 130), Cat({Hex("ff"), Of("WXYZ"), Hex("83"), Of("WXYZ"), Hex("00")})},
      {"mixed", Cat({Of("ABCD"), Of("EFGH"), Of("EFGH"), Of("IJKL"), Of("xy")}),
       Cat({Hex("01"), Of("ABCD"), Hex("82"), Of("EFGH"), Hex("01"), Of("IJKL"), Hex("00 78 79")})},
      {"ABCDEFGHIJKL", Of("ABCDEFGHIJKL"),
       Cat({Hex("02"), Of("ABCDEFGH"), Hex("01"), Of("IJKL"), Hex("00")})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompressRLE(c.in), c.want) << c.name;
    Bytes back(c.in.size() + 8);
    EXPECT_EQ(ZVQDecompressRLE(c.want.data(), (int32_t)c.want.size(), back.data(), (int32_t)back.size()),
              (int32_t)c.in.size())
        << c.name;
    back.resize(c.in.size());
    EXPECT_EQ(back, c.in) << c.name;
  }
  // A stream that starts with its terminator is all tail.
  Bytes s = Hex("00 01 02 03 04 05");
  uint8_t out[8];
  EXPECT_EQ(ZVQDecompressRLE(s.data(), (int32_t)s.size(), out, 8), 5);
  // Run counts 0 and 1 are taken by a decompressor.
  s = Cat({Hex("80"), Of("QQQQ"), Hex("81"), Of("RRRR"), Hex("00")});
  EXPECT_EQ(ZVQDecompressRLE(s.data(), (int32_t)s.size(), out, 8), 4);
  EXPECT_EQ(memcmp(out, "RRRR", 4), 0);
}

TEST(ZvqCopyTest, OverlappingCopyRepeatsThePattern) {
  uint8_t buf[10] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ZVQCopyBytes(9, buf, buf + 1);
  for (uint8_t v : buf) EXPECT_EQ(v, 7);
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  EXPECT_EQ(ZVQCompareBytes(3, a, b), 0);
  EXPECT_EQ(ZVQCompareBytes(4, a, b), 1);
  EXPECT_EQ(ZVQCompareBytes(0, a, b), 0);
  EXPECT_EQ(ZVQCompareBytes(-1, a, b), 0);
}

// Families of data that exercise literals, runs, the run case and long matches.
Bytes Family(int kind, int n, std::mt19937& rng) {
  Bytes d((size_t)n);
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case 0:
        d[i] = (uint8_t)rng();
        break;  // random
      case 1:
        d[i] = rng() % 50 == 0 ? (uint8_t)rng() : 0;
        break;  // sparse
      case 2:
        d[i] = (uint8_t)("period7"[i % 7]);
        break;  // periodic
      case 3:
        d[i] = (uint8_t)((i / 13) % 3);
        break;  // runs
      default:
        d[i] = (uint8_t)(rng() % 4 == 0 ? rng() % 3 : (i > 4 ? d[i - 4] : 9));
    }
  }
  return d;
}

// Near the end of its capacity the compressor tests every write; before it,
// a whole group's worth of room at a time. Around the exact stream length,
// every capacity gives the whole stream (the same bytes) or 0, and nothing is
// written past the capacity; data that gives up gives 0 at every capacity.
TEST(ZvqLzTest, CapacitiesAroundTheStreamLength) {
  std::mt19937 rng(31);
  const struct {
    const char* name;
    Bytes in;
  } cases[] = {
      {"sparse", Family(1, 20000, rng)},
      {"runs", Family(3, 20000, rng)},
      {"mixed", Family(4, 20000, rng)},
      {"periodic", Family(2, 5000, rng)},
      {"long zero runs", Cat({Family(1, 3000, rng), Bytes(5000, 0), Family(4, 3000, rng)})},
      {"only long tokens", Repeat(Distinct(20), 2000)},  // groups of 31 three-byte tokens
      {"gives up", Family(0, 3000, rng)},
  };
  for (const auto& c : cases) {
    const int32_t n = (int32_t)c.in.size();
    const Bytes full = CompressLZ(c.in);
    const int32_t length = full.empty() ? n + 12 : (int32_t)full.size();
    for (int32_t cap = std::max(0, length - 130); cap <= length + 130; ++cap) {
      Bytes out((size_t)cap + 16, 0xEE);
      const int32_t r = ZVQCompressLZ(c.in.data(), out.data(), n, cap);
      if (full.empty() || cap < length) {
        ASSERT_EQ(r, 0) << c.name << " " << cap;
      } else {
        ASSERT_EQ(r, length) << c.name << " " << cap;
        ASSERT_TRUE(std::equal(full.begin(), full.end(), out.begin())) << c.name << " " << cap;
      }
      for (size_t i = (size_t)cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.name << " " << cap;
    }
  }
}

void RoundTrip(const Bytes& in, const std::string& what) {
  Bytes lz(in.size() + 12 + 32, 0xEE);
  int32_t n = ZVQCompressLZ(in.data(), lz.data(), (int32_t)in.size(), (int32_t)in.size() + 12);
  for (size_t i = in.size() + 12; i < lz.size(); ++i) ASSERT_EQ(lz[i], 0xEE) << what;
  if (n > 0) {
    Bytes back(in.size());
    ASSERT_EQ(ZVQDecompressLZ(lz.data(), n, back.data(), (int32_t)back.size(), (int32_t)back.size()),
              (int32_t)in.size())
        << what;
    ASSERT_EQ(back, in) << what;
  }
  Bytes rle = CompressRLE(in);
  Bytes back(in.size());
  ASSERT_EQ(ZVQDecompressRLE(rle.data(), (int32_t)rle.size(), back.data(), (int32_t)back.size()),
            (int32_t)in.size())
      << what;
  ASSERT_EQ(back, in) << what;
}

TEST(ZvqRoundTripTest, EveryLengthToEightyAndLargeSizes) {
  std::mt19937 rng(42);
  for (int kind = 0; kind < 5; ++kind) {
    for (int n = 0; n <= 80; ++n)
      RoundTrip(Family(kind, n, rng), "kind " + std::to_string(kind) + " n " + std::to_string(n));
    for (int n : {1000, 4095, 65536, 1 << 20})
      RoundTrip(Family(kind, n, rng), "kind " + std::to_string(kind) + " n " + std::to_string(n));
  }
}

struct Vector {
  std::string name;
  size_t original;
  std::string note;
};

std::vector<Vector> ReadIndex() {
  std::vector<Vector> out;
  Bytes raw;
  if (!orv_test::ReadFile(orv_test::SharedDir() + "/vectors/quicklz/index.tsv", &raw)) return out;
  std::istringstream lines(std::string(raw.begin(), raw.end()));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    Vector v;
    std::string orig, stream;
    std::getline(f, v.name, '\t');
    std::getline(f, orig, '\t');
    std::getline(f, stream, '\t');
    std::getline(f, v.note);
    if (v.name.empty()) continue;
    v.original = std::stoul(orig);
    out.push_back(v);
  }
  return out;
}

// Streams made by the published QuickLZ 1.5.0 level-1 compressor.
TEST(ZvqLzTest, OutsideVectorsDecompressExactly) {
  std::vector<Vector> vectors = ReadIndex();
  ASSERT_FALSE(vectors.empty());
  for (const Vector& v : vectors) {
    Bytes in, qlz;
    const std::string base = orv_test::SharedDir() + "/vectors/quicklz/" + v.name;
    ASSERT_TRUE(orv_test::ReadFile(base + ".in", &in)) << v.name;
    ASSERT_TRUE(orv_test::ReadFile(base + ".qlz", &qlz)) << v.name;
    ASSERT_EQ(in.size(), v.original);
    Bytes out(in.size());
    EXPECT_EQ(ZVQDecompressLZ(qlz.data(), (int32_t)qlz.size(), out.data(), (int32_t)out.size(),
                              (int32_t)out.size()),
              (int32_t)in.size())
        << v.name;
    EXPECT_EQ(out, in) << v.name;
    // Our compressor makes the same stream wherever QuickLZ did not start a
    // match in the last 16 bytes.
    Bytes ours = CompressLZ(in);
    if (v.note.find("same stream") != std::string::npos)
      EXPECT_EQ(ours, qlz) << v.name;
    else
      EXPECT_NE(ours, qlz) << v.name;
    Bytes back(in.size());
    ASSERT_GT(ours.size(), 0u) << v.name;
    EXPECT_EQ(ZVQDecompressLZ(ours.data(), (int32_t)ours.size(), back.data(), (int32_t)back.size(),
                              (int32_t)back.size()),
              (int32_t)in.size());
    EXPECT_EQ(back, in) << v.name;
  }
}

// Every stream here sits in a buffer of exactly its size, so ASan reports any
// read past it; the output buffer is exactly the expected size too.
TEST(ZvqMalformedTest, MutatedAndTruncatedStreamsFailInsideTheirBuffers) {
  std::mt19937 rng(99);
  Bytes plain = Family(4, 3000, rng);
  Bytes lz = CompressLZ(plain);
  ASSERT_GT(lz.size(), 0u);
  Bytes rle = CompressRLE(plain);
  const int32_t expected = (int32_t)plain.size();
  int lz_failures = 0, rle_failures = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    for (int which = 0; which < 2; ++which) {
      Bytes s = which == 0 ? lz : rle;
      switch (trial % 3) {
        case 0:
          s.resize(rng() % s.size());
          break;
        case 1:
          s[rng() % s.size()] ^= (uint8_t)(1 + rng() % 255);
          break;
        default:
          for (int k = 0; k < 4; ++k) s[rng() % s.size()] = (uint8_t)rng();
      }
      Bytes exact(s.begin(), s.end());  // a heap block of exactly the stream's size
      std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)expected]);
      int32_t r = which == 0
                      ? ZVQDecompressLZ(exact.data(), (int32_t)exact.size(), out.get(), expected, expected)
                      : ZVQDecompressRLE(exact.data(), (int32_t)exact.size(), out.get(), expected);
      if (r != expected) (which == 0 ? lz_failures : rle_failures)++;
    }
  }
  EXPECT_GT(lz_failures, 0);
  EXPECT_GT(rle_failures, 0);
}

// The long form of a match carries lengths from 18 on; a shorter one entered
// the positions behind it before they were written, reading up to 2 bytes
// past an exactly sized output (found by fuzzing).
TEST(ZvqMalformedTest, LongMatchesShorterThanTheShortFormAreRefused) {
  // "ABCDE", a long match of 10 from the slot of "ABC"... then one of `len`.
  for (int len = 0; len <= 17; ++len) {
    Bytes stream = Hex("60 00 00 80 41 42 43 44 45 50 67 0a 50 67 00");
    stream.back() = (uint8_t)len;
    for (int32_t expected : {16, 5 + 10 + len}) {
      if (expected < 16) continue;
      std::vector<uint8_t> out((size_t)expected);  // exactly sized, on the heap
      EXPECT_EQ(ZVQDecompressLZ(stream.data(), (int32_t)stream.size(), out.data(), expected, expected), -1)
          << len << " " << expected;
    }
  }
  // The first match alone, followed by literals, is a valid stream.
  Bytes ok = Hex("20 00 00 80 41 42 43 44 45 50 67 12 46 47");
  std::vector<uint8_t> out(25);
  EXPECT_EQ(ZVQDecompressLZ(ok.data(), (int32_t)ok.size(), out.data(), 25, 25), 25);
}

TEST(ZvqMalformedTest, NamedFaults) {
  uint8_t out[64];
  // LZ: a match naming an empty slot.
  Bytes empty_slot = Hex("01 00 00 80 13 45");
  EXPECT_EQ(ZVQDecompressLZ(empty_slot.data(), (int32_t)empty_slot.size(), out, 40, 64), -1);
  // LZ: a match whose source is less than 3 bytes back ("aaa" then slot of "aaa" at 0, d = 3 ok;
  // at d = 1 the slot is not entered yet).
  Bytes too_near = Hex("02 00 00 80 61 03 00");
  EXPECT_EQ(ZVQDecompressLZ(too_near.data(), (int32_t)too_near.size(), out, 40, 64), -1);
  // LZ: a match running past the expected length.
  Bytes abcd = CompressLZ(Repeat(Of("abcd"), 10));
  EXPECT_EQ(ZVQDecompressLZ(abcd.data(), (int32_t)abcd.size(), out, 30, 64), -1);
  // LZ: expected beyond the capacity.
  EXPECT_EQ(ZVQDecompressLZ(abcd.data(), (int32_t)abcd.size(), out, 40, 39), -1);
  // LZ: a stream that ends too early.
  EXPECT_EQ(ZVQDecompressLZ(abcd.data(), (int32_t)abcd.size() - 1, out, 40, 64), -1);
  // RLE: a run past the capacity (an expansion bomb).
  Bytes bomb = Cat({Hex("ff"), Of("BOOM"), Hex("ff"), Of("BOOM"), Hex("00")});
  EXPECT_EQ(ZVQDecompressRLE(bomb.data(), (int32_t)bomb.size(), out, 64), -1);
  // RLE: a literal group that claims more words than the stream holds.
  Bytes short_group = Cat({Hex("05"), Of("ABCDEFGH")});
  EXPECT_EQ(ZVQDecompressRLE(short_group.data(), (int32_t)short_group.size(), out, 64), 8);
  // RLE: a tail past the capacity.
  Bytes tail = Cat({Hex("00"), Bytes(65, 1)});
  EXPECT_EQ(ZVQDecompressRLE(tail.data(), (int32_t)tail.size(), out, 64), -1);
}

}  // namespace
