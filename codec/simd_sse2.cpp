// SSE2 kernels: the baseline vector table of both builds (x86-64 always has
// SSE2, the i686 build is compiled with -msse2).
#include "codec/zvq_simd.h"

#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "codec/simd_dct.h"
#include "codec/simd_v128.h"
#include "codec/simd_zigzag.h"

namespace {

using Dct = simd_dct::Kernels<V128>;

namespace zz = simd_zigzag;

void Plane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  alignas(16) uint16_t multipliers[2][64];
  simd_dct::LevelMultipliers<8>(0, multipliers[0]);
  simd_dct::LevelMultipliers<8>(quality, multipliers[1]);
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t state = time_map[b];
    if (state == 0) continue;
    const uint16_t* m = multipliers[state != 1];
    const uint8_t* s = samples + static_cast<intptr_t>(b) * 64;
    __m128i x[8], mr[8], q[8], z[8];
    for (int i = 0; i < 8; ++i) {
      x[i] = Row8(s + 8 * i);
      mr[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(m + 8 * i));
    }
    Dct::Block8Words(x, mr, q);
    zz::Gather<zz::kPlan8, 8, 8>(q, z);
    int8_t* c = coefficients + static_cast<intptr_t>(b) * 64;
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * i), _mm_packs_epi16(z[2 * i], z[2 * i + 1]));
  }
}

// Pairs of marked 4x4 blocks, one in each half of the registers.
void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  PairedPlane4<Dct>(samples, time_map, blocks, quality, [&](const __m128i* q, const int32_t* pick, int n) {
    __m128i z[4];
    zz::Gather<zz::kPlan4, 4, 4>(q, z);
    for (int k = 0; k < n; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + static_cast<intptr_t>(pick[k]) * 16),
                       _mm_packs_epi16(z[2 * k], z[2 * k + 1]));
  });
}

// Channels of eight 32-bit pixels (two registers) as int16: bytes 0, 1, 2.
struct Channels {
  __m128i c0, c1, c2;
};

inline Channels Unpack(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i mask = _mm_set1_epi32(0xFF);
  Channels c;
  c.c0 = _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
  c.c1 =
      _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), mask), _mm_and_si128(_mm_srli_epi32(b, 8), mask));
  c.c2 =
      _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), mask), _mm_and_si128(_mm_srli_epi32(b, 16), mask));
  return c;
}

// ((r + g + b) * 0x5555) >> 16; the sum fits 16 bits.
inline __m128i Luma(__m128i r, __m128i g, __m128i b) {
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(r, g), b), _mm_set1_epi16(0x5555));
}

// (2a - b - c + 510) >> 2, never negative.
inline __m128i Diff(__m128i a, __m128i b, __m128i c) {
  const __m128i t = _mm_sub_epi16(_mm_add_epi16(a, a), _mm_add_epi16(b, c));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(510)), 2);
}

void Ycc444(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, size_t S, int row) {
  for (int j = 0; j < 8; ++j, pixels += stride, y += row) {
    const Channels c = Unpack(pixels);
    const __m128i r = red_first ? c.c0 : c.c2;
    const __m128i b = red_first ? c.c2 : c.c0;
    const __m128i yc1 = _mm_packus_epi16(Luma(r, c.c1, b), Diff(r, c.c1, b));
    const __m128i c2 = _mm_packus_epi16(Diff(b, c.c1, r), Diff(b, c.c1, r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y), yc1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + S), _mm_srli_si128(yc1, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 2 * S), c2);
  }
}

// (2 sa - sb - sc + 2040) >> 4 over 32-bit sums of a 2x2 group.
inline __m128i DiffSum(__m128i a, __m128i b, __m128i c) {
  const __m128i t = _mm_sub_epi32(_mm_add_epi32(a, a), _mm_add_epi32(b, c));
  return _mm_srli_epi32(_mm_add_epi32(t, _mm_set1_epi32(2040)), 4);
}

void Ycc420(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1, uint8_t* c2,
            int row) {
  const __m128i ones = _mm_set1_epi16(1);
  for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride, y += 2 * row, c1 += row / 2, c2 += row / 2) {
    const Channels t = Unpack(pixels), u = Unpack(pixels + stride);
    const __m128i rt = red_first ? t.c0 : t.c2, bt = red_first ? t.c2 : t.c0;
    const __m128i ru = red_first ? u.c0 : u.c2, bu = red_first ? u.c2 : u.c0;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y),
                     _mm_packus_epi16(Luma(rt, t.c1, bt), _mm_setzero_si128()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + row),
                     _mm_packus_epi16(Luma(ru, u.c1, bu), _mm_setzero_si128()));
    // Group sums: the two rows added, then neighbouring pixels.
    const __m128i sr = _mm_madd_epi16(_mm_add_epi16(rt, ru), ones);
    const __m128i sg = _mm_madd_epi16(_mm_add_epi16(t.c1, u.c1), ones);
    const __m128i sb = _mm_madd_epi16(_mm_add_epi16(bt, bu), ones);
    const __m128i words = _mm_packs_epi32(DiffSum(sr, sg, sb), DiffSum(sb, sg, sr));
    const __m128i bytes = _mm_packus_epi16(words, words);
    const uint32_t red = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    const uint32_t blue = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    memcpy(c1, &red, 4);
    memcpy(c2, &blue, 4);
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
