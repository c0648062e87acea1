// The forward 8x8 and 4x4 block transforms with their quantiser, written
// once over a vector type V whose operations work inside 128-bit lanes
// (SSE2 registers, or AVX2 registers holding two such lanes side by side).
// Internal to the simd_*.cpp files.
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
//   pair sum fits, and the folded sums stay below 2^18;
// - the first-pass results t (|t| < 2^17) are split into t = 256 h + l with
//   h = t >> 8 and l = t & 255, both 16-bit, so that the second pass (rows)
//   runs on pmaddwd as well: c = 256 (F h) + (F l), exact;
// - quantiser: |c| >> (16 + s) is taken as (|c| >> B) >> (16 + s - B), the
//   uniform shift by B bringing |c| below 2^9 and the per-coefficient rest
//   done by an unsigned 16-bit multiply-high by 2^(16 - (16 + s - B));
//   nested floors of positive numbers compose, so this is |c| >> (16 + s).
//   The sign comes back after, and packing to bytes saturates to -128..127
//   exactly as the scalar quantiser does.
#ifndef ORV_CODEC_SIMD_DCT_H
#define ORV_CODEC_SIMD_DCT_H

#include <stdint.h>

#include "codec/transform_tables.h"

namespace {
namespace simd_dct {

// The shift of side 8 is 3..7 and |c| < 2^27: (|c| >> 18) < 2^9, rest 1..5.
constexpr int kUniform8 = 18;
// The shift of side 4 is 2..7 and |c| < 2^26: (|c| >> 17) < 2^9, rest 1..6.
constexpr int kUniform4 = 17;

// Multiplier of the quantiser's per-coefficient rest: 2^(16 - rest).
inline uint16_t RestMultiplier(int32_t shift, int uniform) {
  return static_cast<uint16_t>(1u << (16 - (16 + shift - uniform)));
}

// The row of the shift table that a level selects (levels outside the table
// clamp like the plain kernels do; negative counts as large).
inline int32_t Row(int32_t level, int32_t rows) {
  const uint32_t last = static_cast<uint32_t>(rows - 1);
  const uint32_t u = static_cast<uint32_t>(level);
  return static_cast<int32_t>(u < last ? u : last);
}

// Multipliers of one level laid out like the transposed block that the
// kernels quantise: entry v * N + u for coefficient (u, v).
template <int N>
inline void LevelMultipliers(int32_t level, uint16_t* out) {
  if (N == 8) {
    const int32_t* s = ZVQShiftTable8.row[Row(level, 6)];
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) out[v * 8 + u] = RestMultiplier(s[u * 8 + v], kUniform8);
  } else {
    const int32_t* s = ZVQShiftTable4.row[Row(level, 5)];
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) out[v * 4 + u] = RestMultiplier(s[u * 4 + v], kUniform4);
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
  static inline int32_t F4(int k, int i) { return ZVQForwardBasis4.row[k][i]; }

  // ---- 8x8: one block per 128-bit lane ----

  // y[k] = sum over i of F[k][i] x[i], eight int16 rows in, every column
  // independent; outputs as int32, lanes 0..3 in lo and 4..7 in hi.
  static inline void Pass8(const R* x, R* lo, R* hi) {
    R s[4], d[4];
    for (int i = 0; i < 4; ++i) {
      s[i] = V::Add16(x[i], x[7 - i]);
      d[i] = V::Sub16(x[i], x[7 - i]);
    }
    const R s01l = V::Lo16(s[0], s[1]), s01h = V::Hi16(s[0], s[1]);
    const R s23l = V::Lo16(s[2], s[3]), s23h = V::Hi16(s[2], s[3]);
    const R d01l = V::Lo16(d[0], d[1]), d01h = V::Hi16(d[0], d[1]);
    const R d23l = V::Lo16(d[2], d[3]), d23h = V::Hi16(d[2], d[3]);
    for (int k = 0; k < 8; ++k) {
      const R c01 = Pair(F8(k, 0), F8(k, 1));
      const R c23 = Pair(F8(k, 2), F8(k, 3));
      const bool even = (k & 1) == 0;
      lo[k] = V::Add32(V::Madd(even ? s01l : d01l, c01), V::Madd(even ? s23l : d23l, c23));
      hi[k] = V::Add32(V::Madd(even ? s01h : d01h, c01), V::Madd(even ? s23h : d23h, c23));
    }
  }

