// The forward 4x4 transform of the 128-bit tables, eight blocks at a time:
// block k of a group in 16-bit lane k of every register, so that the whole
// transform is vertical arithmetic with no shuffle inside a block. Internal
// to the simd_*.cpp files and in an anonymous namespace for the reason
// simd_dct.h gives.
//
// The side-4 basis is 129 (s0 + s1), 129 (s0 - s1), 169 d0 + 70 d1 and
// 70 d0 - 169 d1 over the folds s0 = x0 + x3, s1 = x1 + x2, d0 = x0 - x3,
// d1 = x1 - x2. Both dimensions are folded first, in 16 bits (every fold of
// samples 0..255 stays within +-4080), and each coefficient is then one
// product of a fold by a product of two basis magnitudes, all of which fit
// int16 (at most 169 * 169 = 28561):
// - vertical and horizontal frequency both even: 16641 f, quantised in 16
//   bits: |16641 f| >> (16 + s) is (|f| * 16641 >> 16) >> s, and pmulhuw
//   gives both steps (the second by 2^(16 - s));
// - one of them odd: two terms, one pmaddwd;
// - both odd: four terms, two pmaddwd;
// the 32-bit sums go through the float quantiser of simd_dct.h, under the
// rounding toward zero that the plane walk holds (TowardZero). Every value
// is the exact integer of the plain kernels, so the bytes are theirs.
//
// Samples go in uncentred: a fold that subtracts as many samples as it adds
// loses the 128 on its own; only the fold of all 16 (the DC) carries
// 16 * 128, taken off once.
#ifndef ORV_CODEC_SIMD_DCT4_LANES_H
#define ORV_CODEC_SIMD_DCT4_LANES_H

#include <emmintrin.h>
#include <xmmintrin.h>
#include <stdint.h>

#include "codec/simd_dct.h"
#include "codec/simd_v128.h"
#include "codec/transform_tables.h"

