// The forward 8x8 block transform with its float quantiser, written once
// over a vector type V whose operations work inside 128-bit lanes (SSE2
// registers, or AVX2 registers holding two such lanes side by side). The
// 4x4 kernel is simd_dct4_lanes.h. Internal to the simd_*.cpp files.
//
// Everything here sits in an anonymous namespace on purpose: each simd file
// compiles it for its own instruction set, and internal linkage keeps the
// linker from ever taking a copy built for a wider instruction set in place
// of the baseline one.
//
// The arithmetic is the exact integer product of the plain kernels
// (transform_block.h), only factored differently, so it gives the same
// bytes:
// - first pass (columns) with pmaddwd on 16-bit samples: every product and
//   pair sum fits, and the results t stay below 2^18;
// - second pass (rows) on the 32-bit first-pass results, folded in 32 bits
//   down to the 2-point level; a folded sum f that takes more than one
//   product is split into the word pair (l, h) = (f & (2^B - 1), f >> B),
//   f = l + 2^B h, and one pmaddwd against (F, 2^B F) gives F f exactly
//   (B = 8, |F| <= 127); the rows that are one product F f (rows 0 and 4;
//   |f| < 2^21) leave F to the quantiser;
// - quantiser, by float under rounding toward zero (TowardZero in
//   simd_v128.h, set by the caller): c converted (cvtdq2ps, toward zero),
//   times 2^-(16 + s), truncated (cvttps2dq) is trunc(c / 2^n), n = 16 + s.
//   The conversion only drops low bits and keeps the sign, and every
//   multiple m 2^n below 2^31 (|m| < 2^15) is a float, so the converted
//   value stays in the interval [m 2^n, (m + 1) 2^n) that c lies in
//   (mirrored for negative c); times a power of two is exact (no result is
//   subnormal), and the truncation gives m: the sign times |c| >> n, as the
//   scalar quantiser computes it. For c = F f, f converts exactly and the
//   factor is F 2^-n (F has at most 8 bits): the product, rounded toward
//   zero, lies between the integer part of F f 2^-n (a float, below 2^24)
//   and F f 2^-n itself, so the truncation again gives m. Packing to bytes
//   saturates to -128..127 exactly as the scalar quantiser clamps.
// The samples go in as they are (0..255), not centred on 128: every basis
// row but the first sums to zero, so the offset reaches only the DC
// coefficient, as F[0][0]^2 N^2 128; it is taken off the DC row's sum
// before its factor F[0][0], as F[0][0] N^2 128. The first passes see sums
// of at most N samples (2040 at side 8), and every bound here holds for
// them.
#ifndef ORV_CODEC_SIMD_DCT_H
#define ORV_CODEC_SIMD_DCT_H

#include <stdint.h>

#include "codec/transform_tables.h"

