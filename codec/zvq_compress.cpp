#include "zvq_compress.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the LZ compressor reads its input as little-endian words"
#endif

namespace {

constexpr int kSlots = 4096;
constexpr int kGroupItems = 31;
constexpr uint32_t kControlEnd = 0x80000000u;
// Matches start only while at least this many bytes remain.
constexpr int32_t kMatchTail = 17;
// The decompressor copies every item as a literal once fewer remain.
constexpr int32_t kLiteralTail = 11;
constexpr int32_t kMaxMatch = 255;

inline uint32_t Load24(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
}

// The same from one 32-bit load, for positions with a fourth byte behind them.
inline uint32_t Load24Fast(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v & 0xFFFFFFu;
}

inline uint32_t Slot(uint32_t x) {
  return ((x >> 12) ^ x) & 0xFFFu;
}

inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// The output side of the LZ compressor: control words reserved in front of
// their items, every write bounded by the destination capacity.
struct LzWriter {
  uint8_t* out;
  int32_t capacity;
  int32_t used;
  int32_t control_at;
  uint32_t control;
  int items;
  bool overflow;

  bool Reserve(int32_t bytes) {
    if (used > capacity - bytes) {
      overflow = true;
      return false;
    }
    return true;
  }
  void Byte(uint8_t v) {
    if (Reserve(1)) out[used++] = v;
  }
  void StartGroup() {
    if (!Reserve(4)) return;
    control_at = used;
    used += 4;
    control = 0;
    items = 0;
  }
  void EndGroup() { Store32(out + control_at, control | kControlEnd); }
};

int32_t MatchLength(const uint8_t* s, int32_t n, int32_t p, int32_t o) {
  if (s[p + 3] != s[o + 3]) return 3;
  int32_t limit = n - 4 - p;
  if (limit > kMaxMatch) limit = kMaxMatch;
  if (s[p + 4] != s[o + 4]) return 4;
  int32_t k = 5;
#if defined(__SSE2__)
  // Sixteen bytes a step while they lie inside the input (matches of
  // screen content run long: zero coefficients); the lowest clear bit of the
  // equality mask is the first differing byte.
  while (k < limit && k <= n - 16 - p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o + k));
    const unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFFu;
    if (differ) {
      k += (int32_t)__builtin_ctz(differ);
      return k < limit ? k : limit;
    }
    k += 16;
  }
#endif
  // Eight bytes a step while a whole word lies inside the input: the first
  // differing byte of two little-endian words is the lowest set byte of
  // their XOR. The result is the byte loop's below.
  while (k < limit && k <= n - 8 - p) {
    uint64_t a, b;
    memcpy(&a, s + p + k, 8);
    memcpy(&b, s + o + k, 8);
    const uint64_t x = a ^ b;
    if (x) {
      k += (int32_t)(__builtin_ctzll(x) / 8);
      return k < limit ? k : limit;
    }
    k += 8;
  }
  if (k > limit) return limit;
  while (k < limit && s[p + k] == s[o + k]) ++k;
  return k;
}

bool RunCase(const uint8_t* s, int32_t p) {
  for (int32_t i = p - 3; i < p + 3; ++i)
    if (s[i] != s[i + 1]) return false;
  return true;
}

}  // namespace

uint32_t ZVQCompressBound(uint32_t n) {
  uint32_t lz = n + 12;
  uint32_t rle = n + n / 508 + 3;
  return lz > rle ? lz : rle;
}

int32_t ZVQCompressLZ(const uint8_t* s, uint8_t* destination, int32_t n, int32_t capacity) {
  if (n <= 0) return n;
  // Position and 24-bit value of a slot side by side (one cache line per
  // lookup); an empty slot holds a value no 24-bit hash input can have.
  struct Entry {
    int32_t pos;
    uint32_t val;
  };
  Entry slots[kSlots];
  for (int i = 0; i < kSlots; ++i) slots[i] = Entry{-1, 0xFFFFFFFFu};

  LzWriter w{destination, capacity, 0, 0, 0, 0, false};
  w.StartGroup();
  int32_t p = 0;
  int32_t literals = 0;
  while (p <= n - kMatchTail && !w.overflow) {
    if (w.items == kGroupItems) {
      // Past the middle the output may never exceed 31/32 of the input consumed.
      if (p > n / 2 && w.used > p - p / 32) return 0;
      w.EndGroup();
      w.StartGroup();
      if (w.overflow) break;
    }
    const uint32_t x = Load24Fast(s + p);  // p <= n - 17
    const uint32_t slot = Slot(x);
    const Entry e = slots[slot];
    const int32_t o = e.pos;
    slots[slot] = Entry{p, x};
    const bool match = e.val == x && (p - o > 2 || (p == o + 1 && literals >= 3 && p > 3 && RunCase(s, p)));
    if (match) {
      const int32_t len = MatchLength(s, n, p, o);
      const uint32_t token = slot << 4;
      if (len <= 17) {
        if (!w.Reserve(2)) break;
        w.Byte((uint8_t)(token | (uint32_t)(len - 2)));
        w.Byte((uint8_t)(token >> 8));
      } else {
        if (!w.Reserve(3)) break;
        w.Byte((uint8_t)token);
        w.Byte((uint8_t)(token >> 8));
        w.Byte((uint8_t)len);
      }
      w.control |= 1u << w.items;
      ++w.items;
      p += len;
      literals = 0;
    } else {
      w.Byte(s[p]);
      ++w.items;
      ++p;
      ++literals;
    }
  }
  while (p < n && !w.overflow) {
    if (w.items == kGroupItems) {
      w.EndGroup();
      w.StartGroup();
      if (w.overflow) break;
    }
    w.Byte(s[p]);
    ++w.items;
    ++p;
  }
  if (w.overflow) return 0;
  w.EndGroup();
  return w.used;
}

