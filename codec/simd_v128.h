// The 128-bit operations that the shared transform kernels of simd_dct.h
// run on, for the SSE2 and SSSE3 files. Internal to the simd_*.cpp files and
// in an anonymous namespace for the reason simd_dct.h gives.
#ifndef ORV_CODEC_SIMD_V128_H
#define ORV_CODEC_SIMD_V128_H

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include "codec/simd_dct.h"

namespace {

// 128-bit operations for the shared kernels of simd_dct.h.
struct V128 {
  using R = __m128i;
  static R Set32(int32_t v) { return _mm_set1_epi32(v); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm_sub_epi32(a, b); }
  static R Madd(R a, R b) { return _mm_madd_epi16(a, b); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Lo16(R a, R b) { return _mm_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm_unpackhi_epi16(a, b); }
  static R Lo32(R a, R b) { return _mm_unpacklo_epi32(a, b); }
  static R Hi32(R a, R b) { return _mm_unpackhi_epi32(a, b); }
  static R Lo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  static R Hi64(R a, R b) { return _mm_unpackhi_epi64(a, b); }
  static R Packs32(R a, R b) { return _mm_packs_epi32(a, b); }
  static R Packs16(R a, R b) { return _mm_packs_epi16(a, b); }
  static R Set32x4(int32_t a, int32_t b, int32_t c, int32_t d) { return _mm_setr_epi32(a, b, c, d); }
  // The float quantiser's steps (simd_dct.h).
  using F = __m128;
  static F CvtF(R a) { return _mm_cvtepi32_ps(a); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  static R TruncF(F a) { return _mm_cvttps_epi32(a); }
  template <int n>
  static R Srai32(R a) {
    return _mm_srai_epi32(a, n);
  }
  template <int n>
  static R Slli32(R a) {
    return _mm_slli_epi32(a, n);
  }
};

// Eight samples widened to int16.
inline __m128i Row8(const uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Float rounding toward zero with every exception masked, for the float
// quantiser of simd_dct.h, while an object lives; the caller's control and
// status word comes back on every way out of the scope.
class TowardZero {
 public:
  TowardZero() : saved_(_mm_getcsr()) {
    _mm_setcsr((saved_ & ~_MM_ROUND_MASK) | _MM_ROUND_TOWARD_ZERO | _MM_MASK_MASK);
  }
  ~TowardZero() { _mm_setcsr(saved_); }
  TowardZero(const TowardZero&) = delete;
  TowardZero& operator=(const TowardZero&) = delete;

 private:
  unsigned saved_;
};

// The 4x4 plane walk of the 128-bit tables: marked blocks in pairs, one in
// each half of the registers (a lone last block fills both halves).
// store(q, pick, n) zig-zags Block4WordsTowardZero's four registers of words
// (layout L) into the coefficients of the n blocks that pick names; the
// tables differ only there.
template <class Dct, const simd_dct::Layout4& L, class Store>
inline void PairedPlane4(const uint8_t* samples, const uint8_t* time_map, int32_t blocks, int32_t quality,
                         Store&& store) {
  float scales[2][16];
  simd_dct::LevelScales4(0, scales[0]);
  simd_dct::LevelScales4(quality, scales[1]);
  // The halves of layout L for the four level pairs (first block, second
  // block).
  __m128 pair_scales[4][8];
  for (int combo = 0; combo < 4; ++combo)
    for (int i = 0; i < 8; ++i) {
      const int v = L.pair[i] / 2, block = L.pair[i] % 2;
      alignas(16) float half[4];
      for (int k = 0; k < 4; ++k) half[k] = scales[combo >> block & 1][v * 4 + L.u[k]];
      pair_scales[combo][i] = _mm_load_ps(half);
    }
  const TowardZero rounding;
  int32_t b = 0;
  for (;;) {
    int32_t pick[2];
    int n = 0;
    for (; b < blocks && n < 2; ++b)
      if (time_map[b]) pick[n++] = b;
    if (n == 0) break;
    if (n == 1) pick[1] = pick[0];
    const uint8_t* s0 = samples + static_cast<intptr_t>(pick[0]) * 16;
    const uint8_t* s1 = samples + static_cast<intptr_t>(pick[1]) * 16;
    // A block's 16 samples are one load; rows i of both blocks are dword i
    // of the two, paired by one interleave for each two rows.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1));
    const __m128i rows01 = _mm_unpacklo_epi32(a, c), rows23 = _mm_unpackhi_epi32(a, c);
    const __m128i zero = _mm_setzero_si128();
    __m128i x[4], q[4];
    x[0] = _mm_unpacklo_epi8(rows01, zero);
    x[1] = _mm_unpackhi_epi8(rows01, zero);
    x[2] = _mm_unpacklo_epi8(rows23, zero);
    x[3] = _mm_unpackhi_epi8(rows23, zero);
    const int combo = (time_map[pick[0]] != 1) | (time_map[pick[1]] != 1) << 1;
    Dct::template Block4WordsTowardZero<L>(x, pair_scales[combo], q);
    store(q, pick, n);
  }
}

}  // namespace

#endif  // ORV_CODEC_SIMD_V128_H
