// ZVQ block transform, inside view: the one-block forward and inverse
// transforms of every side, shared by the per-size kernels and the split
// transforms. Not part of the codec's interface.
//
// Every pass is a folded matrix product: mirrored inputs are added and
// subtracted, the odd outputs come from the differences and the even outputs
// from a transform of half the side over the sums, down to side 2. The basis
// constants are compile-time values taken from the magnitude lists. The
// arithmetic is exact, so the folding gives the bytes of the plain product.
#ifndef ORV_CODEC_TRANSFORM_BLOCK_H
#define ORV_CODEC_TRANSFORM_BLOCK_H

#include <stdint.h>

#include "codec/transform_tables.h"

namespace zvq_xform {

// The two ints that travel together through every walk, as distinct types so
// that a swapped pair does not compile.
struct PlaneBytes {
  int32_t value;
};
struct Quality {
  int32_t value;
};

// One-dimensional transform of side N over the basis whose magnitudes are
// A[0], A[Step], A[2 Step], ...
template <int N, const int16_t* A, int Step>
struct Fold {
  static constexpr int H = N / 2;

  // Odd rows over the first half of the inputs: kOdd[k][i] = F[2k + 1][i].
  static constexpr ZVQTable<H, H> BuildOdd() {
    ZVQTable<H, H> t{};
    for (int k = 0; k < H; ++k)
      for (int i = 0; i < H; ++i) t.row[k][i] = ZVQBasisEntry(A, Step, N, 2 * k + 1, i);
    return t;
  }
  static constexpr ZVQTable<H, H> kOdd = BuildOdd();
  static constexpr int32_t kDc = A[0];

  // Analysis: y[k] = sum over i of B(k, i) (x[i] - bias). The inputs are all
  // read before any output is written, so x and y may be the same array.
  template <typename T, typename In>
  static inline void Analyse(const In* x, int xs, T bias, T* y, int ys) {
    T even[H];
    T odd[H];
    for (int i = 0; i < H; ++i) {
      const T a = static_cast<T>(x[i * xs]);
      const T b = static_cast<T>(x[(N - 1 - i) * xs]);
      even[i] = a + b - 2 * bias;
      odd[i] = a - b;
    }
    if constexpr (N == 2) {
      y[0] = static_cast<T>(kDc) * even[0];
      y[ys] = static_cast<T>(kOdd[0][0]) * odd[0];
    } else {
      T half[H];
      Fold<H, A, 2 * Step>::Analyse(even, 1, T(0), half, 1);
      for (int k = 0; k < H; ++k) {
        T sum = 0;
        for (int i = 0; i < H; ++i) sum += static_cast<T>(kOdd[k][i]) * odd[i];
        y[2 * k * ys] = half[k];
        y[(2 * k + 1) * ys] = sum;
      }
    }
  }