  // 8x8 int16 transpose inside every 128-bit lane.
  static inline void Transpose8(R* r) {
    const R a0 = V::Lo16(r[0], r[1]), a1 = V::Hi16(r[0], r[1]);
    const R a2 = V::Lo16(r[2], r[3]), a3 = V::Hi16(r[2], r[3]);
    const R a4 = V::Lo16(r[4], r[5]), a5 = V::Hi16(r[4], r[5]);
    const R a6 = V::Lo16(r[6], r[7]), a7 = V::Hi16(r[6], r[7]);
    const R b0 = V::Lo32(a0, a2), b1 = V::Hi32(a0, a2), b2 = V::Lo32(a1, a3), b3 = V::Hi32(a1, a3);
    const R b4 = V::Lo32(a4, a6), b5 = V::Hi32(a4, a6), b6 = V::Lo32(a5, a7), b7 = V::Hi32(a5, a7);
    r[0] = V::Lo64(b0, b4);
    r[1] = V::Hi64(b0, b4);
    r[2] = V::Lo64(b1, b5);
    r[3] = V::Hi64(b1, b5);
    r[4] = V::Lo64(b2, b6);
    r[5] = V::Hi64(b2, b6);
    r[6] = V::Lo64(b3, b7);
    r[7] = V::Hi64(b3, b7);
  }

  // Splits int32 results t into h = t >> 8 and l = t & 255, packed to int16.
  static inline void Split(const R* lo, const R* hi, int n, R* h, R* l) {
    const R low_byte = V::Set32(255);
    for (int k = 0; k < n; ++k) {
      h[k] = V::Packs32(V::template Srai32<8>(lo[k]), V::template Srai32<8>(hi[k]));
      l[k] = V::Packs32(V::And(lo[k], low_byte), V::And(hi[k], low_byte));
    }
  }

  // sign(c) (|c| >> (16 + s)) for eight int32 c (lo, hi), as int16. With
  // SSSE3's absolute value and sign instructions where V has them (kAbsSign):
  // the same bytes, as |INT32_MIN| reads 2^31 unsigned either way and a zero
  // c quantises to zero whichever sign it takes.
  template <int kUniform>
  static inline R Quantise(R c_lo, R c_hi, R multipliers) {
    if constexpr (V::kAbsSign) {
      const R a_lo = V::template Srli32<kUniform>(V::Abs32(c_lo));
      const R a_hi = V::template Srli32<kUniform>(V::Abs32(c_hi));
      return V::Sign16(V::MulhiU16(V::Packs32(a_lo, a_hi), multipliers), V::Packs32(c_lo, c_hi));
    }
    const R m_lo = V::template Srai32<31>(c_lo), m_hi = V::template Srai32<31>(c_hi);
    const R a_lo = V::template Srli32<kUniform>(V::Sub32(V::Xor(c_lo, m_lo), m_lo));
    const R a_hi = V::template Srli32<kUniform>(V::Sub32(V::Xor(c_hi, m_hi), m_hi));
    const R q = V::MulhiU16(V::Packs32(a_lo, a_hi), multipliers);
    const R sign = V::template Srai16<15>(V::Packs32(c_lo, c_hi));
    return V::Sub16(V::Xor(q, sign), sign);
  }