namespace {
namespace simd_dct {

// The row of the shift table that a level selects (levels outside the table
// clamp like the plain kernels do; negative counts as large).
inline int32_t Row(int32_t level, int32_t rows) {
  const uint32_t last = static_cast<uint32_t>(rows - 1);
  const uint32_t u = static_cast<uint32_t>(level);
  return static_cast<int32_t>(u < last ? u : last);
}

// Float quantiser factor: 2^-(16 + shift), a power of two (16 + shift <= 23).
inline float RestScale(int32_t shift) {
  return 1.0f / static_cast<float>(1u << (16 + shift));
}

// The foldings of the 8-point passes: rows 0 and 4 take e0 = s0 + s3 and
// e1 = s1 + s2 with one magnitude, rows 2 and 6 take e2 = s0 - s3 and
// e3 = s1 - s2. And 256 times any entry fits int16, for the split second pass.
constexpr int32_t kF8(int k, int i) {
  return ZVQForwardBasis8.row[k][i];
}
static_assert(kF8(0, 3) == kF8(0, 0) && kF8(0, 2) == kF8(0, 1) && kF8(0, 1) == kF8(0, 0), "row 0 folds");
static_assert(kF8(4, 3) == kF8(4, 0) && kF8(4, 2) == kF8(4, 1) && kF8(4, 1) == -kF8(4, 0), "row 4 folds");
static_assert(kF8(2, 3) == -kF8(2, 0) && kF8(2, 2) == -kF8(2, 1), "row 2 folds");
static_assert(kF8(6, 3) == -kF8(6, 0) && kF8(6, 2) == -kF8(6, 1), "row 6 folds");
static_assert(kZVQForwardMagnitudes8[1] * 256 <= 32767, "256 times the largest magnitude fits int16");

// What uncentred samples add to the DC coefficient (see the top).
template <int N>
constexpr bool OnlyRowZeroSums(const ZVQTable<N, N>& basis) {
  for (int k = 1; k < N; ++k) {
    int32_t sum = 0;
    for (int i = 0; i < N; ++i) sum += basis.row[k][i];
    if (sum != 0) return false;
  }
  return true;
}
static_assert(OnlyRowZeroSums(ZVQForwardBasis8) && OnlyRowZeroSums(ZVQForwardBasis4),
              "only the first basis row sees the sample offset");
// What is taken off the DC row's sum (see the top).
constexpr int32_t kDcSumBias8 = kF8(0, 0) * 64 * 128;
// Where Block8WordsTowardZero leaves each coefficient. The second pass gives
// 16 halves of four 32-bit lanes: half 2 v + g holds coefficients (u, v) for
// the u of group g, u[4 g] .. u[4 g + 3] in lane order; word register r packs
// halves pair[2 r] (lanes 0..3) and pair[2 r + 1] (lanes 4..7). Which u share
// a group and which halves a register costs nothing either way; the zig-zag
// after it picks the arrangement.
struct Layout8 {
  uint8_t u[8];
  uint8_t pair[16];
};
// Register v holds row v of the transposed block, coefficient (u, v) in lane u.
inline constexpr Layout8 kRowLayout8 = {{0, 1, 2, 3, 4, 5, 6, 7},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// Where u sits in the groups: group Slot / 4, lane Slot % 4 of its halves.
constexpr int Slot(const Layout8& layout, int u) {
  int k = 0;
  while (layout.u[k] != u) ++k;
  return k;
}

// The word (register * 8 + lane) of coefficient (u, v).
constexpr int WordOf(const Layout8& layout, int u, int v) {
  const int k = Slot(layout, u);
  int i = 0;
  while (layout.pair[i] != 2 * v + k / 4) ++i;
  return i / 2 * 8 + i % 2 * 4 + k % 4;
}

// The float quantiser's factors of one level for Block8WordsTowardZero: four
// a half, in the order of `pair`.
template <const Layout8& L>
inline void LayoutScales8(int32_t level, float* out) {
  const int32_t* s = ZVQShiftTable8.row[Row(level, 6)];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      // The factor that Pass8Wide leaves out of rows 0 and 4: at most 7 bits, so
      // the product with a power of two is a float.
      const int32_t factor = v == 0 ? kF8(0, 0) : v == 4 ? kF8(4, 0) : 1;
      out[WordOf(L, u, v)] = RestScale(s[u * 8 + v]) * static_cast<float>(factor);
    }
}

template <class V>
struct Kernels {
  using R = typename V::R;

  static inline R Pair(int32_t a, int32_t b) {
    return V::Set32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                         static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
  }
  static inline int32_t F8(int k, int i) { return ZVQForwardBasis8.row[k][i]; }

  // ---- 8x8: one block per 128-bit lane ----

