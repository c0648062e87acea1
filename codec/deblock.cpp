// Block-edge filter. One plane pass per block size, with tile side and band
// depth fixed at compile time.
#include "codec/deblock.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// How the edge sample (position 0 of a line) is computed from its source
// value x0 and the neighbour pixel n across the edge.
enum class EdgeRule {
  kAverage,   // (x0 + n) / 2
  kThreeOne,  // (n + 3 x0) / 4, the 4x4 rule
  kPaint,     // view mode: x0, 127 or 255
};

inline int Abs(int v) {
  return v < 0 ? -v : v;
}

template <EdgeRule kRule>
inline int EdgeSample(int x0, int n) {
  const int d = Abs(x0 - n);
  if (kRule == EdgeRule::kPaint) return d == 0 ? x0 : (d < 32 ? 127 : 255);
  if (d >= 32) return x0;
  return kRule == EdgeRule::kAverage ? (x0 + n) >> 1 : (n + 3 * x0) >> 2;
}

template <int N, int D, EdgeRule kRule>
struct Plane {
  static constexpr size_t kTile = size_t(N) * N;

  // One line of a band: src/dst point at the edge sample, step goes inward.
  // Each inner sample is compared with the value just computed before it, so
  // the chain reads only source samples and its own results.
  static inline void Line(int n, const uint8_t* src, uint8_t* dst, ptrdiff_t step) {
    int y = EdgeSample<kRule>(src[0], n);
    dst[0] = uint8_t(y);
    for (int k = 1; k < D; ++k) {
      const int x = src[k * step];
      y = Abs(x - y) < 32 ? (y + 3 * x) >> 2 : x;
      dst[k * step] = uint8_t(y);
    }
  }

  // Bands of the block whose tile starts at t, toward the neighbour tile at nb.
  static inline void Top(const uint8_t* src, uint8_t* dst, size_t t, size_t nb) {
    for (int c = 0; c < N; ++c) Line(src[nb + (N - 1) * N + c], src + t + c, dst + t + c, N);
  }
  static inline void Bottom(const uint8_t* src, uint8_t* dst, size_t t, size_t nb) {
    const size_t last = t + (N - 1) * N;
    for (int c = 0; c < N; ++c) Line(src[nb + c], src + last + c, dst + last + c, -N);
  }
  static inline void LeftRow(const uint8_t* src, uint8_t* dst, size_t t, size_t nb, int r) {
    Line(src[nb + r * N + N - 1], src + t + r * N, dst + t + r * N, 1);
  }
  static inline void RightRow(const uint8_t* src, uint8_t* dst, size_t t, size_t nb, int r) {
    const size_t end = t + r * N + N - 1;
    Line(src[nb + r * N], src + end, dst + end, -1);
  }

  // packed: the last tile row holds a partial block row's samples packed
  // block after block, so its tiles are not the pixels below the row above
  // it, whose bottom edge is then left as it is.
  static void Pass(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h,
                   bool packed) {
    const int bx = w / N, by = h / N;
    const int cut_row = packed ? by - 2 : -1;
    if (bx <= 0 || by <= 0) return;
    if (smap) std::memcpy(smap, tmap, size_t(bx) * by);
    auto copy_if_marked = [&](size_t b) {
      if (tmap[b]) std::memcpy(dst + b * kTile, src + b * kTile, kTile);
    };
    for (int i = 0; i < bx; ++i) copy_if_marked(size_t(i));
    for (int j = 1; j < by - 1; ++j) {
      const size_t row = size_t(j) * bx;
      copy_if_marked(row);
      const bool below = j != cut_row;
      for (int i = 1; i < bx - 1; ++i) {
        const size_t b = row + i;
        if (tmap[b]) {
          Marked(src, dst, b, bx, below);
        } else {
          Unmarked(src, dst, tmap, smap, b, bx, below);
        }
      }
      if (bx > 1) copy_if_marked(row + bx - 1);
    }
    if (by > 1) {
      for (int i = 0; i < bx; ++i) copy_if_marked(size_t(by - 1) * bx + i);
    }
  }

  // Where bands overlap the later one stands: the top corners come from the
  // left and right bands, the bottom corners from the bottom band.
  static inline void Marked(const uint8_t* src, uint8_t* dst, size_t b, int bx, bool below) {
    const size_t t = b * kTile, up = (b - bx) * kTile, down = (b + bx) * kTile;
    const size_t left = t - kTile, right = t + kTile;
    std::memcpy(dst + t, src + t, kTile);
    Top(src, dst, t, up);
    for (int r = 0; r < N; ++r) {
      LeftRow(src, dst, t, left, r);
      RightRow(src, dst, t, right, r);
    }
    if (below) Bottom(src, dst, t, down);
  }