  // x: the eight sample rows minus 128 (int16). multipliers: per row v of
  // the transposed block, lanes u. out[i]: the coefficient bytes of rows
  // v = 2i and 2i + 1, byte v * 8 + u for coefficient (u, v), per lane.
  static inline void Block8(const R* x, const R* multipliers, R* out) {
    R lo[8], hi[8], h[8], l[8];
    Pass8(x, lo, hi);
    Split(lo, hi, 8, h, l);
    Transpose8(h);
    Transpose8(l);
    R hlo[8], hhi[8];
    Pass8(h, hlo, hhi);
    Pass8(l, lo, hi);
    R q[8];
    for (int v = 0; v < 8; ++v) {
      const R c_lo = V::Add32(V::template Slli32<8>(hlo[v]), lo[v]);
      const R c_hi = V::Add32(V::template Slli32<8>(hhi[v]), hi[v]);
      q[v] = Quantise<kUniform8>(c_lo, c_hi, multipliers[v]);
    }
    for (int i = 0; i < 4; ++i) out[i] = V::Packs16(q[2 * i], q[2 * i + 1]);
  }

  // ---- 4x4: two blocks per 128-bit lane, side by side ----

  // Lanes 0..3 hold block 0 and lanes 4..7 block 1 of every row; outputs
  // int32, block 0 in lo and block 1 in hi.
  static inline void Pass4(const R* x, R* lo, R* hi) {
    const R s0 = V::Add16(x[0], x[3]), s1 = V::Add16(x[1], x[2]);
    const R d0 = V::Sub16(x[0], x[3]), d1 = V::Sub16(x[1], x[2]);
    const R sl = V::Lo16(s0, s1), sh = V::Hi16(s0, s1);
    const R dl = V::Lo16(d0, d1), dh = V::Hi16(d0, d1);
    for (int k = 0; k < 4; ++k) {
      const R c = Pair(F4(k, 0), F4(k, 1));
      const bool even = (k & 1) == 0;
      lo[k] = V::Madd(even ? sl : dl, c);
      hi[k] = V::Madd(even ? sh : dh, c);
    }
  }

  // Rows k (block 0 columns 0..3, block 1 columns 0..3) to columns.
  static inline void Transpose4(R* r) {
    const R a0 = V::Lo16(r[0], r[1]), a1 = V::Hi16(r[0], r[1]);
    const R a2 = V::Lo16(r[2], r[3]), a3 = V::Hi16(r[2], r[3]);
    const R b0 = V::Lo32(a0, a2), b1 = V::Hi32(a0, a2), b2 = V::Lo32(a1, a3), b3 = V::Hi32(a1, a3);
    r[0] = V::Lo64(b0, b2);
    r[1] = V::Hi64(b0, b2);
    r[2] = V::Lo64(b1, b3);
    r[3] = V::Hi64(b1, b3);
  }

  // out[0]: rows v = 0, 1 and out[1]: rows 2, 3; in each, byte
  // (v & 1) * 8 + block * 4 + u for coefficient (u, v).
  static inline void Block4(const R* x, const R* multipliers, R* out) {
    R lo[4], hi[4], h[4], l[4];
    Pass4(x, lo, hi);
    Split(lo, hi, 4, h, l);
    Transpose4(h);
    Transpose4(l);
    R hlo[4], hhi[4];
    Pass4(h, hlo, hhi);
    Pass4(l, lo, hi);
    R q[4];
    for (int v = 0; v < 4; ++v) {
      const R c_lo = V::Add32(V::template Slli32<8>(hlo[v]), lo[v]);
      const R c_hi = V::Add32(V::template Slli32<8>(hhi[v]), hi[v]);
      q[v] = Quantise<kUniform4>(c_lo, c_hi, multipliers[v]);
    }
    out[0] = V::Packs16(q[0], q[1]);
    out[1] = V::Packs16(q[2], q[3]);
  }
};

// Byte of Block8's output row pair (one 16-byte lane each) that holds the
// coefficient stored at zig-zag position p: source[p] = v * 8 + u.
inline void Zigzag8Sources(uint8_t* source) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) source[ZVQZigzag8[u * 8 + v]] = static_cast<uint8_t>(v * 8 + u);
}

// The same for Block4's two 16-byte outputs and block 0 or 1 of the pair.
inline void Zigzag4Sources(int block, uint8_t* source) {
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v)
      source[ZVQZigzag4[u * 4 + v]] = static_cast<uint8_t>((v >> 1) * 16 + (v & 1) * 8 + block * 4 + u);
}

}  // namespace simd_dct
}  // namespace

#endif  // ORV_CODEC_SIMD_DCT_H
