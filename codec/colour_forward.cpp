// Forward colour stages: the marked blocks of an image into sample planes.
#include "codec/colour.h"
#include "codec/colour_pixel.h"
#include "codec/colour_walk.h"

#include <cstring>
#include <type_traits>

#include "codec/zvq_simd.h"

namespace zvq_colour {
namespace {

// What the three full-size planes hold for one pixel.
struct YccPlanes {  // frame format 140
  // Writes the pixel's Y, C1 and C2 samples at the same offset in three consecutive planes of s
  // samples each, which is why a 140 frame takes 3 x S bytes.
  static ZVQ_ALWAYS_INLINE void Put(uint8_t* p, size_t s, Rgb c) {
    p[0] = uint8_t(Luma(c.r, c.g, c.b));
    p[s] = uint8_t(RedDiff(c.r, c.g, c.b));
    p[2 * s] = uint8_t(BlueDiff(c.r, c.g, c.b));
  }
};
// No colour transform: the pixel's channels are only reordered into three consecutive planes, blue
// first, then green, then red.
struct BgrPlanes {  // frame format 132
  static ZVQ_ALWAYS_INLINE void Put(uint8_t* p, size_t s, Rgb c) {
    p[0] = uint8_t(c.b);
    p[s] = uint8_t(c.g);
    p[2 * s] = uint8_t(c.r);
  }
};

// Which pixels of a 2x2 group (a b / c d) feed the chroma samples.
struct MeanChroma {  // 142: the channel sums of all four
  // The per-channel sums of the four pixels (at most 4 x 255 = 1020, so int is enough) go to the
  // Sum variants, which give one chroma pair for the whole group.
  static ZVQ_ALWAYS_INLINE void Put(Rgb a, Rgb b, Rgb c, Rgb d, uint8_t* c1, uint8_t* c2) {
    const int sr = a.r + b.r + c.r + d.r, sg = a.g + b.g + c.g + d.g, sb = a.b + b.b + c.b + d.b;
    *c1 = uint8_t(RedDiffSum(sr, sg, sb));
    *c2 = uint8_t(BlueDiffSum(sr, sg, sb));
  }
};
// The other three pixels are ignored, so a group's chroma depends only on its bottom-right pixel.
struct CornerChroma {  // 141: both from the bottom-right pixel
  static ZVQ_ALWAYS_INLINE void Put(Rgb, Rgb, Rgb, Rgb d, uint8_t* c1, uint8_t* c2) {
    *c1 = uint8_t(RedDiff(d.r, d.g, d.b));
    *c2 = uint8_t(BlueDiff(d.r, d.g, d.b));
  }
};
// The two chroma samples come from different pixels of the group; b and c are ignored.
struct DiagonalChroma {  // 143: C1 from the top-left, C2 from the bottom-right
  static ZVQ_ALWAYS_INLINE void Put(Rgb a, Rgb, Rgb, Rgb d, uint8_t* c1, uint8_t* c2) {
    *c1 = uint8_t(RedDiff(a.r, a.g, a.b));
    *c2 = uint8_t(BlueDiff(d.r, d.g, d.b));
  }
};

// cw and ch are ints for partial blocks and std::integral_constant for full
// ones (see ConvertBlocks).
template <class Px, int M, class Planes, class W, class H>
ZVQ_ALWAYS_INLINE void FullBlock(const uint8_t* src, size_t stride, W cw, H ch, uint8_t* dst, size_t s) {
  // src steps by the image row stride and dst by M, so the block lands in the plane as a tile with
  // rows M samples apart; when cw < M, the rest of each tile row is left untouched.
  for (int y = 0; y < ch; ++y, src += stride, dst += M) {
    for (int x = 0; x < cw; ++x) Planes::Put(dst + x, s, Px::Load(src + x * Px::kBytes));
  }
}

// Converts one block for 4:2:0: four luma samples and one chroma pair per 2x2 group.
template <class Px, int M, class Chroma, class W, class H>
ZVQ_ALWAYS_INLINE void GroupBlock(const uint8_t* src, size_t stride, W cw, H ch, uint8_t* luma, uint8_t* c1,
                                  uint8_t* c2) {
  constexpr int B = Px::kBytes;
  // Each step covers two pixel rows: luma advances two tile rows (2M) and each chroma plane one
  // row of its M/2-wide tile. The integer halving skips an odd last row or column here: cw = 7, ch
  // = 3 gives 3 x 1 groups, and pixel column 6 and row 2 are not read.
  for (int gy = 0; gy < ch / 2; ++gy, src += 2 * stride, luma += 2 * M, c1 += M / 2, c2 += M / 2) {
    const uint8_t* top = src;
    const uint8_t* bot = src + stride;
    for (int gx = 0; gx < cw / 2; ++gx) {
      // a b on the top row and c d on the bottom row, two neighbouring pixels each, B bytes apart.
      const Rgb a = Px::Load(top + 2 * gx * B), b = Px::Load(top + (2 * gx + 1) * B);
      const Rgb c = Px::Load(bot + 2 * gx * B), d = Px::Load(bot + (2 * gx + 1) * B);
      // Each of the four pixels gets its own luma sample at its own position in the M-wide tile.
      luma[2 * gx] = uint8_t(Luma(a.r, a.g, a.b));
      luma[2 * gx + 1] = uint8_t(Luma(b.r, b.g, b.b));
      luma[M + 2 * gx] = uint8_t(Luma(c.r, c.g, c.b));
      luma[M + 2 * gx + 1] = uint8_t(Luma(d.r, d.g, d.b));
      Chroma::Put(a, b, c, d, c1 + gx, c2 + gx);
    }
  }
}

// Whole blocks of 32-bit pixels go through the vector kernels of
// zvq_simd.h in 8x8 pieces; they give the bytes of the loops above.
template <class Px>
constexpr bool kVectorPixels = std::is_same<Px, PxB8G8R8A8>::value || std::is_same<Px, PxR8G8B8A8>::value;
// The vector path is taken only for the 140 planes and a full block: there cw and ch have the same
// integral_constant type as m. Partial blocks, the BGR planes and other pixel layouts use the
// scalar loops.
template <class Px, class Planes, class W, class H, class M>
constexpr bool kVector444 = kVectorPixels<Px>&& std::is_same<Planes, YccPlanes>::value&&
    std::is_same<W, M>::value&& std::is_same<H, M>::value;
// Of the three 4:2:0 chroma rules, only the four-pixel mean has a vector kernel.
template <class Px, class Chroma, class W, class H, class M>
constexpr bool kVector420 = kVectorPixels<Px>&& std::is_same<Chroma, MeanChroma>::value&&
    std::is_same<W, M>::value&& std::is_same<H, M>::value;

// Splits the M x M block into 8 x 8 pieces (M is 8, 16 or 32, so it divides evenly). At M = 16
// there are four calls, at (0,0), (0,8), (8,0) and (8,8). The source offset uses 4 bytes per pixel
// and the destination offset the M-wide tile.
template <class Px, int M>
inline void VectorBlock444(const ZVQKernels* k, const uint8_t* src, size_t stride, uint8_t* dst, size_t s) {
  // 1 for RGBA order and 0 for BGRA, so one kernel serves both layouts.
  constexpr int red_first = std::is_same<Px, PxR8G8B8A8>::value;
  for (int by = 0; by < M; by += 8)
    for (int bx = 0; bx < M; bx += 8)
      k->ycc444_block8(src + by * stride + bx * 4, stride, red_first, dst + by * M + bx, s, M);
}

template <class Px, int M>
inline void VectorBlock420(const ZVQKernels* k, const uint8_t* src, size_t stride, uint8_t* luma, uint8_t* c1,
                           uint8_t* c2) {
  constexpr int red_first = std::is_same<Px, PxR8G8B8A8>::value;
  for (int by = 0; by < M; by += 8)
    for (int bx = 0; bx < M; bx += 8) {
      // The chroma tile is M/2 wide and both coordinates are halved: at M = 32, by = 8 and bx = 16
      // give 4 x 16 + 8 = 72.
      const size_t chroma = size_t(by / 2) * (M / 2) + size_t(bx / 2);
      k->ycc420_block8(src + by * stride + bx * 4, stride, red_first, luma + by * M + bx, c1 + chroma,
                       c2 + chroma, M);
    }
}

template <class Px>
inline const uint8_t* BlockPixels(const void* image, const Geometry& g, const BlockSpan& sp) {
  // Image rows are width x kBytes apart with no padding, so the block's first pixel is at (y0 x
  // width + x0) x kBytes.
  return static_cast<const uint8_t*>(image) + (size_t(sp.y0) * g.width + size_t(sp.x0)) * Px::kBytes;
}

// The block's pixels, just read by the conversion, into the same place of
// `reference` (null: nothing to copy).
template <class Px, class W, class H>
ZVQ_ALWAYS_INLINE void CopyBlock(const void* image, const uint8_t* src, size_t stride, W cw, H ch,
                                 uint8_t* reference) {
  if (!reference) return;
  // The block's byte offset from the start of the image is reused in reference, so reference must
  // have the image's size and layout.
  uint8_t* dst = reference + (src - static_cast<const uint8_t*>(image));
  // Only the block's own cw pixels per row are copied; pixels outside marked blocks keep their old
  // values in reference.
  for (int y = 0; y < ch; ++y, src += stride, dst += stride) memcpy(dst, src, size_t(cw) * Px::kBytes);
}

// False when the image format or matrix is not handled (nothing written).
template <class Planes>
bool ForwardFull(const void* image, uint8_t* planes, const uint8_t* map, const Geometry& g, int image_format,
                 uint8_t* reference = nullptr) {
  // The kernel table is fetched once per call and used by every block the lambda converts.
  const ZVQKernels* kernels = ZVQActiveKernels();
  // ConvertBlocks hands the lambda a pixel-type tag, a compile-time block size, the block's span
  // and its width and height. Its boolean result is the return value here.
  return ConvertBlocks<true, Sampling::k444>(
      g, map, image_format, [&](auto px, auto m, const BlockSpan& sp, auto cw, auto ch) {
        using Px = decltype(px);
        constexpr int M = decltype(m)::value;
        const uint8_t* src = BlockPixels<Px>(image, g, sp);
        const size_t stride = size_t(g.width) * Px::kBytes;
        if constexpr (kVector444<Px, Planes, decltype(cw), decltype(ch), decltype(m)>) {
          VectorBlock444<Px, M>(kernels, src, stride, planes + sp.luma, g.s);
        } else {
          FullBlock<Px, M, Planes>(src, stride, cw, ch, planes + sp.luma, g.s);
        }
        // The copy follows the conversion and reads the same src rows.
        CopyBlock<Px>(image, src, stride, cw, ch, reference);
      });
}

template <class Chroma>
int Forward420(const void* image, uint8_t* planes, const uint8_t* map, int width, int height, int matrix,
               int image_format, uint8_t* reference = nullptr) {
  Geometry g;
  if (!MakeGeometry(width, height, matrix, &g)) return 0;
  // The luma plane fills the first s bytes and each chroma plane takes s/4 bytes. At 64 x 64, s =
  // 4096: c1 starts at 4096, c2 at 5120, and the result is 6144.
  uint8_t* c1 = planes + g.s;
  uint8_t* c2 = c1 + g.s / 4;
  const ZVQKernels* kernels = ZVQActiveKernels();
  const bool done = ConvertBlocks<true, Sampling::k420>(
      g, map, image_format, [&](auto px, auto m, const BlockSpan& sp, auto cw, auto ch) {
        using Px = decltype(px);
        constexpr int M = decltype(m)::value;
        const uint8_t* src = BlockPixels<Px>(image, g, sp);
        const size_t stride = size_t(g.width) * Px::kBytes;
        if constexpr (kVector420<Px, Chroma, decltype(cw), decltype(ch), decltype(m)>) {
          VectorBlock420<Px, M>(kernels, src, stride, planes + sp.luma, c1 + sp.chroma, c2 + sp.chroma);
        } else {
          GroupBlock<Px, M, Chroma>(src, stride, cw, ch, planes + sp.luma, c1 + sp.chroma, c2 + sp.chroma);
        }
        CopyBlock<Px>(image, src, stride, cw, ch, reference);
      });
  // 0 also when ConvertBlocks rejects the image format or matrix, matching the header's rule.
  return done ? int(g.s + g.s / 2) : 0;
}

}  // namespace
}  // namespace zvq_colour

