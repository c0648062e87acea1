// ZVQ block transform: the constants every forward and inverse transform
// shares, and the quantiser that turns a transform sum into a coefficient byte.
//
// These numbers are part of the coded stream: encoder and decoder must use
// exactly them, so they are written out here instead of computed in floating
// point (the 16-point basis has exact halves at 64.5 that must round toward
// zero, and the i686 build evaluates doubles on the x87 unit).
#ifndef ORV_CODEC_TRANSFORM_TABLES_H
#define ORV_CODEC_TRANSFORM_TABLES_H

#include <stdint.h>

// Basis magnitudes a[0..N-1]; every basis entry is plus or minus one of them.
// The forward basis uses the scale 258, the inverse basis 256.
inline constexpr int16_t kZVQForwardMagnitudes4[4] = {129, 169, 129, 70};
inline constexpr int16_t kZVQForwardMagnitudes8[8] = {91, 127, 119, 107, 91, 72, 49, 25};
inline constexpr int16_t kZVQForwardMagnitudes16[16] = {64, 91, 89, 87, 84, 80, 76, 71,
                                                        64, 58, 51, 43, 35, 26, 18, 9};
inline constexpr int16_t kZVQForwardMagnitudes32[32] = {46, 64, 64, 64, 63, 63, 62, 61, 60, 58, 57,
                                                        55, 54, 52, 50, 48, 46, 43, 41, 38, 36, 33,
                                                        30, 28, 25, 22, 19, 16, 13, 9,  6,  3};

inline constexpr int16_t kZVQInverseMagnitudes4[4] = {128, 167, 128, 69};
inline constexpr int16_t kZVQInverseMagnitudes8[8] = {91, 126, 118, 106, 91, 71, 49, 25};
inline constexpr int16_t kZVQInverseMagnitudes16[16] = {64, 90, 89, 87, 84, 80, 75, 70,
                                                        64, 57, 50, 43, 35, 26, 18, 9};
inline constexpr int16_t kZVQInverseMagnitudes32[32] = {45, 64, 64, 63, 63, 62, 61, 60, 59, 58, 56,
                                                        55, 53, 51, 49, 47, 45, 43, 41, 38, 36, 33,
                                                        30, 27, 24, 22, 19, 16, 12, 9,  6,  3};

// Entry F[k][i] (frequency k, sample index i) of the basis of side n whose
// magnitudes are a[0], a[step], a[2 step], ... The even rows of a basis of
// side 2n are the basis of side n built from every second magnitude, which is
// how the folded kernels reach their inner stages.
constexpr int32_t ZVQBasisEntry(const int16_t* a, int step, int n, int k, int i) {
  if (k == 0) return a[0];
  int m = ((2 * i + 1) * k) % (4 * n);
  if (m > 2 * n) m = 4 * n - m;
  return m < n ? a[m * step] : -a[(2 * n - m) * step];
}

// A square table read as t[row][column].
template <int Rows, int Columns>
struct ZVQTable {
  int32_t row[Rows][Columns];
  constexpr const int32_t* operator[](int r) const { return row[r]; }
};

template <int N>
constexpr ZVQTable<N, N> ZVQBuildBasis(const int16_t (&a)[N]) {
  ZVQTable<N, N> b{};
  for (int k = 0; k < N; ++k)
    for (int i = 0; i < N; ++i) b.row[k][i] = ZVQBasisEntry(a, 1, N, k, i);
  return b;
}

// Full bases, F[k][i].
inline constexpr ZVQTable<4, 4> ZVQForwardBasis4 = ZVQBuildBasis(kZVQForwardMagnitudes4);
inline constexpr ZVQTable<8, 8> ZVQForwardBasis8 = ZVQBuildBasis(kZVQForwardMagnitudes8);
inline constexpr ZVQTable<16, 16> ZVQForwardBasis16 = ZVQBuildBasis(kZVQForwardMagnitudes16);
inline constexpr ZVQTable<32, 32> ZVQForwardBasis32 = ZVQBuildBasis(kZVQForwardMagnitudes32);
inline constexpr ZVQTable<4, 4> ZVQInverseBasis4 = ZVQBuildBasis(kZVQInverseMagnitudes4);
inline constexpr ZVQTable<8, 8> ZVQInverseBasis8 = ZVQBuildBasis(kZVQInverseMagnitudes8);
inline constexpr ZVQTable<16, 16> ZVQInverseBasis16 = ZVQBuildBasis(kZVQInverseMagnitudes16);
inline constexpr ZVQTable<32, 32> ZVQInverseBasis32 = ZVQBuildBasis(kZVQInverseMagnitudes32);

// Quantiser shifts, [level][u * N + v]. Side 4 has one row for levels 4 and 5.
extern const ZVQTable<5, 16> ZVQShiftTable4;
extern const ZVQTable<6, 64> ZVQShiftTable8;
extern const ZVQTable<6, 256> ZVQShiftTable16;
extern const ZVQTable<6, 1024> ZVQShiftTable32;

// Zig-zag: entry u * N + v is the byte position of coefficient (u, v) inside
// its block. Side 32 has positions up to 1023, hence 16 bits for all sides.
// Sides 4 and 8 are compile-time tables, so that the vector kernels can
// unroll their reordering into fixed moves.
inline constexpr uint16_t ZVQZigzag4[16] = {
    0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15,
};
inline constexpr uint16_t ZVQZigzag8[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};
extern const uint16_t ZVQZigzag16[256];
extern const uint16_t ZVQZigzag32[1024];

// Which rule picks a block's level from its state.
enum class ZVQLevelRule {
  kPerSize,  // per-size kernels: a light block is coded at level 0
  kSplit,    // split transforms: every coded block at the frame's quality
};

inline int32_t ZVQBlockLevel(ZVQLevelRule rule, uint8_t state, int32_t quality) {
  return (rule == ZVQLevelRule::kPerSize && state == 1) ? 0 : quality;
}

// The shift row of `level` for a table of `rows` rows. The drivers refuse
// qualities outside 0..5, but a stray value must never index past the table:
// it is clamped, negative values counting as large (read unsigned), so that
// side 4 takes its last row for every level from 4 up as the stream demands.
inline int32_t ZVQShiftRow(int32_t level, int32_t rows) {
  const uint32_t last = static_cast<uint32_t>(rows - 1);
  const uint32_t u = static_cast<uint32_t>(level);
  return static_cast<int32_t>(u < last ? u : last);
}

// Forward quantiser: c / 2^(16 + shift) truncated toward zero, saturated to a
// signed byte. Saturation instead of keeping the low 8 bits: a wrapped 128
// would decode as -128, an inverted pattern. Branchless, since the sign of a
// real coefficient is unpredictable. |c| < 2^29 for every side.
inline int8_t ZVQQuantise(int32_t c, int32_t shift) {
  const int32_t sign = -static_cast<int32_t>(static_cast<uint32_t>(c) >> 31);
  const int32_t magnitude = (c ^ sign) - sign;
  int32_t q = ((magnitude >> (16 + shift)) ^ sign) - sign;
  q = q < -128 ? -128 : q;
  q = q > 127 ? 127 : q;
  return static_cast<int8_t>(q);
}

// Dequantiser: the signed byte times 2^shift (a multiplication: shifting a
// negative value left is undefined).
inline int32_t ZVQDequantise(int8_t b, int32_t shift) {
  return static_cast<int32_t>(b) * (static_cast<int32_t>(1) << shift);
}

#endif  // ORV_CODEC_TRANSFORM_TABLES_H
