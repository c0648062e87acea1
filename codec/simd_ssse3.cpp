// SSSE3 kernels: the SSE2 table with the forward transforms' zig-zag done by
// byte shuffles (pshufb), four a register, instead of word shuffles, and the
// 4:2:0 colour conversion by pmaddubsw channel sums. Chosen at run time on
// processors that have SSSE3 but not AVX2; this file alone is compiled with
// -mssse3 (codec/simd.cmake, in every target).
#include "codec/zvq_simd.h"

#if defined(__SSSE3__)

#include <string.h>
#include <tmmintrin.h>

#include "codec/simd_dct.h"
#include "codec/simd_v128.h"

namespace {

using Dct = simd_dct::Kernels<V128>;

// Shuffle masks from a source table (source[p]: byte of the kernel's output
// registers, 16 a register, that goes to output byte p): mask [c][i] picks
// from register i the bytes of output chunk c, 0x80 (zero) elsewhere.
template <int kChunks, int kRegisters>
void ZigzagMasks(const uint8_t* source, __m128i (*masks)[kRegisters]) {
  for (int c = 0; c < kChunks; ++c)
    for (int i = 0; i < kRegisters; ++i) {
      alignas(16) uint8_t m[16];
      for (int k = 0; k < 16; ++k) {
        const uint8_t s = source[16 * c + k];
        m[k] = s / 16 == i ? static_cast<uint8_t>(s % 16) : 0x80;
      }
      masks[c][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
}

void Plane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  alignas(16) float scales[2][64];
  simd_dct::LayoutScales8<simd_dct::kRowLayout8>(0, scales[0]);
  simd_dct::LayoutScales8<simd_dct::kRowLayout8>(quality, scales[1]);
  uint8_t source[64];
  simd_dct::Zigzag8Sources(source);
  __m128i masks[4][4];
  ZigzagMasks<4, 4>(source, masks);
  const TowardZero rounding;
  simd_dct::PageAhead ahead;
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t state = time_map[b];
    if (state == 0) continue;
    ahead.At(samples, coefficients, static_cast<intptr_t>(b) * 64);
    const uint8_t* s = samples + static_cast<intptr_t>(b) * 64;
    __m128i x[8], q[8], out[4];
    for (int i = 0; i < 8; ++i) x[i] = Row8(s + 8 * i);
    Dct::Block8WordsTowardZero<simd_dct::kRowLayout8>(x, reinterpret_cast<const __m128*>(scales[state != 1]),
                                                      q);
    for (int i = 0; i < 4; ++i) out[i] = _mm_packs_epi16(q[2 * i], q[2 * i + 1]);
    int8_t* c = coefficients + static_cast<intptr_t>(b) * 64;
    for (int k = 0; k < 4; ++k) {
      const __m128i z = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(out[0], masks[k][0]), _mm_shuffle_epi8(out[1], masks[k][1])),
          _mm_or_si128(_mm_shuffle_epi8(out[2], masks[k][2]), _mm_shuffle_epi8(out[3], masks[k][3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * k), z);
    }
  }
}

// pmaddubsw weights w0, w1, w2 for the bytes 0, 1, 2 of every pixel (byte 3,
// the unused one, weighs 0).
inline __m128i PixelWeights(int w0, int w1, int w2) {
  return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(w0 & 0xFF) |
                                         static_cast<uint32_t>(w1 & 0xFF) << 8 |
                                         static_cast<uint32_t>(w2 & 0xFF) << 16));
}

// pmaddubsw words summed per pixel to int32; words of two rows added first
// stay within +-1020, so nothing saturates.
inline __m128i PixelSums(__m128i words) {
  return _mm_madd_epi16(words, _mm_set1_epi16(1));
}