namespace {
namespace simd_dct4 {

constexpr int kA = kZVQForwardMagnitudes4[0];  // 129: the even rows
constexpr int kB = kZVQForwardMagnitudes4[1];  // 169 and
constexpr int kC = kZVQForwardMagnitudes4[3];  // 70: the odd rows
static_assert(kZVQForwardMagnitudes4[2] == kA, "rows 0 and 2 share one magnitude");
static_assert(ZVQForwardBasis4.row[1][0] == kB && ZVQForwardBasis4.row[1][1] == kC &&
                  ZVQForwardBasis4.row[1][2] == -kC && ZVQForwardBasis4.row[1][3] == -kB,
              "row 1 is 169 d0 + 70 d1");
static_assert(ZVQForwardBasis4.row[3][0] == kC && ZVQForwardBasis4.row[3][1] == -kB &&
                  ZVQForwardBasis4.row[3][2] == kB && ZVQForwardBasis4.row[3][3] == -kC,
              "row 3 is 70 d0 - 169 d1");
static_assert(ZVQForwardBasis4.row[2][0] == kA && ZVQForwardBasis4.row[2][1] == -kA &&
                  ZVQForwardBasis4.row[2][2] == -kA && ZVQForwardBasis4.row[2][3] == kA,
              "row 2 is 129 (s0 - s1)");
static_assert(kB * kB <= 32767 && kA * kA <= 32767 && kA * kB <= 32767, "the products fit int16");

// The odd rows as weights of (d0, d1): row 1 and row 3.
constexpr int kOdd[2][2] = {{kB, kC}, {kC, -kB}};

// The quantiser's factors of one level, per coefficient u * 4 + v (u
// vertical), each broadcast to the lanes: 2^(16 - s) for the 16-bit
// quantiser of the even-even coefficients (in m), 2^-(16 + s) for the float
// one of the others (in f, lanes 0-3 and 4-7 alike).
struct LevelVectors {
  __m128i m[16];
  __m128 f[16][2];
};

inline bool EvenEven(int k) {
  return ((k >> 2) & 1) == 0 && (k & 1) == 0;
}

inline void MakeLevel(int32_t level, LevelVectors* out) {
  const int32_t* s = ZVQShiftTable4.row[simd_dct::Row(level, 5)];
  for (int k = 0; k < 16; ++k) {
    out->m[k] = _mm_set1_epi16(static_cast<int16_t>(EvenEven(k) ? 1u << (16 - s[k]) : 0));
    out->f[k][0] = out->f[k][1] = _mm_set1_ps(simd_dct::RestScale(s[k]));
  }
}

inline __m128i Pair(int a, int b) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// The four folds of one dimension: f[0] = x0 + x1 + x2 + x3,
// f[1] = (x0 + x3) - (x1 + x2), f[2] = x0 - x3, f[3] = x1 - x2.
struct Folds {
  __m128i f[4];
};

inline Folds Fold(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i s0 = _mm_add_epi16(x0, x3), s1 = _mm_add_epi16(x1, x2);
  return Folds{{_mm_add_epi16(s0, s1), _mm_sub_epi16(s0, s1), _mm_sub_epi16(x0, x3), _mm_sub_epi16(x1, x2)}};
}

// q = sign(f) floor(floor(16641 |f| / 2^16) / 2^s), as int16.
inline __m128i QuantiseEvenEven(__m128i f, __m128i multiplier) {
  const __m128i sign = _mm_srai_epi16(f, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(f, sign), sign);
  const __m128i scaled = _mm_mulhi_epu16(magnitude, _mm_set1_epi16(static_cast<int16_t>(kA * kA)));
  const __m128i q = _mm_mulhi_epu16(scaled, multiplier);
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// a * p + b * r per lane, as int32 (blocks 0-3, blocks 4-7) quantised.
template <class Dct>
inline __m128i QuantiseTwo(__m128i lo, __m128i hi, int a, int b, const __m128* scales) {
  const __m128i w = Pair(a, b);
  return Dct::QuantiseTowardZero(_mm_madd_epi16(lo, w), _mm_madd_epi16(hi, w), scales);
}

// The same for four terms, over two interleaved pairs.
template <class Dct>
inline __m128i QuantiseFour(const __m128i* first, const __m128i* second, int a, int b, int c, int d,
                            const __m128* scales) {
  const __m128i w1 = Pair(a, b), w2 = Pair(c, d);
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(first[0], w1), _mm_madd_epi16(second[0], w2));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(first[1], w1), _mm_madd_epi16(second[1], w2));
  return Dct::QuantiseTowardZero(lo, hi, scales);
}

// Words p and r of every lane interleaved: [0] blocks 0-3, [1] blocks 4-7.
struct Interleaved {
  __m128i half[2];
};
inline Interleaved Interleave(__m128i p, __m128i r) {
  return Interleaved{{_mm_unpacklo_epi16(p, r), _mm_unpackhi_epi16(p, r)}};
}

// The samples of eight blocks (16 bytes each) as x[r], r = 4 i + j, the
// sample of row i and column j of block k in lane k: three rounds of
// interleaves, then widened.
inline void LoadLanes(const uint8_t* const* block, __m128i* x) {
  __m128i a[4][2];
  for (int p = 0; p < 4; ++p) {
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[2 * p]));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[2 * p + 1]));
    a[p][0] = _mm_unpacklo_epi8(l0, l1);  // samples 0-7, blocks 2p and 2p + 1 side by side
    a[p][1] = _mm_unpackhi_epi8(l0, l1);  // samples 8-15
  }
  const __m128i zero = _mm_setzero_si128();
  for (int h = 0; h < 2; ++h) {
    // Samples h * 8 + 0..3 (b[q][0]) and + 4..7 (b[q][1]) of blocks 4q..4q+3.
    __m128i b[2][2];
    for (int q = 0; q < 2; ++q) {
      b[q][0] = _mm_unpacklo_epi16(a[2 * q][h], a[2 * q + 1][h]);
      b[q][1] = _mm_unpackhi_epi16(a[2 * q][h], a[2 * q + 1][h]);
    }
    for (int h2 = 0; h2 < 2; ++h2) {
      // Two samples of all eight blocks each.
      const __m128i c0 = _mm_unpacklo_epi32(b[0][h2], b[1][h2]);
      const __m128i c1 = _mm_unpackhi_epi32(b[0][h2], b[1][h2]);
      const int base = h * 8 + h2 * 4;
      x[base + 0] = _mm_unpacklo_epi8(c0, zero);
      x[base + 1] = _mm_unpackhi_epi8(c0, zero);
      x[base + 2] = _mm_unpacklo_epi8(c1, zero);
      x[base + 3] = _mm_unpackhi_epi8(c1, zero);
    }
  }
}