  // y[k] = sum over i of F[k][i] x[i], eight int16 rows in, every column
  // independent; outputs as int32, lanes 0..3 in lo and 4..7 in hi.
  static inline void Pass8(const R* x, R* lo, R* hi) {
    R s[4], d[4];
    for (int i = 0; i < 4; ++i) {
      s[i] = V::Add16(x[i], x[7 - i]);
      d[i] = V::Sub16(x[i], x[7 - i]);
    }
    // The even rows once more folded (see the static_asserts below): rows 0
    // and 4 from e0, e1 and rows 2 and 6 from e2, e3, one pmaddwd each.
    const R e0 = V::Add16(s[0], s[3]), e1 = V::Add16(s[1], s[2]);
    const R e2 = V::Sub16(s[0], s[3]), e3 = V::Sub16(s[1], s[2]);
    const R e01l = V::Lo16(e0, e1), e01h = V::Hi16(e0, e1);
    const R e23l = V::Lo16(e2, e3), e23h = V::Hi16(e2, e3);
    const R d01l = V::Lo16(d[0], d[1]), d01h = V::Hi16(d[0], d[1]);
    const R d23l = V::Lo16(d[2], d[3]), d23h = V::Hi16(d[2], d[3]);
    for (int k = 0; k < 8; k += 2) {
      const R c = Pair(F8(k, 0), F8(k, 1));
      const bool quarter = (k & 3) == 0;
      lo[k] = V::Madd(quarter ? e01l : e23l, c);
      hi[k] = V::Madd(quarter ? e01h : e23h, c);
    }
    for (int k = 1; k < 8; k += 2) {
      const R c01 = Pair(F8(k, 0), F8(k, 1));
      const R c23 = Pair(F8(k, 2), F8(k, 3));
      lo[k] = V::Add32(V::Madd(d01l, c01), V::Madd(d23l, c23));
      hi[k] = V::Add32(V::Madd(d01h, c01), V::Madd(d23h, c23));
    }
  }

  // 4x4 int32 transpose inside every 128-bit lane.
  static inline void Transpose4x32(R& a, R& b, R& c, R& d) {
    const R t0 = V::Lo32(a, b), t1 = V::Hi32(a, b);
    const R t2 = V::Lo32(c, d), t3 = V::Hi32(c, d);
    a = V::Lo64(t0, t2);
    b = V::Hi64(t0, t2);
    c = V::Lo64(t1, t3);
    d = V::Hi64(t1, t3);
  }

  // An int32 t (|t| < 2^23) as the word pair (t & 255, t >> 8): t = l + 256 h
  // with both halves in int16, so that one pmaddwd against (c, 256 c) gives
  // c t exactly for |c| <= 127.
  static inline R Halves(R t) {
    return V::Or(V::And(t, V::Set32(255)), V::template Slli32<16>(V::template Srai32<8>(t)));
  }
  static inline R Times(int32_t c) { return Pair(c, 256 * c); }

  // The second pass over 32-bit inputs: y[k] = sum over j of F[k][j] x[j],
  // every lane independent, except that y[0] and y[4] leave out their factor
  // F[0][0]. Folded down to the 2-point level like the first pass, then
  // each folded sum split into halves for its products.
  static inline void Pass8Wide(const R* x, R* y) {
    R s[4], d[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = V::Add32(x[j], x[7 - j]);
      d[j] = V::Sub32(x[j], x[7 - j]);
    }
    const R e0 = V::Add32(s[0], s[3]), e1 = V::Add32(s[1], s[2]);
    const R e2 = Halves(V::Sub32(s[0], s[3])), e3 = Halves(V::Sub32(s[1], s[2]));
    // Rows 0 and 4 are one product each: left for the float quantiser to
    // multiply (see the top), as the plain sums.
    y[0] = V::Add32(e0, e1);
    y[4] = V::Sub32(e0, e1);
    y[2] = V::Add32(V::Madd(e2, Times(F8(2, 0))), V::Madd(e3, Times(F8(2, 1))));
    y[6] = V::Add32(V::Madd(e2, Times(F8(6, 0))), V::Madd(e3, Times(F8(6, 1))));
    for (int j = 0; j < 4; ++j) d[j] = Halves(d[j]);
    for (int k = 1; k < 8; k += 2)
      y[k] = V::Add32(V::Add32(V::Madd(d[0], Times(F8(k, 0))), V::Madd(d[1], Times(F8(k, 1)))),
                      V::Add32(V::Madd(d[2], Times(F8(k, 2))), V::Madd(d[3], Times(F8(k, 3)))));
  }

  // The same by float, under rounding toward zero (see the top): scales
  // (2^-(16 + s), times any factor left out of c) for lanes 0..3 and 4..7.
  template <class F>
  static inline R QuantiseTowardZero(R c_lo, R c_hi, const F* scales) {
    return V::Packs32(V::TruncF(V::MulF(V::CvtF(c_lo), scales[0])),
                      V::TruncF(V::MulF(V::CvtF(c_hi), scales[1])));
  }