// Two rows of pixels: their luma as two rows of eight bytes, and the group
// row's four C1 samples then its four C2 as words. Channel sums by
// pmaddubsw against fixed weights, as the AVX2 table takes them, four
// pixels a register; the colour differences of both rows added as words,
// then summed per pixel and per pair of pixels.
inline __m128i GroupRow(const uint8_t* pixels, size_t stride, const __m128i* weights, __m128i* luma) {
  const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
  const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + stride));
  const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + stride + 16));
  const __m128i ones = weights[0];
  const __m128i factor = _mm_set1_epi16(0x5555);
  const __m128i luma_t = _mm_mulhi_epu16(
      _mm_packs_epi32(PixelSums(_mm_maddubs_epi16(t0, ones)), PixelSums(_mm_maddubs_epi16(t1, ones))),
      factor);
  const __m128i luma_u = _mm_mulhi_epu16(
      _mm_packs_epi32(PixelSums(_mm_maddubs_epi16(u0, ones)), PixelSums(_mm_maddubs_epi16(u1, ones))),
      factor);
  *luma = _mm_packus_epi16(luma_t, luma_u);
  auto groups = [&](__m128i w) {
    const __m128i left = PixelSums(_mm_add_epi16(_mm_maddubs_epi16(t0, w), _mm_maddubs_epi16(u0, w)));
    const __m128i right = PixelSums(_mm_add_epi16(_mm_maddubs_epi16(t1, w), _mm_maddubs_epi16(u1, w)));
    return _mm_srli_epi32(_mm_add_epi32(_mm_hadd_epi32(left, right), _mm_set1_epi32(2040)), 4);
  };
  return _mm_packs_epi32(groups(weights[1]), groups(weights[2]));
}

void Ycc420(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1, uint8_t* c2,
            int row) {
  const __m128i weights[3] = {PixelWeights(1, 1, 1),
                              red_first ? PixelWeights(2, -1, -1) : PixelWeights(-1, -1, 2),
                              red_first ? PixelWeights(-1, -1, 2) : PixelWeights(2, -1, -1)};
  __m128i chroma[4], luma[4];
  for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride)
    chroma[gy] = GroupRow(pixels, stride, weights, &luma[gy]);
  const __m128i c1_tile =
      _mm_packus_epi16(_mm_unpacklo_epi64(chroma[0], chroma[1]), _mm_unpacklo_epi64(chroma[2], chroma[3]));
  const __m128i c2_tile =
      _mm_packus_epi16(_mm_unpackhi_epi64(chroma[0], chroma[1]), _mm_unpackhi_epi64(chroma[2], chroma[3]));
  if (row == 8) {
    // The tiles of an 8x8 plane: rows back to back, one store each.
    for (int gy = 0; gy < 4; ++gy) _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 16 * gy), luma[gy]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1), c1_tile);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2), c2_tile);
    return;
  }
  uint8_t tile[32];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tile), c1_tile);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + 16), c2_tile);
  for (int gy = 0; gy < 4; ++gy, y += 2 * row, c1 += row / 2, c2 += row / 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y), luma[gy]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + row), _mm_srli_si128(luma[gy], 8));
    memcpy(c1, tile + 4 * gy, 4);
    memcpy(c2, tile + 16 + 4 * gy, 4);
  }
}

ZVQKernels MakeTable() {
  ZVQKernels t = *ZVQSse2Kernels();
  t.name = "ssse3";
  t.forward_plane8 = Plane8;
  t.ycc420_block8 = Ycc420;
  return t;
}

}  // namespace

const ZVQKernels* ZVQSsse3Kernels(void) {
  static const ZVQKernels table = MakeTable();
  return &table;
}

#elif defined(__i386__) || defined(__x86_64__)

// An x86 build that compiles this file without -mssse3 would silently lose
// the table: refuse it (codec/simd.cmake sets the flag per target).
#error "simd_ssse3.cpp must be compiled with -mssse3 on x86"

#else

const ZVQKernels* ZVQSsse3Kernels(void) {
  return nullptr;
}

#endif