using namespace zvq_colour;

int ZVQImageToFrame444(const void* image, uint8_t* planes, const uint8_t* time_map, int width, int height,
                       int matrix, int image_format) {
  Geometry g;
  if (!MakeGeometry(width, height, matrix, &g)) return 0;
  // The geometry is checked first, so a bad size or matrix returns 0 without calling the
  // converter.
  return ForwardFull<YccPlanes>(image, planes, time_map, g, image_format) ? int(3 * g.s) : 0;
}

int ZVQImageToFrame420Mean(const void* image, uint8_t* planes, const uint8_t* time_map, int width, int height,
                           int matrix, int image_format) {
  return Forward420<MeanChroma>(image, planes, time_map, width, height, matrix, image_format);
}

int ZVQImageToFrame420Corner(const void* image, uint8_t* planes, const uint8_t* time_map, int width,
                             int height, int matrix, int image_format) {
  return Forward420<CornerChroma>(image, planes, time_map, width, height, matrix, image_format);
}

int ZVQImageToFrame420Diagonal(const void* image, uint8_t* planes, const uint8_t* time_map, int width,
                               int height, int matrix, int image_format) {
  return Forward420<DiagonalChroma>(image, planes, time_map, width, height, matrix, image_format);
}

// The planar frame reports its plane size even when it cannot convert (an
// image format without a layout): the frame layout stays what the header
// says and no sample is written.
int ZVQImageToPlanarBGR(const void* image, uint8_t* planes, const uint8_t* time_map, int matrix, int width,
                        int height, int image_format) {
  Geometry g;
  if (!MakeGeometry(width, height, matrix, &g)) return 0;
  // The converter's result is ignored, so an unsupported image format still reports 3 x S with no
  // sample written.
  ForwardFull<BgrPlanes>(image, planes, time_map, g, image_format);
  return int(3 * g.s);
}