  // Synthesis: x[j] = sum over k of B(k, j) c[k]. Inputs are read first, so
  // c and x may be the same array.
  template <typename T, typename In>
  static inline void Synthesise(const In* c, int cs, T* x, int xs) {
    T even_in[H];
    T odd_in[H];
    for (int k = 0; k < H; ++k) {
      even_in[k] = static_cast<T>(c[2 * k * cs]);
      odd_in[k] = static_cast<T>(c[(2 * k + 1) * cs]);
    }
    T even[H];
    if constexpr (N == 2) {
      even[0] = static_cast<T>(kDc) * even_in[0];
    } else {
      Fold<H, A, 2 * Step>::Synthesise(even_in, 1, even, 1);
    }
    for (int j = 0; j < H; ++j) {
      T odd = 0;
      for (int k = 0; k < H; ++k) odd += static_cast<T>(kOdd[k][j]) * odd_in[k];
      x[j * xs] = even[j] + odd;
      x[(N - 1 - j) * xs] = even[j] - odd;
    }
  }
};

// The tables of one side.
template <int N>
struct Side;

template <>
struct Side<4> {
  static constexpr const int16_t* kForward = kZVQForwardMagnitudes4;
  static constexpr const int16_t* kInverse = kZVQInverseMagnitudes4;
  static const int32_t* Shifts(int32_t level) { return ZVQShiftTable4[ZVQShiftRow(level, 5)]; }
  static constexpr const uint16_t* kZigzag = ZVQZigzag4;
};
template <>
struct Side<8> {
  static constexpr const int16_t* kForward = kZVQForwardMagnitudes8;
  static constexpr const int16_t* kInverse = kZVQInverseMagnitudes8;
  static const int32_t* Shifts(int32_t level) { return ZVQShiftTable8[ZVQShiftRow(level, 6)]; }
  static constexpr const uint16_t* kZigzag = ZVQZigzag8;
};
template <>
struct Side<16> {
  static constexpr const int16_t* kForward = kZVQForwardMagnitudes16;
  static constexpr const int16_t* kInverse = kZVQInverseMagnitudes16;
  static const int32_t* Shifts(int32_t level) { return ZVQShiftTable16[ZVQShiftRow(level, 6)]; }
  static constexpr const uint16_t* kZigzag = ZVQZigzag16;
};
template <>
struct Side<32> {
  static constexpr const int16_t* kForward = kZVQForwardMagnitudes32;
  static constexpr const int16_t* kInverse = kZVQInverseMagnitudes32;
  static const int32_t* Shifts(int32_t level) { return ZVQShiftTable32[ZVQShiftRow(level, 6)]; }
  static constexpr const uint16_t* kZigzag = ZVQZigzag32;
};

// Forward transform of one N x N block of samples (row length N) into N x N
// coefficient bytes in zig-zag order, at `level`. Every sum fits in 32 bits
// (below 2^29 at N = 32), so plain int arithmetic is exact.
template <int N>
inline void ForwardBlock(const uint8_t* samples, int8_t* coefficients, int32_t level) {
  using F = Fold<N, Side<N>::kForward, 1>;
  int32_t t[N * N];
  for (int j = 0; j < N; ++j) F::Analyse(samples + j, N, int32_t{128}, t + j, N);  // columns
  for (int u = 0; u < N; ++u) F::Analyse(t + u * N, 1, int32_t{0}, t + u * N, 1);  // rows
  const int32_t* shift = Side<N>::Shifts(level);
  const uint16_t* zigzag = Side<N>::kZigzag;
  for (int k = 0; k < N * N; ++k) coefficients[zigzag[k]] = ZVQQuantise(t[k], shift[k]);
}

// floor(s / 2^16) + 128 clamped to 0..255, s being the 32-bit wrapped sum read
// as signed. Adding 2^31 first keeps the shift on an unsigned value.
inline uint8_t OutputSample(uint32_t s) {
  int32_t v = static_cast<int32_t>((s ^ 0x80000000u) >> 16) - 32768 + 128;
  v = v < 0 ? 0 : v;
  v = v > 255 ? 255 : v;
  return static_cast<uint8_t>(v);
}

// Inverse transform of one N x N coefficient block (zig-zag order) at `level`
// into N x N samples (row length N). The first pass stays below 2^25 for any
// bytes; the second pass runs in wrapping 32-bit arithmetic, which is exact
// for every block a forward transform of this side writes and well defined
// for the bytes no encoder produces.
template <int N>
inline void InverseBlock(const int8_t* coefficients, uint8_t* samples, int32_t level) {
  using F = Fold<N, Side<N>::kInverse, 1>;
  int32_t t[N * N];
  const int32_t* shift = Side<N>::Shifts(level);
  const uint16_t* zigzag = Side<N>::kZigzag;
  for (int k = 0; k < N * N; ++k) t[k] = ZVQDequantise(coefficients[zigzag[k]], shift[k]);
  for (int u = 0; u < N; ++u) F::Synthesise(t + u * N, 1, t + u * N, 1);  // rows
  for (int j = 0; j < N; ++j) {                                           // columns
    uint32_t column[N];
    F::Synthesise(t + j, N, column, 1);
    for (int i = 0; i < N; ++i) samples[i * N + j] = OutputSample(column[i]);
  }
}

// Walk of one plane by a per-size kernel: every whole block of side N whose
// state is not 0, at the per-size level rule. `block` runs inline on the
// block's byte offset and level.
template <int N, typename BlockFn>
inline void ForEachCodedBlock(const uint8_t* time_map, PlaneBytes bytes, Quality quality, BlockFn block) {
  constexpr int32_t kBlock = N * N;
  const int32_t blocks = bytes.value > 0 ? bytes.value / kBlock : 0;
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t state = time_map[b];
    if (state == 0) continue;
    block(static_cast<intptr_t>(b) * kBlock, ZVQBlockLevel(ZVQLevelRule::kPerSize, state, quality.value));
  }
}

template <int N>
inline void ForwardPlane(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                         PlaneBytes bytes, Quality quality) {
  ForEachCodedBlock<N>(time_map, bytes, quality, [=](intptr_t at, int32_t level) {
    ForwardBlock<N>(samples + at, coefficients + at, level);
  });
}

template <int N>
inline void InversePlane(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                         PlaneBytes bytes, Quality quality) {
  ForEachCodedBlock<N>(time_map, bytes, quality, [=](intptr_t at, int32_t level) {
    InverseBlock<N>(coefficients + at, samples + at, level);
  });
}

}  // namespace zvq_xform

#endif  // ORV_CODEC_TRANSFORM_BLOCK_H