// Output slot of zig-zag position z: StoreLanes packs slots 2m and 2m + 1
// into one register and its interleaves leave every block's even slots in
// bytes 0-7 and its odd slots in bytes 8-15.
constexpr int SlotOf(int z) {
  return z < 8 ? 2 * z : 2 * (z - 8) + 1;
}

// Sixteen words per lane (slot s: the coefficient at zig-zag position z with
// SlotOf(z) = s) to the 16 coefficient bytes of each of the n first blocks.
inline void StoreLanes(const __m128i* slot, int8_t* const* out, int n) {
  __m128i r[8], t[8], u[8], v[8];
  for (int m = 0; m < 8; ++m) r[m] = _mm_packs_epi16(slot[2 * m], slot[2 * m + 1]);
  for (int a = 0; a < 4; ++a) {  // each block's word: slots (4a, 4a + 2), (4a + 1, 4a + 3)
    t[2 * a] = _mm_unpacklo_epi8(r[2 * a], r[2 * a + 1]);
    t[2 * a + 1] = _mm_unpackhi_epi8(r[2 * a], r[2 * a + 1]);
  }
  for (int k = 0; k < 4; ++k) {  // each block's dword: four slots; blocks 0-3, 4-7
    const int i = k + (k & 2);   // t 0, 1, 4, 5 with t 2, 3, 6, 7
    u[i] = _mm_unpacklo_epi16(t[i], t[i + 2]);
    u[i + 2] = _mm_unpackhi_epi16(t[i], t[i + 2]);
  }
  for (int i = 0; i < 4; ++i) {  // each block's qword: the even or the odd slots
    v[2 * i] = _mm_unpacklo_epi32(u[i], u[i + 4]);
    v[2 * i + 1] = _mm_unpackhi_epi32(u[i], u[i + 4]);
  }
  // v[0], v[1]: even slots of blocks 0-1, 2-3; v[2], v[3]: their odd slots;
  // v[4..7] the same for blocks 4-7.
  __m128i block[8];
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 2; ++i) {
      block[4 * g + 2 * i] = _mm_unpacklo_epi64(v[4 * g + i], v[4 * g + 2 + i]);
      block[4 * g + 2 * i + 1] = _mm_unpackhi_epi64(v[4 * g + i], v[4 * g + 2 + i]);
    }
  for (int k = 0; k < n; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k]), block[k]);
}

