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

// What the kernel needs beyond the shared operations, per register width:
// 128 here (V128 of simd_v128.h), 256 in simd_avx2.cpp (two independent
// groups of eight blocks, one in each 128-bit lane).
template <int kBits>
struct Ops;

template <>
struct Ops<128> : V128 {
  static constexpr int kGroup = 8;
  static R Load(const uint8_t* const* block, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[k]));
  }
  static void Store(R v, int8_t* const* block, int k, int n) {
    if (k < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(block[k]), v);
  }
  static R Zero() { return _mm_setzero_si128(); }
  static R Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static F SetF(float v) { return _mm_set1_ps(v); }
  static R Load32(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static R Sign16(R a) { return _mm_srai_epi16(a, 15); }
  static R Select(R mask, R a, R b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  static F SelectF(R mask, F a, F b) {
    const F m = _mm_castsi128_ps(mask);
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
  }
  static R MulhiU16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R Lo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
};

// The quantiser's factors of one level, per coefficient u * 4 + v (u
// vertical), each broadcast to the lanes: 2^(16 - s) for the 16-bit
// quantiser of the even-even coefficients (in m), 2^-(16 + s) for the float
// one of the others (in f, both halves alike).
template <class O>
struct LevelVectors {
  typename O::R m[16];
  typename O::F f[16][2];
};

inline bool EvenEven(int k) {
  return ((k >> 2) & 1) == 0 && (k & 1) == 0;
}

template <class O>
inline void MakeLevel(int32_t level, LevelVectors<O>* out) {
  const int32_t* s = ZVQShiftTable4.row[simd_dct::Row(level, 5)];
  for (int k = 0; k < 16; ++k) {
    out->m[k] = O::Set16(EvenEven(k) ? 1 << (16 - s[k]) : 0);
    out->f[k][0] = out->f[k][1] = O::SetF(simd_dct::RestScale(s[k]));
  }
}

template <class O>
inline typename O::R Pair(int a, int b) {
  return O::Set32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                       static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// The four folds of one dimension: f[0] = x0 + x1 + x2 + x3,
// f[1] = (x0 + x3) - (x1 + x2), f[2] = x0 - x3, f[3] = x1 - x2.
template <class O>
struct Folds {
  typename O::R f[4];
};

template <class O, class R = typename O::R>
inline Folds<O> Fold(R x0, R x1, R x2, R x3) {
  const R s0 = O::Add16(x0, x3), s1 = O::Add16(x1, x2);
  return Folds<O>{{O::Add16(s0, s1), O::Sub16(s0, s1), O::Sub16(x0, x3), O::Sub16(x1, x2)}};
}

// q = sign(f) floor(floor(16641 |f| / 2^16) / 2^s), as int16.
template <class O, class R = typename O::R>
inline R QuantiseEvenEven(R f, R multiplier) {
  const R sign = O::Sign16(f);
  const R magnitude = O::Sub16(O::Xor(f, sign), sign);
  const R q = O::MulhiU16(O::MulhiU16(magnitude, O::Set16(kA * kA)), multiplier);
  return O::Sub16(O::Xor(q, sign), sign);
}

// Words p and r of every lane interleaved: [0] blocks 0-3, [1] blocks 4-7
// (of each 128-bit lane).
template <class O>
struct Interleaved {
  typename O::R half[2];
};
template <class O, class R = typename O::R>
inline Interleaved<O> Interleave(R p, R r) {
  return Interleaved<O>{{O::Lo16(p, r), O::Hi16(p, r)}};
}

// a * p + b * r per lane, as int32, quantised.
template <class O, class Dct, class R = typename O::R>
inline R QuantiseTwo(const Interleaved<O>& p, int a, int b, const typename O::F* scales) {
  const R w = Pair<O>(a, b);
  return Dct::QuantiseTowardZero(O::Madd(p.half[0], w), O::Madd(p.half[1], w), scales);
}

// The same for four terms, over two interleaved pairs.
template <class O, class Dct, class R = typename O::R>
inline R QuantiseFour(const Interleaved<O>& first, const Interleaved<O>& second, int a, int b, int c, int d,
                      const typename O::F* scales) {
  const R w1 = Pair<O>(a, b), w2 = Pair<O>(c, d);
  const R lo = O::Add32(O::Madd(first.half[0], w1), O::Madd(second.half[0], w2));
  const R hi = O::Add32(O::Madd(first.half[1], w1), O::Madd(second.half[1], w2));
  return Dct::QuantiseTowardZero(lo, hi, scales);
}

// The samples of a group (16 bytes a block) as x[r], r = 4 i + j, the
// sample of row i and column j of block k in word lane k: three rounds of
// interleaves, then widened.
template <class O, class R = typename O::R>
inline void LoadLanes(const uint8_t* const* block, R* x) {
  R a[4][2];
  for (int p = 0; p < 4; ++p) {
    const R l0 = O::Load(block, 2 * p), l1 = O::Load(block, 2 * p + 1);
    a[p][0] = O::Lo8(l0, l1);  // samples 0-7, blocks 2p and 2p + 1 side by side
    a[p][1] = O::Hi8(l0, l1);  // samples 8-15
  }
  const R zero = O::Zero();
  for (int h = 0; h < 2; ++h) {
    // Samples h * 8 + 0..3 (b[q][0]) and + 4..7 (b[q][1]) of blocks 4q..4q+3.
    R b[2][2];
    for (int q = 0; q < 2; ++q) {
      b[q][0] = O::Lo16(a[2 * q][h], a[2 * q + 1][h]);
      b[q][1] = O::Hi16(a[2 * q][h], a[2 * q + 1][h]);
    }
    for (int h2 = 0; h2 < 2; ++h2) {
      // Two samples of all eight blocks each.
      const R c0 = O::Lo32(b[0][h2], b[1][h2]);
      const R c1 = O::Hi32(b[0][h2], b[1][h2]);
      const int base = h * 8 + h2 * 4;
      x[base + 0] = O::Lo8(c0, zero);
      x[base + 1] = O::Hi8(c0, zero);
      x[base + 2] = O::Lo8(c1, zero);
      x[base + 3] = O::Hi8(c1, zero);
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
template <class O, class R = typename O::R>
inline void StoreLanes(const R* slot, int8_t* const* out, int n) {
  R r[8], t[8], u[8], v[8];
  for (int m = 0; m < 8; ++m) r[m] = O::Packs16(slot[2 * m], slot[2 * m + 1]);
  for (int a = 0; a < 4; ++a) {  // each block's word: slots (4a, 4a + 2), (4a + 1, 4a + 3)
    t[2 * a] = O::Lo8(r[2 * a], r[2 * a + 1]);
    t[2 * a + 1] = O::Hi8(r[2 * a], r[2 * a + 1]);
  }
  for (int k = 0; k < 4; ++k) {  // each block's dword: four slots; blocks 0-3, 4-7
    const int i = k + (k & 2);   // t 0, 1, 4, 5 with t 2, 3, 6, 7
    u[i] = O::Lo16(t[i], t[i + 2]);
    u[i + 2] = O::Hi16(t[i], t[i + 2]);
  }
  for (int i = 0; i < 4; ++i) {  // each block's qword: the even or the odd slots
    v[2 * i] = O::Lo32(u[i], u[i + 4]);
    v[2 * i + 1] = O::Hi32(u[i], u[i + 4]);
  }
  // v[0], v[1]: even slots of blocks 0-1, 2-3; v[2], v[3]: their odd slots;
  // v[4..7] the same for blocks 4-7.
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 2; ++i) {
      O::Store(O::Lo64(v[4 * g + i], v[4 * g + 2 + i]), out, 4 * g + 2 * i, n);
      O::Store(O::Hi64(v[4 * g + i], v[4 * g + 2 + i]), out, 4 * g + 2 * i + 1, n);
    }
}

// One group: the samples x (uncentred) and the factors of each lane's level
// to the quantised words per output slot.
template <class O, class Dct, class R = typename O::R>
inline void Transform(const R* x, const LevelVectors<O>& l, R* slot) {
  // Vertical folds of every column j: e[j] (rows 0 and 2), d0/d1 (rows 1, 3).
  Folds<O> col[4];
  for (int j = 0; j < 4; ++j) col[j] = Fold<O>(x[j], x[4 + j], x[8 + j], x[12 + j]);
  // Horizontal folds of each vertical one: h[w].f[g] for vertical fold w.
  Folds<O> h[4];
  for (int w = 0; w < 4; ++w) h[w] = Fold<O>(col[0].f[w], col[1].f[w], col[2].f[w], col[3].f[w]);
  h[0].f[0] = O::Sub16(h[0].f[0], O::Set16(16 * 128));

  auto put = [&](int u, int v, R q) { slot[SlotOf(ZVQZigzag4[u * 4 + v])] = q; };
  // Vertical fold w = 0, 1 is row u = 0, 2 (times 129); the same for the
  // horizontal fold g and column v.
  for (int w = 0; w < 2; ++w)
    for (int g = 0; g < 2; ++g) put(2 * w, 2 * g, QuantiseEvenEven<O>(h[w].f[g], l.m[2 * w * 4 + 2 * g]));
  // Even rows, odd columns: 129 (A d0 + B d1) over the horizontal odd folds.
  for (int w = 0; w < 2; ++w) {
    const Interleaved<O> p = Interleave<O>(h[w].f[2], h[w].f[3]);
    for (int o = 0; o < 2; ++o) {
      const int u = 2 * w, v = 2 * o + 1;
      put(u, v, QuantiseTwo<O, Dct>(p, kA * kOdd[o][0], kA * kOdd[o][1], l.f[u * 4 + v]));
    }
  }
  // Odd rows, even columns: 129 times the odd rows' weights over the
  // horizontal even folds of d0 and d1.
  for (int g = 0; g < 2; ++g) {
    const Interleaved<O> p = Interleave<O>(h[2].f[g], h[3].f[g]);
    for (int o = 0; o < 2; ++o) {
      const int u = 2 * o + 1, v = 2 * g;
      put(u, v, QuantiseTwo<O, Dct>(p, kA * kOdd[o][0], kA * kOdd[o][1], l.f[u * 4 + v]));
    }
  }
  // Odd rows, odd columns: pairs (d0, d1) of the horizontal fold d0 (first)
  // and d1 (second).
  const Interleaved<O> first = Interleave<O>(h[2].f[2], h[3].f[2]);
  const Interleaved<O> second = Interleave<O>(h[2].f[3], h[3].f[3]);
  for (int ou = 0; ou < 2; ++ou)
    for (int ov = 0; ov < 2; ++ov) {
      const int u = 2 * ou + 1, v = 2 * ov + 1;
      put(u, v,
          QuantiseFour<O, Dct>(first, second, kOdd[ou][0] * kOdd[ov][0], kOdd[ou][1] * kOdd[ov][0],
                               kOdd[ou][0] * kOdd[ov][1], kOdd[ou][1] * kOdd[ov][1], l.f[u * 4 + v]));
    }
}

// The plane walk: marked blocks a group at a time (a short last group
// repeats its last block in the free lanes and stores only its own), on
// registers of kBits: 128, or 256 where simd_avx2.cpp gives Ops<256>.
template <int kBits, class Dct>
inline void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
                   int32_t quality) {
  using O = Ops<kBits>;
  using R = typename O::R;
  constexpr int kGroup = O::kGroup;
  LevelVectors<O> level[2];
  MakeLevel<O>(0, &level[0]);
  MakeLevel<O>(quality, &level[1]);
  const bool one_level = simd_dct::Row(quality, 5) == 0;
  const TowardZero rounding;
  simd_dct::PageAhead ahead;
  int32_t b = 0;
  for (;;) {
    int32_t pick[kGroup];
    int n = 0;
    for (; b < blocks && n < kGroup; ++b)
      if (time_map[b]) pick[n++] = b;
    if (n == 0) break;
    ahead.At(samples, coefficients, static_cast<intptr_t>(pick[n - 1]) * 16);
    for (int k = n; k < kGroup; ++k) pick[k] = pick[n - 1];
    const uint8_t* in[kGroup];
    int8_t* out[kGroup];
    // Lanes at the frame's quality (state other than 1), as dword masks in
    // the order of the float quantiser's halves: half 0 takes blocks 0-3 of
    // every 128-bit lane, half 1 blocks 4-7 (lane l holds blocks 8l..8l+7).
    alignas(32) int32_t heavy[2][kGroup / 2];
    int heavy_count = 0;
    for (int k = 0; k < kGroup; ++k) {
      in[k] = samples + static_cast<intptr_t>(pick[k]) * 16;
      out[k] = coefficients + static_cast<intptr_t>(pick[k]) * 16;
      const bool h = time_map[pick[k]] != 1;
      heavy[k % 8 / 4][k / 8 * 4 + k % 4] = -static_cast<int32_t>(h);
      heavy_count += h;
    }
    R x[16], slot[16];
    LoadLanes<O>(in, x);
    if (one_level || heavy_count == 0) {
      Transform<O, Dct>(x, level[0], slot);
    } else if (heavy_count == kGroup) {
      Transform<O, Dct>(x, level[1], slot);
    } else {
      const R lo = O::Load32(heavy[0]), hi = O::Load32(heavy[1]);
      const R words = O::Packs32(lo, hi);
      LevelVectors<O> mixed;
      for (int k = 0; k < 16; ++k) {
        mixed.m[k] = O::Select(words, level[1].m[k], level[0].m[k]);
        mixed.f[k][0] = O::SelectF(lo, level[1].f[k][0], level[0].f[k][0]);
        mixed.f[k][1] = O::SelectF(hi, level[1].f[k][1], level[0].f[k][1]);
      }
      Transform<O, Dct>(x, mixed, slot);
    }
    StoreLanes<O>(slot, out, n);
  }
}

}  // namespace simd_dct4
}  // namespace

#endif  // ORV_CODEC_SIMD_DCT4_LANES_H