int32_t ZVQDecompressLZ(const uint8_t* src, int32_t source_length, uint8_t* dst, int32_t expected,
                        int32_t capacity) {
  if (expected <= 0) return expected;
  if (expected > capacity || source_length < 4) return -1;
  int32_t slot_pos[kSlots];
  for (int i = 0; i < kSlots; ++i) slot_pos[i] = -1;

  int32_t s = 0;
  int32_t d = 0;
  int32_t entered = 0;  // every position below this one is entered or covered by a match
  uint32_t control = Load32(src);
  s = 4;
  int bit = 0;
  auto enter_upto = [&](int32_t last) {
    for (; entered <= last; ++entered) slot_pos[Slot(Load24(dst + entered))] = entered;
  };

  while (d < expected) {
    if (bit == kGroupItems) {
      if (s > source_length - 4) return -1;
      control = Load32(src + s);
      s += 4;
      bit = 0;
    }
    if (control >> bit & 1u) {
      if (s > source_length - 2) return -1;
      const uint32_t token = (uint32_t)src[s] | (uint32_t)src[s + 1] << 8;
      s += 2;
      int32_t len = (int32_t)(token & 0xF);
      if (len == 0) {
        if (s > source_length - 1) return -1;
        len = src[s++];
        // The long form starts where the short one ends; a shorter match
        // would leave the positions behind it unwritten when they are entered.
        if (len <= kMatchTail) return -1;
      } else {
        len += 2;
      }
      const int32_t o = slot_pos[token >> 4];
      if (o < 0 || o > d - 3 || len > expected - d) return -1;
      const int32_t start = d;
      ZVQCopyBytes(len, dst + o, dst + d);
      d += len;
      enter_upto(start);
      entered = d;
      ++bit;
    } else if (d < expected - kLiteralTail) {
      if (s >= source_length) return -1;
      dst[d++] = src[s++];
      enter_upto(d - 3);
      ++bit;
    } else {
      // The last bytes are all literals; control words still stand between them.
      while (d < expected) {
        if (bit == kGroupItems) {
          s += 4;
          bit = 0;
        }
        if (s >= source_length) return -1;
        dst[d++] = src[s++];
        ++bit;
      }
    }
  }
  return expected;
}

int32_t ZVQCompressRLE(const uint8_t* s, uint8_t* out, int32_t n, int32_t capacity) {
  int32_t used = 0;
  int32_t q = 0;
  if (n < 0) n = 0;
  auto complete = [n](int32_t at) { return at <= n - 4; };
  auto word_eq = [s](int32_t a, int32_t b) { return memcmp(s + a, s + b, 4) == 0; };
  while (complete(q)) {
    if (complete(q + 4) && word_eq(q + 4, q)) {
      int32_t k = 1;
      while (k < 127 && complete(q + 4 * k) && word_eq(q + 4 * k, q)) ++k;
      if (used > capacity - 5) return 0;
      out[used++] = (uint8_t)(0x80 | k);
      memcpy(out + used, s + q, 4);
      used += 4;
      q += 4 * k;
    } else {
      int32_t k = 0;
      for (;;) {
        ++k;
        const int32_t next = q + 4 * k;
        if (k == 127 || !complete(next + 4) || word_eq(next, next + 4)) break;
      }
      if (used > capacity - 1 - 4 * k) return 0;
      out[used++] = (uint8_t)k;
      memcpy(out + used, s + q, (size_t)(4 * k));
      used += 4 * k;
      q += 4 * k;
    }
  }
  const int32_t tail = n - q;
  if (used > capacity - 1 - tail) return 0;
  out[used++] = 0;
  if (tail > 0) memcpy(out + used, s + q, (size_t)tail);
  used += tail;
  return used;
}

int32_t ZVQDecompressRLE(const uint8_t* src, int32_t n, uint8_t* dst, int32_t capacity) {
  int32_t s = 0;
  int32_t d = 0;
  while (s < n) {
    const uint8_t c = src[s++];
    if (c == 0) {
      const int32_t tail = n - s;
      if (tail > capacity - d) return -1;
      if (tail > 0) memcpy(dst + d, src + s, (size_t)tail);
      return d + tail;
    }
    if (c & 0x80) {
      const int32_t k = c & 0x7F;
      if (s > n - 4) return d;
      if (4 * k > capacity - d) return -1;
      for (int32_t i = 0; i < k; ++i) memcpy(dst + d + 4 * i, src + s, 4);
      d += 4 * k;
      s += 4;
    } else {
      for (int32_t i = 0; i < c; ++i) {
        if (s > n - 4) return d;
        if (4 > capacity - d) return -1;
        memcpy(dst + d, src + s, 4);
        d += 4;
        s += 4;
      }
    }
  }
  return d;
}

void ZVQCopyBytes(int32_t n, const uint8_t* source, uint8_t* destination) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
}

int32_t ZVQCompareBytes(int32_t n, const uint8_t* a, const uint8_t* b) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}
