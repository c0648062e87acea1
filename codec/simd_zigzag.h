// The zig-zag of the forward transforms with SSE2's word shuffles alone, for
// the baseline table (no pshufb). Internal to the simd_*.cpp files and in an
// anonymous namespace for the reason simd_dct.h gives.
//
// The transform leaves its quantised coefficients as int16 words in `kRows`
// registers; every output register of eight words is gathered from them
// before the final pack to bytes (packing saturates word by word, so the
// order of the two steps does not matter). The sources are the rows and the
// word interleaves of rows 2j and 2j + 1 (punpcklwd / punpckhwd), which bring
// neighbours along a diagonal into one register. Each output register is an
// OR of groups, a group being words of one source moved into place by a
// word shift (pslldq / psrldq) or by pshufd, pshuflw and pshufhw, then
// masked. The cheapest cover of every output register is searched at compile
// time from the zig-zag table itself, and a compile-time run of the plan on
// word labels checks that it puts every word where the table says.
#ifndef ORV_CODEC_SIMD_ZIGZAG_H
#define ORV_CODEC_SIMD_ZIGZAG_H

#include <emmintrin.h>
#include <stdint.h>

#include <utility>

#include "codec/simd_dct.h"
#include "codec/transform_tables.h"

namespace {
namespace simd_zigzag {

constexpr uint8_t kIdentity = 0xE4;  // pshufd / pshuflw / pshufhw that move nothing

// One group: words of source `source` moved into the output lanes `lanes`.
// shift != 0: a word shift (positive: towards higher lanes), nothing else.
struct Group {
  uint8_t source = 0;
  uint8_t lanes = 0;
  int8_t shift = 0;
  uint8_t dwords = kIdentity;
  uint8_t low = kIdentity;
  uint8_t high = kIdentity;
  bool mask = true;
};

// Where output word p comes from: row `row`, lane `lane` of the transform's
// registers.
struct Word {
  int8_t row;
  int8_t lane;
};

template <int kRows, int kOutputs>
struct Plan {
  static constexpr int kSources = 2 * kRows;
  Group group[kOutputs][8]{};
  int count[kOutputs]{};
};

// The lane of source s that holds (row, lane), or -1. Sources 0..kRows-1 are
// the rows; kRows + 2j and kRows + 2j + 1 the low and high word interleaves
// of rows 2j and 2j + 1.
template <int kRows>
constexpr int LaneIn(int s, Word w) {
  if (s < kRows) return s == w.row ? w.lane : -1;
  const int j = (s - kRows) / 2, high = (s - kRows) % 2;
  if (w.row / 2 != j || w.lane / 4 != high) return -1;
  return 2 * (w.lane % 4) + w.row % 2;
}

// The cheapest way to move the words `from[b]` of one source into lanes b of
// `lanes`; cost counts the instructions, including mask and OR. False when
// one pshufd cannot bring the words of a half within reach.
constexpr bool Realise(const int* from, uint8_t lanes, Group& g, int& cost) {
  bool same_shift = true, in_place = true;
  int shift = 99;
  for (int b = 0; b < 8; ++b) {
    if (!(lanes >> b & 1)) continue;
    const int s = b - from[b];
    if (shift == 99) shift = s;
    same_shift = same_shift && s == shift;
    in_place = in_place && s == 0;
  }
  g.lanes = lanes;
  if (in_place) {
    g.mask = lanes != 0xFF;
    cost = (g.mask ? 1 : 0) + 1;
    return true;
  }
  if (same_shift) {
    g.shift = static_cast<int8_t>(shift);
    // What the shift leaves non-zero is exactly the group: no mask.
    const uint8_t kept = static_cast<uint8_t>(shift > 0 ? 0xFF << shift : 0xFF >> -shift);
    g.mask = kept != lanes;
    cost = 1 + (g.mask ? 1 : 0) + 1;
    return true;
  }
  // The (at most two) dwords each half reads; one that already lies in that
  // half keeps its place, so that pshufd is left out where it can be.
  int slot[4] = {0, 1, 2, 3};
  for (int h = 0; h < 2; ++h) {
    int need[2] = {};
    int n = 0;
    for (int b = 4 * h; b < 4 * h + 4; ++b) {
      if (!(lanes >> b & 1)) continue;
      const int d = from[b] / 2;
      if ((n > 0 && need[0] == d) || (n > 1 && need[1] == d)) continue;
      if (n == 2) return false;
      need[n++] = d;
    }
    if (n == 2 && need[1] / 2 == h) {
      const int d = need[0];
      need[0] = need[1];
      need[1] = d;
    }
    if (n >= 1 && need[0] / 2 == h) {
      slot[need[0]] = need[0];
      if (n == 2) slot[need[0] ^ 1] = need[1];
    } else {
      for (int i = 0; i < n; ++i) slot[2 * h + i] = need[i];
    }
  }
  g.dwords = static_cast<uint8_t>(slot[0] | slot[1] << 2 | slot[2] << 4 | slot[3] << 6);
  uint8_t word[2] = {kIdentity, kIdentity};
  for (int h = 0; h < 2; ++h) {
    int fields = 0;
    for (int j = 0; j < 4; ++j) {
      const int b = 4 * h + j;
      int w = j;
      if (lanes >> b & 1) w = 2 * (slot[2 * h] == from[b] / 2 ? 0 : 1) + from[b] % 2;
      fields |= w << (2 * j);
    }
    word[h] = static_cast<uint8_t>(fields);
  }
  g.low = word[0];
  g.high = word[1];
  g.mask = lanes != 0xFF;
  cost = (g.dwords != kIdentity) + (g.low != kIdentity) + (g.high != kIdentity) + (g.mask ? 1 : 0) + 1;
  return true;
}

// The cheapest cover of every output register, by a search over the sets of
// lanes already filled.
template <int kRows, int kOutputs>
constexpr Plan<kRows, kOutputs> MakePlan(const Word* words) {
  using P = Plan<kRows, kOutputs>;
  P plan{};
  for (int k = 0; k < kOutputs; ++k) {
    // Candidate groups: every source and every set of lanes it can fill.
    Group candidate[P::kSources * 256]{};
    int candidate_cost[P::kSources * 256]{};
    int n = 0;
    for (int s = 0; s < P::kSources; ++s) {
      int from[8] = {};
      uint8_t available = 0;
      for (int b = 0; b < 8; ++b) {
        from[b] = LaneIn<kRows>(s, words[8 * k + b]);
        if (from[b] >= 0) available = static_cast<uint8_t>(available | 1 << b);
      }
      for (int sub = available; sub > 0; sub = (sub - 1) & available) {
        Group g{};
        g.source = static_cast<uint8_t>(s);
        int cost = 0;
        if (!Realise(from, static_cast<uint8_t>(sub), g, cost)) continue;
        candidate[n] = g;
        candidate_cost[n++] = cost;
      }
    }
    constexpr int kNone = 1 << 20;
    int best[256]{};
    int last[256]{};
    for (int m = 1; m < 256; ++m) best[m] = kNone;
    for (int m = 0; m < 255; ++m) {
      if (best[m] == kNone) continue;
      int low = 0;
      while (m >> low & 1) ++low;
      for (int c = 0; c < n; ++c) {
        const int lanes = candidate[c].lanes;
        if (!(lanes >> low & 1) || (lanes & m)) continue;
        if (best[m] + candidate_cost[c] < best[m | lanes]) {
          best[m | lanes] = best[m] + candidate_cost[c];
          last[m | lanes] = c;
        }
      }
    }
    for (int m = 255; m != 0; m &= ~candidate[last[m]].lanes)
      plan.group[k][plan.count[k]++] = candidate[last[m]];
  }
  return plan;
}

// The plan run on labels: every source lane holds the number of the word it
// carries (row * 8 + lane), and every output lane must end up with the word
// the table names for it.
template <int kRows, int kOutputs>
constexpr bool Check(const Plan<kRows, kOutputs>& plan, const Word* words) {
  for (int k = 0; k < kOutputs; ++k) {
    int out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int filled = 0;
    for (int i = 0; i < plan.count[k]; ++i) {
      const Group& g = plan.group[k][i];
      int src[8] = {};
      for (int b = 0; b < 8; ++b) {
        const int j = (g.source - kRows) / 2, high = (g.source - kRows) % 2;
        src[b] = g.source < kRows ? g.source * 8 + b : (2 * j + b % 2) * 8 + 4 * high + b / 2;
      }
      int v[8] = {};
      const bool moved = g.shift != 0;
      for (int b = 0; b < 8; ++b) {
        if (moved) {
          const int a = b - g.shift;
          v[b] = a >= 0 && a < 8 ? src[a] : -1;  // shifted-in zeros
        } else {
          const int d = g.dwords >> (2 * (b / 2)) & 3;  // pshufd
          v[b] = src[2 * d + b % 2];
        }
      }
      if (!moved) {
        int w[8] = {};
        for (int b = 0; b < 8; ++b) w[b] = v[4 * (b / 4) + ((b < 4 ? g.low : g.high) >> (2 * (b % 4)) & 3)];
        for (int b = 0; b < 8; ++b) v[b] = w[b];
      }
      for (int b = 0; b < 8; ++b) {
        const bool in = (g.lanes >> b & 1) != 0;
        if (!in && !g.mask && v[b] != -1) return false;  // an unmasked stray word
        if (!in) continue;
        if (filled >> b & 1) return false;
        filled |= 1 << b;
        out[b] = v[b];
      }
    }
    if (filled != 0xFF) return false;
    for (int b = 0; b < 8; ++b)
      if (out[b] != words[8 * k + b].row * 8 + words[8 * k + b].lane) return false;
  }
  return true;
}

inline __m128i Mask(uint8_t lanes) {
  auto lane = [lanes](int b) { return static_cast<short>((lanes >> b & 1) ? -1 : 0); };
  return _mm_set_epi16(lane(7), lane(6), lane(5), lane(4), lane(3), lane(2), lane(1), lane(0));
}

// The shifts and shuffles take their count as a template argument: without
// optimisation GCC's intrinsics are macros that accept only an immediate,
// which a member of a constexpr local is not to them.
template <int kBytes>
inline __m128i ShiftUp(__m128i v) {
  return _mm_slli_si128(v, kBytes);
}
template <int kBytes>
inline __m128i ShiftDown(__m128i v) {
  return _mm_srli_si128(v, kBytes);
}
template <int kOrder>
inline __m128i Dwords(__m128i v) {
  return _mm_shuffle_epi32(v, kOrder);
}
template <int kOrder>
inline __m128i LowWords(__m128i v) {
  return _mm_shufflelo_epi16(v, kOrder);
}
template <int kOrder>
inline __m128i HighWords(__m128i v) {
  return _mm_shufflehi_epi16(v, kOrder);
}

// Group I of output register K of the plan, from the sources.
template <const auto& kPlan, int K, int I>
inline __m128i GroupWords(const __m128i* sources) {
  constexpr Group g = kPlan.group[K][I];
  __m128i v = sources[g.source];
  if constexpr (g.shift > 0) v = ShiftUp<2 * g.shift>(v);
  if constexpr (g.shift < 0) v = ShiftDown<-2 * g.shift>(v);
  if constexpr (g.shift == 0 && g.dwords != kIdentity) v = Dwords<g.dwords>(v);
  if constexpr (g.shift == 0 && g.low != kIdentity) v = LowWords<g.low>(v);
  if constexpr (g.shift == 0 && g.high != kIdentity) v = HighWords<g.high>(v);
  if constexpr (g.mask) v = _mm_and_si128(v, Mask(g.lanes));
  return v;
}

template <const auto& kPlan, int K, size_t... I>
inline __m128i Output(const __m128i* sources, std::index_sequence<I...>) {
  __m128i v = _mm_setzero_si128();
  ((v = I == 0 ? GroupWords<kPlan, K, I>(sources) : _mm_or_si128(v, GroupWords<kPlan, K, I>(sources))), ...);
  return v;
}

template <const auto& kPlan, size_t... K>
inline void Outputs(const __m128i* sources, __m128i* out, std::index_sequence<K...>) {
  ((out[K] = Output<kPlan, K>(sources, std::make_index_sequence<kPlan.count[K]>())), ...);
}

// The words of the plan's outputs from the transform's kRows rows q.
template <const auto& kPlan, int kRows, int kOutputs>
inline void Gather(const __m128i* q, __m128i* out) {
  __m128i sources[2 * kRows];
  for (int i = 0; i < kRows; ++i) sources[i] = q[i];
  for (int j = 0; j < kRows / 2; ++j) {
    sources[kRows + 2 * j] = _mm_unpacklo_epi16(q[2 * j], q[2 * j + 1]);
    sources[kRows + 2 * j + 1] = _mm_unpackhi_epi16(q[2 * j], q[2 * j + 1]);
  }
  Outputs<kPlan>(sources, out, std::make_index_sequence<kOutputs>());
}

// The arrangement of Block8WordsTowardZero's output that this zig-zag takes:
// the cheapest cover that a local search over the groups and pairs found
// (74 instructions with the unpacks; rows of the transposed block need 88).
inline constexpr simd_dct::Layout8 kLayout8 = {{2, 1, 0, 3, 4, 7, 6, 5},
                                               {3, 5, 10, 12, 7, 14, 1, 8, 0, 4, 2, 6, 9, 13, 11, 15}};

// Sources of the 8x8 zig-zag: the words of kLayout8.
struct Words8 {
  Word at[64];
};
constexpr Words8 MakeWords8() {
  Words8 t{};
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      const int w = simd_dct::WordOf(kLayout8, u, v);
      t.at[ZVQZigzag8[u * 8 + v]] = Word{static_cast<int8_t>(w / 8), static_cast<int8_t>(w % 8)};
    }
  return t;
}
inline constexpr Words8 kWords8 = MakeWords8();
inline constexpr Plan<8, 8> kPlan8 = MakePlan<8, 8>(kWords8.at);
static_assert(Check(kPlan8, kWords8.at), "the 8x8 plan is the zig-zag table's");

}  // namespace simd_zigzag
}  // namespace

#endif  // ORV_CODEC_SIMD_ZIGZAG_H
