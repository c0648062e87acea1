// SSE2 kernels: the baseline vector table of both builds (x86-64 always has
// SSE2, the i686 build is compiled with -msse2).
#include "codec/zvq_simd.h"

#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "codec/simd_dct.h"
#include "codec/simd_dct4_lanes.h"
#include "codec/simd_v128.h"
#include "codec/simd_zigzag.h"

namespace {

using Dct = simd_dct::Kernels<V128>;

namespace zz = simd_zigzag;

void Plane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  alignas(16) float scales[2][64];
  simd_dct::LayoutScales8<zz::kLayout8>(0, scales[0]);
  simd_dct::LayoutScales8<zz::kLayout8>(quality, scales[1]);
  const TowardZero rounding;
  simd_dct::PageAhead ahead;
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t state = time_map[b];
    if (state == 0) continue;
    ahead.At(samples, coefficients, static_cast<intptr_t>(b) * 64);
    const __m128* m = reinterpret_cast<const __m128*>(scales[state != 1]);
    const uint8_t* s = samples + static_cast<intptr_t>(b) * 64;
    __m128i x[8], q[8], z[8];
    for (int i = 0; i < 8; ++i) x[i] = Row8(s + 8 * i);
    Dct::Block8WordsTowardZero<zz::kLayout8>(x, m, q);
    zz::Gather<zz::kPlan8, 8, 8>(q, z);
    int8_t* c = coefficients + static_cast<intptr_t>(b) * 64;
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * i), _mm_packs_epi16(z[2 * i], z[2 * i + 1]));
  }
}

// Eight marked 4x4 blocks at a time, one in each word lane.
void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  simd_dct4::Plane4<128, Dct>(samples, coefficients, time_map, blocks, quality);
}

// Channels of eight 32-bit pixels (two registers) as int16, red and blue
// placed by kRedFirst: three rounds of byte interleaves gather each byte
// position of the eight pixels into one half of a register, then the halves
// widen to words. Fewer steps than masking and shifting each channel out.
struct Channels {
  __m128i r, g, b;
};

template <bool kRedFirst>
inline Channels Unpack(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  // Pixels 0-3 in a, 4-7 in b; after each round the pixel order of a byte
  // position is 0 4 1 5 2 6 3 7, then 0 2 4 6 1 3 5 7, then 0-7.
  const __m128i s0 = _mm_unpacklo_epi8(a, b), s1 = _mm_unpackhi_epi8(a, b);
  const __m128i t0 = _mm_unpacklo_epi8(s0, s1), t1 = _mm_unpackhi_epi8(s0, s1);
  const __m128i bytes01 = _mm_unpacklo_epi8(t0, t1);  // bytes 0 of pixels 0-7, then bytes 1
  const __m128i bytes23 = _mm_unpackhi_epi8(t0, t1);  // bytes 2, then the ignored bytes 3
  const __m128i zero = _mm_setzero_si128();
  const __m128i c0 = _mm_unpacklo_epi8(bytes01, zero);
  const __m128i c2 = _mm_unpacklo_epi8(bytes23, zero);
  return Channels{kRedFirst ? c0 : c2, _mm_unpackhi_epi8(bytes01, zero), kRedFirst ? c2 : c0};
}

// r + g + b of each pixel; fits 16 bits.
inline __m128i Sum(const Channels& c) {
  return _mm_add_epi16(_mm_add_epi16(c.r, c.g), c.b);
}

// ((r + g + b) * 0x5555) >> 16.
inline __m128i Luma(__m128i sum) {
  return _mm_mulhi_epu16(sum, _mm_set1_epi16(0x5555));
}

// (2a - b - c + 510) >> 2 as (3a + (510 - (a + b + c))) >> 2: the sum is
// shared with the luma, and the value is never negative.
inline __m128i Diff(__m128i a, __m128i offset_minus_sum) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(3)), offset_minus_sum), 2);
}

inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// kSide8: the tile rows are 8 samples long (the block side of the encoder's
// usual matrix), so two rows of a plane are one 16-byte store.
template <bool kRedFirst, bool kSide8>
void Ycc444Rows(const uint8_t* pixels, size_t stride, uint8_t* y, size_t S, int row) {
  if constexpr (kSide8) {
    for (int j = 0; j < 8; j += 2, pixels += 2 * stride, y += 16) {
      const Channels c = Unpack<kRedFirst>(pixels), d = Unpack<kRedFirst>(pixels + stride);
      const __m128i sc = Sum(c), sd = Sum(d);
      const __m128i tc = _mm_sub_epi16(_mm_set1_epi16(510), sc), td = _mm_sub_epi16(_mm_set1_epi16(510), sd);
      Store16(y, _mm_packus_epi16(Luma(sc), Luma(sd)));
      Store16(y + S, _mm_packus_epi16(Diff(c.r, tc), Diff(d.r, td)));
      Store16(y + 2 * S, _mm_packus_epi16(Diff(c.b, tc), Diff(d.b, td)));
    }
  } else {
    for (int j = 0; j < 8; ++j, pixels += stride, y += row) {
      const Channels c = Unpack<kRedFirst>(pixels);
      const __m128i sum = Sum(c);
      const __m128i t = _mm_sub_epi16(_mm_set1_epi16(510), sum);
      const __m128i yc1 = _mm_packus_epi16(Luma(sum), Diff(c.r, t));
      const __m128i c2 = Diff(c.b, t);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y), yc1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y + S), _mm_srli_si128(yc1, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 2 * S), _mm_packus_epi16(c2, c2));
    }
  }
}

