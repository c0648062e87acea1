// Slow, independent references for the block transform tests: the bases from
// their cosine rule, the zig-zag by sorting, the shifts from their ranges,
// and the transforms as direct O(N^4) sums in 64 bits. Nothing here shares
// code with codec/transform*.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace xform_ref {

constexpr double kPi = 3.14159265358979323846;

// Nearest integer to scale * sqrt(2 / N) * c(k) * cos((2i + 1) k pi / 2N); an
// exact half (only the 64.5 entries of side 16) goes toward zero.
inline int BasisEntry(int n, int scale, int k, int i) {
  const double ck = k == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
  const double x = scale * std::sqrt(2.0 / n) * ck * std::cos((2 * i + 1) * k * kPi / (2 * n));
  const double a = std::fabs(x);
  const double f = std::floor(a);
  const int mag = std::fabs(a - f - 0.5) < 1e-9 ? static_cast<int>(f) : static_cast<int>(f + (a - f >= 0.5));
  return x < 0 ? -mag : mag;
}

struct Basis {
  int n = 0;
  std::vector<int> f;  // [k * n + i]
  Basis(int side, int scale) : n(side), f(side * side) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) f[k * n + i] = BasisEntry(n, scale, k, i);
  }
  int operator()(int k, int i) const { return f[k * n + i]; }
};

// Positions handed out along the anti-diagonals: odd ones with u rising, even
// ones with u falling. Built by sorting the cells instead of walking them.
inline std::vector<int> Zigzag(int n) {
  std::vector<int> cells(n * n);
  for (int i = 0; i < n * n; ++i) cells[i] = i;
  auto key = [n](int idx) {
    const int u = idx / n, v = idx % n, d = u + v;
    return d * 4 * n + ((d % 2) ? u : n - u);
  };
  std::sort(cells.begin(), cells.end(), [&](int a, int b) { return key(a) < key(b); });
  std::vector<int> pos(n * n);
  for (int p = 0; p < n * n; ++p) pos[cells[p]] = p;
  return pos;
}

// Shift of (u, v) at `level`, from the range tables of the format.
inline int Shift(int n, int level, int u, int v) {
  struct Range {
    int level, shift, lo, hi;
  };
  static const Range k8[] = {{0, 4, 0, 0},   {0, 3, 1, 14}, {1, 4, 0, 0}, {1, 3, 1, 4},  {1, 4, 5, 9},
                             {1, 5, 10, 14}, {2, 4, 0, 0},  {2, 3, 1, 2}, {2, 4, 3, 6},  {2, 5, 7, 10},
                             {2, 6, 11, 14}, {3, 4, 0, 3},  {3, 5, 4, 7}, {3, 6, 8, 11}, {3, 7, 12, 14},
                             {4, 4, 0, 2},   {4, 5, 3, 5},  {4, 6, 6, 8}, {4, 7, 9, 14}, {5, 4, 0, 1},
                             {5, 5, 2, 3},   {5, 6, 4, 5},  {5, 7, 6, 14}};
  static const Range k16[] = {{0, 4, 0, 30},  {1, 4, 0, 14}, {1, 5, 15, 30}, {2, 4, 0, 9},   {2, 5, 10, 20},
                              {2, 6, 21, 30}, {3, 4, 0, 7},  {3, 5, 8, 14},  {3, 6, 15, 22}, {3, 7, 23, 30},
                              {4, 4, 0, 5},   {4, 5, 6, 11}, {4, 6, 12, 17}, {4, 7, 18, 30}, {5, 4, 0, 3},
                              {5, 5, 4, 7},   {5, 6, 8, 11}, {5, 7, 12, 30}};
  static const Range k32[] = {{0, 6, 0, 0},   {0, 5, 1, 62},  {1, 6, 0, 0},   {1, 5, 1, 30},  {1, 6, 31, 62},
                              {2, 6, 0, 0},   {2, 5, 1, 30},  {2, 6, 31, 46}, {2, 7, 47, 62}, {3, 6, 0, 0},
                              {3, 5, 1, 20},  {3, 6, 21, 41}, {3, 7, 42, 62}, {4, 6, 0, 0},   {4, 5, 1, 15},
                              {4, 6, 16, 30}, {4, 7, 31, 62}, {5, 6, 0, 0},   {5, 5, 1, 7},   {5, 6, 8, 15},
                              {5, 7, 16, 62}};
  static const int k4[5][16] = {{3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                                {3, 2, 3, 3, 2, 2, 3, 3, 3, 3, 3, 4, 3, 3, 4, 4},
                                {3, 3, 4, 4, 3, 3, 4, 4, 4, 4, 4, 5, 4, 4, 5, 5},
                                {4, 4, 5, 5, 4, 4, 5, 5, 5, 5, 5, 6, 5, 5, 6, 6},
                                {4, 5, 6, 6, 5, 5, 6, 6, 6, 6, 6, 7, 6, 6, 7, 7}};
  if (n == 4) return k4[level > 4 ? 4 : level][u * 4 + v];
  const Range* begin = n == 8 ? k8 : n == 16 ? k16 : k32;
  const size_t count = n == 8 ? std::size(k8) : n == 16 ? std::size(k16) : std::size(k32);
  for (size_t r = 0; r < count; ++r) {
    const Range& x = begin[r];
    if (x.level == level && u + v >= x.lo && u + v <= x.hi) return x.shift;
  }
  return -1;
}

inline int8_t Saturate(int64_t q) {
  return static_cast<int8_t>(q < -128 ? -128 : q > 127 ? 127 : q);
}

// Forward sums of one block, the formula summed directly in 64 bits:
// c[u * n + v] = sum over i, j of F[u][i] F[v][j] (x[i][j] - 128).
inline std::vector<int64_t> ForwardSums(int n, const uint8_t* samples) {
  const Basis f(n, 258);
  std::vector<int64_t> c(n * n);
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v) {
      int64_t s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += int64_t{f(u, i)} * f(v, j) * (int64_t{samples[i * n + j]} - 128);
      c[u * n + v] = s;
    }
  return c;
}