// One group: the samples x (uncentred) and the factors of each lane's level
// to the quantised words per output slot.
template <class Dct>
inline void Transform(const __m128i* x, const LevelVectors& l, __m128i* slot) {
  // Vertical folds of every column j: e[j] (rows 0 and 2), d0/d1 (rows 1, 3).
  Folds col[4];
  for (int j = 0; j < 4; ++j) col[j] = Fold(x[j], x[4 + j], x[8 + j], x[12 + j]);
  // Horizontal folds of each vertical one: h[w].f[g] for vertical fold w.
  Folds h[4];
  for (int w = 0; w < 4; ++w) h[w] = Fold(col[0].f[w], col[1].f[w], col[2].f[w], col[3].f[w]);
  h[0].f[0] = _mm_sub_epi16(h[0].f[0], _mm_set1_epi16(16 * 128));

  auto put = [&](int u, int v, __m128i q) { slot[SlotOf(ZVQZigzag4[u * 4 + v])] = q; };
  // Vertical fold w = 0, 1 is row u = 0, 2 (times 129); the same for the
  // horizontal fold g and column v.
  for (int w = 0; w < 2; ++w)
    for (int g = 0; g < 2; ++g) put(2 * w, 2 * g, QuantiseEvenEven(h[w].f[g], l.m[2 * w * 4 + 2 * g]));
  // Even rows, odd columns: 129 (A d0 + B d1) over the horizontal odd folds.
  for (int w = 0; w < 2; ++w) {
    const Interleaved p = Interleave(h[w].f[2], h[w].f[3]);
    for (int o = 0; o < 2; ++o) {
      const int u = 2 * w, v = 2 * o + 1;
      put(u, v, QuantiseTwo<Dct>(p.half[0], p.half[1], kA * kOdd[o][0], kA * kOdd[o][1], l.f[u * 4 + v]));
    }
  }
  // Odd rows, even columns: 129 times the odd rows' weights over the
  // horizontal even folds of d0 and d1.
  for (int g = 0; g < 2; ++g) {
    const Interleaved p = Interleave(h[2].f[g], h[3].f[g]);
    for (int o = 0; o < 2; ++o) {
      const int u = 2 * o + 1, v = 2 * g;
      put(u, v, QuantiseTwo<Dct>(p.half[0], p.half[1], kA * kOdd[o][0], kA * kOdd[o][1], l.f[u * 4 + v]));
    }
  }
  // Odd rows, odd columns: pairs (d0, d1) of the horizontal fold d0 (first)
  // and d1 (second).
  const Interleaved first = Interleave(h[2].f[2], h[3].f[2]);
  const Interleaved second = Interleave(h[2].f[3], h[3].f[3]);
  for (int ou = 0; ou < 2; ++ou)
    for (int ov = 0; ov < 2; ++ov) {
      const int u = 2 * ou + 1, v = 2 * ov + 1;
      put(u, v,
          QuantiseFour<Dct>(first.half, second.half, kOdd[ou][0] * kOdd[ov][0], kOdd[ou][1] * kOdd[ov][0],
                            kOdd[ou][0] * kOdd[ov][1], kOdd[ou][1] * kOdd[ov][1], l.f[u * 4 + v]));
    }
}

// The plane walk: marked blocks eight at a time (a short last group repeats
// its last block in the free lanes and stores only its own).
template <class Dct>
inline void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
                   int32_t quality) {
  LevelVectors level[2];
  MakeLevel(0, &level[0]);
  MakeLevel(quality, &level[1]);
  const bool one_level = simd_dct::Row(quality, 5) == 0;
  const TowardZero rounding;
  int32_t b = 0;
  for (;;) {
    int32_t pick[8];
    int n = 0;
    for (; b < blocks && n < 8; ++b)
      if (time_map[b]) pick[n++] = b;
    if (n == 0) break;
    for (int k = n; k < 8; ++k) pick[k] = pick[n - 1];
    const uint8_t* in[8];
    int8_t* out[8];
    // Lanes at the frame's quality (state other than 1) and at level 0.
    alignas(16) int32_t heavy[8];
    int heavy_count = 0;
    for (int k = 0; k < 8; ++k) {
      in[k] = samples + static_cast<intptr_t>(pick[k]) * 16;
      out[k] = coefficients + static_cast<intptr_t>(pick[k]) * 16;
      const bool h = time_map[pick[k]] != 1;
      heavy[k] = -static_cast<int32_t>(h);
      heavy_count += h;
    }
    __m128i x[16], slot[16];
    LoadLanes(in, x);
    if (one_level || heavy_count == 0) {
      Transform<Dct>(x, level[0], slot);
    } else if (heavy_count == 8) {
      Transform<Dct>(x, level[1], slot);
    } else {
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(heavy));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(heavy + 4));
      const __m128i words = _mm_packs_epi32(lo, hi);
      const __m128 mask[2] = {_mm_castsi128_ps(lo), _mm_castsi128_ps(hi)};
      LevelVectors mixed;
      for (int k = 0; k < 16; ++k) {
        mixed.m[k] =
            _mm_or_si128(_mm_and_si128(words, level[1].m[k]), _mm_andnot_si128(words, level[0].m[k]));
        for (int i = 0; i < 2; ++i)
          mixed.f[k][i] =
              _mm_or_ps(_mm_and_ps(mask[i], level[1].f[k][i]), _mm_andnot_ps(mask[i], level[0].f[k][i]));
      }
      Transform<Dct>(x, mixed, slot);
    }
    StoreLanes(slot, out, n);
  }
}

}  // namespace simd_dct4
}  // namespace

#endif  // ORV_CODEC_SIMD_DCT4_LANES_H
