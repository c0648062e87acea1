// The block walk that places pixels in the sample planes, shared by every
// forward and inverse colour stage. Internal to the codec.
//
// Layout: the picture is padded to BX x BY blocks of M x M pixels. Each plane
// holds one tile per block in block order (b = j x BX + i), the tile of b at
// b x T (T = M x M, or (M/2)^2 in a 4:2:0 chroma plane), rows of M (M/2)
// samples. A right partial block (rw = width mod M > 0) fills the first rw
// columns of its tile rows. The bottom partial block row (rh = height mod M
// > 0) is packed: a cursor starts at that row's first tile, a converted block
// takes rh rows at the cursor and moves it on by rh x M, a block that is not
// converted moves it on by a whole tile. 4:2:0 converts whole 2x2 groups only:
// a partial block whose width or height is odd is not converted at all.
#ifndef ORV_CODEC_COLOUR_WALK_H
#define ORV_CODEC_COLOUR_WALK_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codec/colour_pixel.h"

namespace zvq_colour {

// Picture geometry in blocks. Built only by MakeGeometry, so the width,
// height and matrix ints of the stage arguments cannot be mixed up below it.
struct Geometry {
  int width, height, m;  // pixels, pixels, block side
  int fx, fy;            // whole block columns and rows
  int rw, rh;            // pixels of the partial column / row (0: none)
  int bx, by;            // blocks a row, block rows
  size_t s;              // samples of one full plane (PW x PH)
};

// False when the numbers cannot describe a picture whose plane bytes fit the
// int result of a stage.
inline bool MakeGeometry(int width, int height, int m, Geometry* g) {
  if (width <= 0 || height <= 0 || m <= 0) return false;
  g->width = width;
  g->height = height;
  g->m = m;
  g->fx = width / m;
  g->fy = height / m;
  g->rw = width % m;
  g->rh = height % m;
  g->bx = g->fx + (g->rw > 0);
  g->by = g->fy + (g->rh > 0);
  const uint64_t s = uint64_t(g->bx) * uint64_t(m) * uint64_t(g->by) * uint64_t(m);
  if (s * 3 > uint64_t(INT_MAX)) return false;
  g->s = size_t(s);
  return true;
}

// Calls fn(std::integral_constant<int, M>{}) for M = 8, 16 or 32, so that the
// block side is a constant inside the loops; 0 for any other matrix.
template <class Fn>
inline int WithMatrix(int m, Fn&& fn) {
  switch (m) {
    case 8:
      return fn(std::integral_constant<int, 8>{});
    case 16:
      return fn(std::integral_constant<int, 16>{});
    case 32:
      return fn(std::integral_constant<int, 32>{});
    default:
      return 0;
  }
}

enum class Sampling { k444, k420 };

// One converted block: its pixel rectangle and where its samples lie.
struct BlockSpan {
  int x0, y0;     // top-left pixel in the image
  int cw, ch;     // pixels converted: columns (M or rw) and rows (M or rh)
  size_t luma;    // first sample in a full plane; rows M apart
  size_t chroma;  // first sample in a 4:2:0 chroma plane; rows M/2 apart
};

// Calls visit(span, whole) for every block that the map marks and the
// sampling can convert, in block order; whole is std::true_type for a full
// M x M block and std::false_type for a partial one, so that the full
// blocks' visit is its own small function that the loop can take in. Only
// the first BX x BY map bytes are read.
template <Sampling kSampling, class Visit>
inline void WalkBlocks(const Geometry& g, const uint8_t* map, Visit&& visit) {
  const int m = g.m;
  const size_t tile = size_t(m) * m;
  const size_t ctile = tile / 4;
  const bool is420 = kSampling == Sampling::k420;
  // With 4:2:0 an odd remainder drops the whole partial column or row.
  const bool right_ok = !(is420 && (g.rw & 1));
  const bool bottom_ok = !(is420 && (g.rh & 1));
  for (int j = 0; j < g.fy; ++j) {
    const uint8_t* row_map = map + size_t(j) * g.bx;
    const size_t row_base = size_t(j) * g.bx;
    for (int i = 0; i < g.fx; ++i) {
      if (!row_map[i]) continue;
      visit(BlockSpan{i * m, j * m, m, m, (row_base + i) * tile, (row_base + i) * ctile}, std::true_type{});
    }
    if (g.rw > 0 && right_ok && row_map[g.fx]) {
      const size_t b = row_base + g.fx;
      visit(BlockSpan{g.fx * m, j * m, g.rw, m, b * tile, b * ctile}, std::false_type{});
    }
  }
  if (g.rh == 0 || !bottom_ok) return;
  const uint8_t* row_map = map + size_t(g.fy) * g.bx;
  size_t luma = size_t(g.fy) * g.bx * tile;
  size_t chroma = size_t(g.fy) * g.bx * ctile;
  for (int i = 0; i < g.bx; ++i) {
    const int cw = i < g.fx ? m : g.rw;
    if (row_map[i] && (i < g.fx || right_ok)) {
      visit(BlockSpan{i * m, g.fy * m, cw, g.rh, luma, chroma}, std::false_type{});
      luma += size_t(g.rh) * m;
      chroma += size_t(g.rh / 2) * (m / 2);
    } else {
      luma += tile;
      chroma += ctile;
    }
  }
}

// Calls block(Px{}, M, span, cw, ch) for every block the walk converts, with
// the pixel layout of image_format and the block side as compile-time types;
// cw and ch are constants M for a full block, so its loops have fixed trip
// counts. False, with nothing visited, when the layout or matrix is not
// handled. kInput picks the reading layouts (X8 formats read like A8).
template <bool kInput, Sampling kSampling, class Block>
inline bool ConvertBlocks(const Geometry& g, const uint8_t* map, int image_format, Block&& block) {
  return WithPixelFormat<kInput>(image_format, [&](auto px) {
           return WithMatrix(g.m, [&](auto m) {
             WalkBlocks<kSampling>(g, map, [&](const BlockSpan& sp, auto whole) {
               if constexpr (decltype(whole)::value) {
                 block(px, m, sp, m, m);
               } else {
                 block(px, m, sp, sp.cw, sp.ch);
               }
             });
             return 1;
           });
         }) != 0;
}

}  // namespace zvq_colour

#endif