  // x: the eight sample rows as int16, 0..255. scales: LayoutScales8's,
  // four a half. q[r]: word register r of layout L.
  template <const Layout8& L, class F>
  static inline void Block8WordsTowardZero(const R* x, const F* scales, R* q) {
    R half[16];
    Coefficients8<L>(x, half);
    for (int r = 0; r < 8; ++r)
      q[r] = QuantiseTowardZero(half[L.pair[2 * r]], half[L.pair[2 * r + 1]], scales + 2 * r);
  }

  // The 32-bit coefficients as the halves of layout L, rows v = 0 and 4
  // still without their factor F[0][0].
  template <const Layout8& L>
  static inline void Coefficients8(const R* x, R* half) {
    R lo[8], hi[8];
    Pass8(x, lo, hi);
    // Columns j of the first-pass results: the rows u of group 0 (ul) and
    // group 1 (uh), as the transposes put them in lanes.
    R ul[8], uh[8];
    for (int k = 0; k < 4; ++k) {
      ul[k] = lo[L.u[k]];
      ul[4 + k] = hi[L.u[k]];
      uh[k] = lo[L.u[4 + k]];
      uh[4 + k] = hi[L.u[4 + k]];
    }
    Transpose4x32(ul[0], ul[1], ul[2], ul[3]);
    Transpose4x32(ul[4], ul[5], ul[6], ul[7]);
    Transpose4x32(uh[0], uh[1], uh[2], uh[3]);
    Transpose4x32(uh[4], uh[5], uh[6], uh[7]);
    R cl[8], ch[8];
    Pass8Wide(ul, cl);
    Pass8Wide(uh, ch);
    for (int v = 0; v < 8; ++v) {
      half[2 * v] = cl[v];
      half[2 * v + 1] = ch[v];
    }
    constexpr int kDc = Slot(L, 0) % 4, kDcHalf = Slot(L, 0) / 4;  // (0, 0): lane, half
    half[kDcHalf] =
        V::Sub32(half[kDcHalf], V::Set32x4(kDc == 0 ? kDcSumBias8 : 0, kDc == 1 ? kDcSumBias8 : 0,
                                           kDc == 2 ? kDcSumBias8 : 0, kDc == 3 ? kDcSumBias8 : 0));
  }
};

// The plane kernels read their samples and write their coefficients in
// block order, at the same byte offset of both arrays. Touching the next
// 4 KiB of each while the blocks of this 4 KiB are transformed starts their
// address translation early: otherwise the first load of every page waits
// for a page walk, which is long under nested paging (a virtual machine)
// and for memory the system has just handed out.
class PageAhead {
 public:
  inline void At(const uint8_t* samples, const int8_t* coefficients, intptr_t offset) {
    const intptr_t page = offset >> 12;
    if (page == page_) return;
    page_ = page;
    // As integers: the addresses may lie past the arrays, which a prefetch
    // may name but pointer arithmetic may not.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(samples) + offset + 4096),
                       0);
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(coefficients) + offset + 4096), 1);
  }

 private:
  intptr_t page_ = -1;
};

// Byte of Block8WordsTowardZero's rows packed in pairs (v = 2i and 2i + 1,
// one 16-byte lane each) that holds the coefficient stored at zig-zag
// position p: at[p] = v * 8 + u.
struct ZigzagSources8 {
  uint8_t at[64];
};
constexpr ZigzagSources8 MakeZigzag8Sources() {
  ZigzagSources8 t{};
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) t.at[ZVQZigzag8[u * 8 + v]] = static_cast<uint8_t>(v * 8 + u);
  return t;
}
inline constexpr ZigzagSources8 kZigzag8Sources = MakeZigzag8Sources();

inline void Zigzag8Sources(uint8_t* source) {
  for (int p = 0; p < 64; ++p) source[p] = kZigzag8Sources.at[p];
}

}  // namespace simd_dct
}  // namespace

#endif  // ORV_CODEC_SIMD_DCT_H