  // Only the bands facing marked neighbours; space_map takes the state of the
  // last of them (above, below, left, right).
  static inline void Unmarked(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, size_t b,
                              int bx, bool below) {
    const uint8_t s_up = tmap[b - bx], s_down = below ? tmap[b + bx] : 0, s_left = tmap[b - 1],
                  s_right = tmap[b + 1];
    if (!(s_up | s_down | s_left | s_right)) return;
    const size_t t = b * kTile;
    if (s_up) {
      if (smap) smap[b] = s_up;
      Top(src, dst, t, t - size_t(bx) * kTile);
    }
    if (s_down) {
      if (smap) smap[b] = s_down;
      Bottom(src, dst, t, t + size_t(bx) * kTile);
    }
    if (s_left) {
      if (smap) smap[b] = s_left;
      for (int r = 0; r < N; ++r) LeftRow(src, dst, t, t - kTile, r);
    }
    if (s_right) {
      if (smap) smap[b] = s_right;
      for (int r = 0; r < N; ++r) RightRow(src, dst, t, t + kTile, r);
    }
  }
};

using PlaneFn = void (*)(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*, int, int, bool);

// The plane routine for tile side n; the 4x4 routine smooths in view mode too.
PlaneFn PlaneRoutine(int n, int view) {
  switch (n) {
    case 4:
      return Plane<4, 1, EdgeRule::kThreeOne>::Pass;
    case 8:
      return view ? Plane<8, 1, EdgeRule::kPaint>::Pass : Plane<8, 1, EdgeRule::kAverage>::Pass;
    case 16:
      return view ? Plane<16, 4, EdgeRule::kPaint>::Pass : Plane<16, 4, EdgeRule::kAverage>::Pass;
    case 32:
      return view ? Plane<32, 8, EdgeRule::kPaint>::Pass : Plane<32, 8, EdgeRule::kAverage>::Pass;
    default:
      return nullptr;
  }
}

bool IsFilterMatrix(int m) {
  return m == 8 || m == 16 || m == 32;
}

// S = pw x ph, or 0 when the picture is empty or its planes do not fit the
// int result.
size_t PlaneSamples(int pw, int ph) {
  if (pw <= 0 || ph <= 0) return 0;
  const unsigned long long s = (unsigned long long)pw * (unsigned long long)ph;
  return s * 3 > (unsigned long long)INT_MAX ? 0 : size_t(s);
}

}  // namespace

int ZVQDeblock444(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                  int pw, int ph, int matrix, int view, int /*multi_core*/, int packed_bottom) {
  const size_t s = PlaneSamples(pw, ph);
  if (!IsFilterMatrix(matrix) || s == 0) return 0;
  const PlaneFn pass = PlaneRoutine(matrix, view);
  const bool packed = packed_bottom != 0;
  pass(source, destination, time_map, space_map, pw, ph, packed);
  pass(source + s, destination + s, time_map, nullptr, pw, ph, packed);
  pass(source + 2 * s, destination + 2 * s, time_map, nullptr, pw, ph, packed);
  return int(3 * s);
}

int ZVQDeblock420(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                  int pw, int ph, int matrix, int view, int /*multi_core*/, int packed_bottom) {
  const size_t s = PlaneSamples(pw, ph);
  if (!IsFilterMatrix(matrix) || s == 0) return 0;
  const bool packed = packed_bottom != 0;
  PlaneRoutine(matrix, view)(source, destination, time_map, space_map, pw, ph, packed);
  const PlaneFn chroma = PlaneRoutine(matrix / 2, view);
  const size_t c2 = s + s / 4;
  chroma(source + s, destination + s, time_map, nullptr, pw / 2, ph / 2, packed);
  chroma(source + c2, destination + c2, time_map, nullptr, pw / 2, ph / 2, packed);
  return int(s + s / 2);
}

void ZVQDeblockBlocks4(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h,
                       int /*multi_core*/) {
  PlaneRoutine(4, 0)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockBlocks8(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h,
                       int /*multi_core*/) {
  PlaneRoutine(8, 0)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockBlocks16(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h,
                        int /*multi_core*/) {
  PlaneRoutine(16, 0)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockBlocks32(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h,
                        int /*multi_core*/) {
  PlaneRoutine(32, 0)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockView4(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h) {
  PlaneRoutine(4, 1)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockView8(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h) {
  PlaneRoutine(8, 1)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockView16(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h) {
  PlaneRoutine(16, 1)(src, dst, tmap, smap, w, h, false);
}
void ZVQDeblockView32(const uint8_t* src, uint8_t* dst, const uint8_t* tmap, uint8_t* smap, int w, int h) {
  PlaneRoutine(32, 1)(src, dst, tmap, smap, w, h, false);
}
