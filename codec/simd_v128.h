// The 128-bit operations that the shared transform kernels of simd_dct.h
// run on, for the SSE2 and SSSE3 files. Internal to the simd_*.cpp files and
// in an anonymous namespace for the reason simd_dct.h gives.
#ifndef ORV_CODEC_SIMD_V128_H
#define ORV_CODEC_SIMD_V128_H

#include <emmintrin.h>
#include <stdint.h>

namespace {

// 128-bit operations for the shared kernels of simd_dct.h.
struct V128 {
  using R = __m128i;
  static constexpr bool kAbsSign = false;  // SSE2 has no pabsd / psignw
  static R Set32(int32_t v) { return _mm_set1_epi32(v); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm_sub_epi32(a, b); }
  static R Madd(R a, R b) { return _mm_madd_epi16(a, b); }
  static R MulhiU16(R a, R b) { return _mm_mulhi_epu16(a, b); }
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
  template <int n>
  static R Srai32(R a) {
    return _mm_srai_epi32(a, n);
  }
  template <int n>
  static R Srli32(R a) {
    return _mm_srli_epi32(a, n);
  }
  template <int n>
  static R Slli32(R a) {
    return _mm_slli_epi32(a, n);
  }
  template <int n>
  static R Srai16(R a) {
    return _mm_srai_epi16(a, n);
  }
};

// Eight samples widened to int16, minus 128.
inline __m128i Row8(const uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi16(128));
}

}  // namespace

#endif  // ORV_CODEC_SIMD_V128_H
