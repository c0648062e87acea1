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

struct Entry {
  int32_t pos;
  uint32_t val;
};

// The length of a match of p against the earlier position o from byte 5 on,
// its first five bytes being equal: the first differing byte, at most limit.
// Kept out of line, so that the item loop around the common short matches
// keeps its values in registers on i686.
__attribute__((noinline)) int32_t LongMatchLength(const uint8_t* a, const uint8_t* b, int32_t inside,
                                                  int32_t limit) {
  // inside: bytes from a to the end of the input.
  int32_t k = 5;
#if defined(__SSE2__)
  // Matches of screen content run long (zero coefficients): sixteen bytes a
  // step while they lie inside the input; the lowest clear bit of the
  // equality mask is the first differing byte.
  while (k <= inside - 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) & 0xFFFFu;
    if (differ) {
      k += (int32_t)__builtin_ctz(differ);
      return k < limit ? k : limit;
    }
    k += 16;
    if (k >= limit) return limit;
  }
#else
  // The first differing byte of two little-endian words is the lowest set
  // byte of their XOR.
  while (k <= inside - 8) {
    uint64_t wa, wb;
    memcpy(&wa, a + k, 8);
    memcpy(&wb, b + k, 8);
    const uint64_t x = wa ^ wb;
    if (x) {
      k += (int32_t)(__builtin_ctzll(x) / 8);
      return k < limit ? k : limit;
    }
    k += 8;
    if (k >= limit) return limit;
  }
#endif
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// The length of a match of p against the earlier position o, whose first
// three bytes are equal: the first differing byte, at most min(n - 4 - p,
// 255). Bytes 3 and 4 are tested alone: most matches end there, and a
// predicted branch lets the next item start before a far source is read.
inline int32_t MatchLength(const uint8_t* s, int32_t n, int32_t p, int32_t o) {
  const uint8_t* a = s + p;
  const uint8_t* b = s + o;
  if (a[3] != b[3]) return 3;
  if (a[4] != b[4]) return 4;
  return LongMatchLength(a, b, n - p, n - 4 - p < kMaxMatch ? n - 4 - p : kMaxMatch);
}

// A source one byte back is taken only in a run: seven equal bytes from p - 3,
// after at least three literals.
__attribute__((noinline)) bool RunCase(const uint8_t* s, int32_t p, int32_t literal_from) {
  if (p - literal_from < 3 || p <= 3) return false;
  for (int32_t i = p - 3; i < p + 3; ++i)
    if (s[i] != s[i + 1]) return false;
  return true;
}

// The state of the LZ compressor between groups.
struct LzState {
  const uint8_t* s;
  int32_t n;
  int32_t p;
  int32_t literal_from;  // where the literals since the last match begin
  uint8_t* out;          // the destination
  int32_t used;
  int32_t capacity;
  uint32_t control;
  int items;
};

// Adds items to the group until it holds 31 or matches may no longer start.
// Unchecked, the caller has made sure that the destination has room for 31
// items of 3 bytes; checked, each write is tested first, and a write that
// would pass the capacity gives false.
//
// Along a run of literals only p moves: the output length is lag + p and
// the item number p - item_base, with lag and item_base changed by matches
// alone, so that on i686 a literal updates no value kept in memory.
template <bool kChecked>
inline bool FillGroup(LzState& st, Entry* slots) {
  const uint8_t* const s = st.s;
  uint8_t* const out = st.out;
  const int32_t match_end = st.n - kMatchTail + 1;  // matches start below it
  int32_t p = st.p;
  int32_t lag = st.used - p;
  int32_t item_base = p - st.items;
  int32_t stop = item_base + kGroupItems < match_end ? item_base + kGroupItems : match_end;
  uint32_t control = st.control;
  bool fits = true;
  while (p < stop) {
    const uint32_t x = Load24Fast(s + p);  // p <= n - 17
    const uint32_t slot = Slot(x);
    Entry& e = slots[slot];
    // An empty slot holds a value that no 24-bit x equals. The slot is
    // rewritten in each branch, so that a literal keeps only x and the slot
    // live.
    const int32_t o = e.pos;
    if (e.val == x && (p - o > 2 || (p == o + 1 && RunCase(s, p, st.literal_from)))) {
      e = Entry{p, x};
      const int32_t len = MatchLength(s, st.n, p, o);
      const uint32_t token = slot << 4;
      int32_t used = lag + p;
      if (len <= 17) {
        if (kChecked && st.capacity - used < 2) {
          fits = false;
          break;
        }
        out[used] = (uint8_t)(token | (uint32_t)(len - 2));
        out[used + 1] = (uint8_t)(token >> 8);
        used += 2;
      } else {
        if (kChecked && st.capacity - used < 3) {
          fits = false;
          break;
        }
        out[used] = (uint8_t)token;
        out[used + 1] = (uint8_t)(token >> 8);
        out[used + 2] = (uint8_t)len;
        used += 3;
      }
      control |= 1u << (p - item_base);
      // One item for len positions.
      item_base += len - 1;
      p += len;
      lag = used - p;
      st.literal_from = p;
      stop = item_base + kGroupItems < match_end ? item_base + kGroupItems : match_end;
    } else {
      if (kChecked && lag + p == st.capacity) {
        fits = false;
        break;
      }
      e = Entry{p, x};
      out[lag + p] = (uint8_t)x;
      ++p;
    }
  }
  st.p = p;
  st.used = lag + p;
  st.items = p - item_base;
  st.control = control;
  return fits;
}

}  // namespace

uint32_t ZVQCompressBound(uint32_t n) {
  uint32_t lz = n + 12;
  uint32_t rle = n + n / 508 + 3;
  return lz > rle ? lz : rle;
}

// A stream that passes the capacity gives 0 wherever it passes it, as does
// giving up; so the groups with room for their longest form run without a
// test a write, and only those near the capacity test each one.
int32_t ZVQCompressLZ(const uint8_t* s, uint8_t* destination, int32_t n, int32_t capacity) {
  if (n <= 0) return n;
  if (capacity < 4) return 0;
  // Position and 24-bit value of a slot side by side (one cache line per
  // lookup); an empty slot holds a value no 24-bit hash input can have.
  Entry slots[kSlots];
  for (int i = 0; i < kSlots; ++i) slots[i] = Entry{-1, 0xFFFFFFFFu};

  LzState st{s, n, 0, 0, destination, 4, capacity, 0, 0};
  int32_t control_at = 0;
  auto next_group = [&]() {
    Store32(destination + control_at, st.control | kControlEnd);
    if (st.used > capacity - 4) return false;
    control_at = st.used;
    st.used += 4;
    st.control = 0;
    st.items = 0;
    return true;
  };
  const int32_t last = n - kMatchTail;
  while (st.p <= last) {
    if (st.items == kGroupItems) {
      // Past the middle the output may never exceed 31/32 of the input consumed.
      const int32_t p = st.p;
      if (p > n / 2 && st.used > p - p / 32) return 0;
      if (!next_group()) return 0;
    }
    const bool fits =
        capacity - st.used >= 3 * kGroupItems ? FillGroup<false>(st, slots) : FillGroup<true>(st, slots);
    if (!fits) return 0;
  }
  // The last 16 bytes and whatever the last match left: literals, with no
  // slot read or written.
  for (; st.p < n; ++st.p) {
    if (st.items == kGroupItems && !next_group()) return 0;
    if (st.used == capacity) return 0;
    destination[st.used++] = s[st.p];
    ++st.items;
  }
  Store32(destination + control_at, st.control | kControlEnd);
  return st.used;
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