int ZVQImageToFrameCopy(unsigned frame_format, const void* image, uint8_t* planes, const uint8_t* time_map,
                        int width, int height, int matrix, int image_format, uint8_t* reference) {
  Geometry g;
  // A null reference is refused with -1, so this entry point always copies.
  if (!reference || !MakeGeometry(width, height, matrix, &g)) return -1;
  int n = 0;
  switch (frame_format) {
    case 132:
      return ForwardFull<BgrPlanes>(image, planes, time_map, g, image_format, reference) ? int(3 * g.s) : -1;
    case 140:
      return ForwardFull<YccPlanes>(image, planes, time_map, g, image_format, reference) ? int(3 * g.s) : -1;
    case 141:
      // Forward420 rebuilds the geometry from the raw arguments; its 0 for failure becomes -1
      // below.
      n = Forward420<CornerChroma>(image, planes, time_map, width, height, matrix, image_format, reference);
      break;
    case 142:
      n = Forward420<MeanChroma>(image, planes, time_map, width, height, matrix, image_format, reference);
      break;
    case 143:
      n = Forward420<DiagonalChroma>(image, planes, time_map, width, height, matrix, image_format, reference);
      break;
    // Frame formats other than 132 and 140..143 write nothing.
    default:
      return -1;
  }
  return n > 0 ? n : -1;
}