void Ycc444(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, size_t S, int row) {
  if (row == 8) {
    red_first ? Ycc444Rows<true, true>(pixels, stride, y, S, row)
              : Ycc444Rows<false, true>(pixels, stride, y, S, row);
  } else {
    red_first ? Ycc444Rows<true, false>(pixels, stride, y, S, row)
              : Ycc444Rows<false, false>(pixels, stride, y, S, row);
  }
}

// 2x2 groups: (2 sr - sg - sb + 2040) >> 4 as (3 sr - s + 2040) >> 4, with s
// the sum of the four pixels' r + g + b. The columns of the two rows are
// added as words (at most 1530), neighbouring columns by pmaddwd, whose
// weights 3 and -1 put in the factors; the results lie in 0..4080. Returns
// the group row's four C1 samples, then its four C2, as words.
template <bool kRedFirst>
inline __m128i GroupRow(const uint8_t* pixels, size_t stride, __m128i* luma) {
  const Channels t = Unpack<kRedFirst>(pixels), u = Unpack<kRedFirst>(pixels + stride);
  const __m128i st = Sum(t), su = Sum(u);
  *luma = _mm_packus_epi16(Luma(st), Luma(su));
  const __m128i three = _mm_set1_epi16(3);
  const __m128i offset_minus_s =
      _mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(st, su), _mm_set1_epi16(-1)), _mm_set1_epi32(2040));
  const __m128i red = _mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(t.r, u.r), three), offset_minus_s);
  const __m128i blue = _mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(t.b, u.b), three), offset_minus_s);
  return _mm_srli_epi16(_mm_packs_epi32(red, blue), 4);
}

template <bool kRedFirst, bool kSide8>
void Ycc420Rows(const uint8_t* pixels, size_t stride, uint8_t* y, uint8_t* c1, uint8_t* c2, int row) {
  if constexpr (kSide8) {
    // The chroma tile is 4x4: its 16 samples are one store.
    __m128i chroma[4], luma;
    for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride, y += 16) {
      chroma[gy] = GroupRow<kRedFirst>(pixels, stride, &luma);
      Store16(y, luma);
    }
    Store16(c1, _mm_packus_epi16(_mm_unpacklo_epi64(chroma[0], chroma[1]),
                                 _mm_unpacklo_epi64(chroma[2], chroma[3])));
    Store16(c2, _mm_packus_epi16(_mm_unpackhi_epi64(chroma[0], chroma[1]),
                                 _mm_unpackhi_epi64(chroma[2], chroma[3])));
  } else {
    for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride, y += 2 * row, c1 += row / 2, c2 += row / 2) {
      __m128i luma;
      const __m128i words = GroupRow<kRedFirst>(pixels, stride, &luma);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y), luma);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y + row), _mm_srli_si128(luma, 8));
      const __m128i bytes = _mm_packus_epi16(words, words);
      const uint32_t r32 = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
      const uint32_t b32 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
      memcpy(c1, &r32, 4);
      memcpy(c2, &b32, 4);
    }
  }
}

void Ycc420(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1, uint8_t* c2,
            int row) {
  if (row == 8) {
    red_first ? Ycc420Rows<true, true>(pixels, stride, y, c1, c2, row)
              : Ycc420Rows<false, true>(pixels, stride, y, c1, c2, row);
  } else {
    red_first ? Ycc420Rows<true, false>(pixels, stride, y, c1, c2, row)
              : Ycc420Rows<false, false>(pixels, stride, y, c1, c2, row);
  }
}

// Eight pixels (two registers) a step; a step without a difference costs one
// test. In the others the equal lanes are counted in the vector (each
// compare gives -1 per equal lane) and the pixels stored back.
uint32_t Sync32(uint32_t* reference, const uint32_t* image, size_t width, int cols, int rows) {
  uint32_t count = 0;
  const int whole = cols & ~7;
  // Over the steps with a difference: minus the equal lanes, and the steps.
  __m128i differing_lanes = _mm_setzero_si128();
  uint32_t differing_steps = 0;
  for (int y = 0; y < rows; ++y, reference += width, image += width) {
    int x = 0;
    for (; x < whole; x += 8) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + x));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + x + 4));
      const __m128i e0 =
          _mm_cmpeq_epi32(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + x)));
      const __m128i e1 =
          _mm_cmpeq_epi32(a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + x + 4)));
      if (_mm_movemask_epi8(_mm_and_si128(e0, e1)) == 0xFFFF) continue;
      differing_lanes = _mm_sub_epi32(differing_lanes, _mm_add_epi32(e0, e1));
      differing_steps += 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(reference + x), a0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(reference + x + 4), a1);
    }
    for (; x < cols; ++x) {
      if (reference[x] != image[x]) {
        reference[x] = image[x];
        ++count;
      }
    }
  }
  const __m128i sum2 = _mm_add_epi32(differing_lanes, _mm_srli_si128(differing_lanes, 8));
  const __m128i sum1 = _mm_add_epi32(sum2, _mm_srli_si128(sum2, 4));
  const uint32_t equal_count = static_cast<uint32_t>(_mm_cvtsi128_si32(sum1));
  return count + 8 * differing_steps - equal_count;
}

const ZVQKernels kSse2 = {"sse2", Plane8, Plane4, Ycc444, Ycc420, Sync32};

}  // namespace

const ZVQKernels* ZVQSse2Kernels(void) {
  return &kSse2;
}

#else

const ZVQKernels* ZVQSse2Kernels(void) {
  return nullptr;
}

#endif
