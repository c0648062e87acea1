// The 128-bit operations that the shared transform kernels of simd_dct.h
// run on, for the SSE2 and SSSE3 files. Internal to the simd_*.cpp files and
// in an anonymous namespace for the reason simd_dct.h gives.
#ifndef ORV_CODEC_SIMD_V128_H
#define ORV_CODEC_SIMD_V128_H

#include <emmintrin.h>
#include <stdint.h>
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

}  // namespace

#endif  // ORV_CODEC_SIMD_V128_H
