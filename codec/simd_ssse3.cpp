// SSSE3 kernels: the SSE2 table with the forward transforms' zig-zag done by
// byte shuffles (pshufb) instead of a byte at a time, and the quantiser's
// sign handling by pabsd / psignw. Chosen at run time on
// processors that have SSSE3 but not AVX2; this file alone is compiled with
// -mssse3 (codec/simd.cmake, in every target).
#include "codec/zvq_simd.h"

#if defined(__SSSE3__)

#include <string.h>
#include <tmmintrin.h>

#include "codec/simd_dct.h"
#include "codec/simd_v128.h"

namespace {

// The SSE2 operations with SSSE3's absolute value and sign for the quantiser.
struct V128Ssse3 : V128 {
  static constexpr bool kAbsSign = true;
  static R Abs32(R a) { return _mm_abs_epi32(a); }
  static R Sign16(R a, R b) { return _mm_sign_epi16(a, b); }
};

using Dct = simd_dct::Kernels<V128Ssse3>;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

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
  alignas(16) uint16_t multipliers[2][64];
  simd_dct::LevelMultipliers<8>(0, multipliers[0]);
  simd_dct::LevelMultipliers<8>(quality, multipliers[1]);
  __m128i rows[2][8];
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 8; ++i)
      rows[l][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(multipliers[l] + 8 * i));
  uint8_t source[64];
  simd_dct::Zigzag8Sources(source);
  __m128i masks[4][4];
  ZigzagMasks<4, 4>(source, masks);
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t state = time_map[b];
    if (state == 0) continue;
    const uint8_t* s = samples + static_cast<intptr_t>(b) * 64;
    __m128i x[8], out[4];
    for (int i = 0; i < 8; ++i) x[i] = Row8(s + 8 * i);
    Dct::Block8(x, rows[state != 1], out);
    int8_t* c = coefficients + static_cast<intptr_t>(b) * 64;
    for (int k = 0; k < 4; ++k) {
      const __m128i z = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(out[0], masks[k][0]), _mm_shuffle_epi8(out[1], masks[k][1])),
          _mm_or_si128(_mm_shuffle_epi8(out[2], masks[k][2]), _mm_shuffle_epi8(out[3], masks[k][3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * k), z);
    }
  }
}

// Pairs of marked 4x4 blocks, one in each half of the registers.
void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  alignas(16) uint16_t multipliers[2][16];
  simd_dct::LevelMultipliers<4>(0, multipliers[0]);
  simd_dct::LevelMultipliers<4>(quality, multipliers[1]);
  // Rows v for the four level pairs (first block, second block).
  __m128i pair_rows[4][4];
  for (int combo = 0; combo < 4; ++combo)
    for (int v = 0; v < 4; ++v) {
      alignas(16) uint16_t row[8];
      memcpy(row, multipliers[combo & 1] + 4 * v, 8);
      memcpy(row + 4, multipliers[combo >> 1] + 4 * v, 8);
      pair_rows[combo][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
    }
  // masks[k]: the first or the second block of the pair.
  __m128i masks[2][2];
  for (int k = 0; k < 2; ++k) {
    uint8_t source[16];
    simd_dct::Zigzag4Sources(k, source);
    ZigzagMasks<1, 2>(source, &masks[k]);
  }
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
    __m128i x[4], out[2];
    for (int i = 0; i < 4; ++i) {
      const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(s0 + 4 * i))),
                                               _mm_cvtsi32_si128(static_cast<int>(Load32(s1 + 4 * i))));
      x[i] = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi16(128));
    }
    const int combo = (time_map[pick[0]] != 1) | (time_map[pick[1]] != 1) << 1;
    Dct::Block4(x, pair_rows[combo], out);
    for (int k = 0; k < n; ++k) {
      const __m128i z =
          _mm_or_si128(_mm_shuffle_epi8(out[0], masks[k][0]), _mm_shuffle_epi8(out[1], masks[k][1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + static_cast<intptr_t>(pick[k]) * 16), z);
    }
  }
}

ZVQKernels MakeTable() {
  ZVQKernels t = *ZVQSse2Kernels();
  t.name = "ssse3";
  t.forward_plane8 = Plane8;
  t.forward_plane4 = Plane4;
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
