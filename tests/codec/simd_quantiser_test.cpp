// The float quantiser of the 128-bit transforms against the scalar one where
// it is most easily wrong: coefficients with more significant bits than a
// float holds, just below, on and just above a step boundary m 2^(16 + s),
// which any rounding but the one toward zero moves to the other side. Whole
// planes hit those values too rarely for the kernel tests to show it.
#include <gtest/gtest.h>

#include <stdint.h>

#if defined(__SSE2__)
#include "codec/simd_dct.h"
#include "codec/simd_v128.h"
#include "codec/transform_tables.h"

namespace {

using Dct = simd_dct::Kernels<V128>;

// The eight int16 results of QuantiseTowardZero for c[0..3] (twice), each
// c multiplied by `factor` first inside the quantiser (the rows 0 and 4
// path: c is then the unmultiplied sum).
void Quantise(const int32_t* c, int32_t shift, int32_t factor, int16_t* out) {
  const TowardZero rounding;
  const __m128 scale = _mm_set1_ps(simd_dct::RestScale(shift) * static_cast<float>(factor));
  const __m128 scales[2] = {scale, scale};
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Dct::QuantiseTowardZero(v, v, scales));
}

int8_t Clamp(int16_t q) {
  return static_cast<int8_t>(q < -128 ? -128 : q > 127 ? 127 : q);
}

// |c| < 2^27 for every coefficient of side 8 (2^26 at side 4); the step
// boundaries from 2^24 up, and their neighbours.
TEST(SimdQuantiser, FloatQuantiserTruncatesLikeTheScalarOneAtStepBoundaries) {
  int checked = 0;
  for (int32_t shift = 2; shift <= 7; ++shift) {
    const int n = 16 + shift;
    for (int64_t m = (int64_t{1} << 24 >> n) + 1; (m << n) < (int64_t{1} << 27); m += 1 + m / 7) {
      for (int sign : {1, -1}) {
        for (int d = -9; d <= 9; d += 4) {
          int32_t c[4];
          for (int k = 0; k < 4; ++k) c[k] = static_cast<int32_t>(sign * ((m << n) + d + k));
          int16_t q[8];
          Quantise(c, shift, 1, q);
          for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(ZVQQuantise(c[k % 4], shift), Clamp(q[k])) << "c " << c[k % 4] << " shift " << shift;
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// The rows that are one product, c = F f, the factor applied to the
// converted sum f (|f| < 2^21): rows 0 and 4 of the 8x8 transform, 0 and 2
// of the 4x4 one. The sums f whose products lie 1 to 4 below a step boundary
// (F is odd, so it has an inverse modulo 2^n), with the products from 2^24
// up, and their neighbours.
TEST(SimdQuantiser, FloatQuantiserOfTheFactoredRowsTruncatesLikeTheScalarOne) {
  struct Row {
    int32_t factor, first_shift;
  };
  const Row rows[] = {{ZVQForwardBasis8.row[0][0], 3},
                      {ZVQForwardBasis8.row[4][0], 3},
                      {ZVQForwardBasis4.row[0][0], 2},
                      {ZVQForwardBasis4.row[2][0], 2}};
  int checked = 0;
  for (const Row& row : rows) {
    const int32_t factor = row.factor;
    ASSERT_EQ(1, factor % 2);
    for (int32_t shift = row.first_shift; shift <= 7; ++shift) {
      const int n = 16 + shift;
      const uint32_t mask = (1u << n) - 1;
      uint32_t inverse = 1;  // of factor modulo 2^n, by Newton's iteration
      for (int i = 0; i < 5; ++i) inverse *= 2u - static_cast<uint32_t>(factor) * inverse;
      for (uint32_t below = 1; below <= 4; ++below) {
        const int64_t base = ((0u - below) * inverse) & mask;  // factor * base = -below mod 2^n
        for (int64_t f0 = base; factor * f0 < (int64_t{1} << 27); f0 += int64_t{1} << n) {
          if (factor * f0 < (int64_t{1} << 24)) continue;
          for (int sign : {1, -1}) {
            int32_t f[4];
            for (int k = 0; k < 4; ++k) f[k] = static_cast<int32_t>(sign * (f0 - 1 + k));
            int16_t q[8];
            Quantise(f, shift, factor, q);
            for (int k = 0; k < 8; ++k) {
              ASSERT_EQ(ZVQQuantise(factor * f[k % 4], shift), Clamp(q[k]))
                  << "f " << f[k % 4] << " factor " << factor << " shift " << shift;
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
#endif