// Quantised value of sum c of coefficient (u, v), before saturation:
// truncated toward zero (C++ division does).
inline int64_t QuantiseSum(int n, int level, int u, int v, int64_t c) {
  return c / (int64_t{1} << (16 + Shift(n, level, u, v)));
}

// The stored coefficient bytes of one block (zig-zag order, saturated).
inline std::vector<int8_t> QuantiseBlock(int n, const std::vector<int64_t>& sums, int level) {
  const std::vector<int> z = Zigzag(n);
  std::vector<int8_t> out(n * n);
  for (int k = 0; k < n * n; ++k) out[z[k]] = Saturate(QuantiseSum(n, level, k / n, k % n, sums[k]));
  return out;
}

inline std::vector<int8_t> Forward(int n, const uint8_t* samples, int level) {
  return QuantiseBlock(n, ForwardSums(n, samples), level);
}

// Inverse of one block: exact 64-bit double sum, taken modulo 2^32 and read as
// signed (the codec's defined behaviour for bytes no encoder writes), then
// +2^23, floor division by 2^16, clamp.
inline std::vector<uint8_t> Inverse(int n, const int8_t* coefficients, int level) {
  const Basis b(n, 256);
  const std::vector<int> z = Zigzag(n);
  std::vector<int64_t> c(n * n);
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v)
      c[u * n + v] = int64_t{coefficients[z[u * n + v]]} * (int64_t{1} << Shift(n, level, u, v));
  std::vector<uint8_t> out(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      int64_t s = 0;
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) s += int64_t{b(u, i)} * b(v, j) * c[u * n + v];
      const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(s));
      const int64_t wrapped = low >= 0x80000000u ? int64_t{low} - (int64_t{1} << 32) : int64_t{low};
      const int64_t t = wrapped + (int64_t{1} << 23);
      int64_t v = t >= 0 ? t / 65536 : -((-t + 65535) / 65536);  // floor
      out[i * n + j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return out;
}

// Orthonormal 2-D DCT-II of the biased samples, in double: [u * n + v].
inline std::vector<double> FloatDct(int n, const uint8_t* samples) {
  std::vector<double> out(n * n);
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          s += std::cos((2 * i + 1) * u * kPi / (2 * n)) * std::cos((2 * j + 1) * v * kPi / (2 * n)) *
               (samples[i * n + j] - 128.0);
      const double cu = u == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
      const double cv = v == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
      out[u * n + v] = cu * cv * s;
    }
  return out;
}

// Test blocks of side n: random, black and white, near-flat, stripes.
inline std::vector<std::vector<uint8_t>> SampleBlocks(int n, int count_each, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> blocks;
  auto add = [&](auto fn) {
    for (int c = 0; c < count_each; ++c) {
      std::vector<uint8_t> b(n * n);
      for (int i = 0; i < n * n; ++i) b[i] = fn(i / n, i % n, c);
      blocks.push_back(std::move(b));
    }
  };
  add([&](int, int, int) { return static_cast<uint8_t>(rng() & 255); });
  add([&](int, int, int) { return static_cast<uint8_t>((rng() & 1) ? 255 : 0); });
  add([&](int, int, int c) {
    const int base = (c * 37) % 256;
    const int v = base + static_cast<int>(rng() % 5) - 2;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  });
  add([&](int i, int j, int c) {
    const int period = 1 + c % 4;  // stripes of width 1 to 4, either direction
    const int along = (c / 4) % 2 ? i : j;
    return static_cast<uint8_t>(((along / period) % 2) ? 255 : 0);
  });
  return blocks;
}

}  // namespace xform_ref
