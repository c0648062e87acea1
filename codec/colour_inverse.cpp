// Inverse colour stages (decoder output): sample planes back into the pixels
// of the blocks that a map marks. Reads the planes at exactly the positions
// the forward stages wrote (see colour_walk.h).
#include "codec/colour.h"
#include "codec/colour_pixel.h"
#include "codec/colour_walk.h"

namespace zvq_colour {
namespace {

// What one pixel is made of, given the three full-size planes at its position.
struct FromYcc {  // frame format 140
  template <class Px>
  static ZVQ_ALWAYS_INLINE void Get(uint8_t* out, const uint8_t* p, size_t s) {
    StoreYcc<Px>(out, p[0], InverseChroma(p[s], p[2 * s]));
  }
};
struct FromBgr {  // frame format 132: the samples are the channels
  template <class Px>
  static ZVQ_ALWAYS_INLINE void Get(uint8_t* out, const uint8_t* p, size_t s) {
    Px::Store(out, p[2 * s], p[s], p[0]);
  }
};

template <class Px, int M, class Planes, class W, class H>
ZVQ_ALWAYS_INLINE void FullBlock(const uint8_t* src, size_t s, W cw, H ch, uint8_t* dst, size_t stride) {
  for (int y = 0; y < ch; ++y, src += M, dst += stride) {
    for (int x = 0; x < cw; ++x) Planes::template Get<Px>(dst + x * Px::kBytes, src + x, s);
  }
}

template <class Px, int M, class W, class H>
ZVQ_ALWAYS_INLINE void GroupBlock(const uint8_t* luma, const uint8_t* c1, const uint8_t* c2, W cw, H ch,
                                  uint8_t* dst, size_t stride) {
  constexpr int B = Px::kBytes;
  for (int gy = 0; gy < ch / 2; ++gy, luma += 2 * M, c1 += M / 2, c2 += M / 2, dst += 2 * stride) {
    uint8_t* top = dst;
    uint8_t* bot = dst + stride;
    for (int gx = 0; gx < cw / 2; ++gx) {
      const ChromaTerms t = InverseChroma(c1[gx], c2[gx]);
      StoreYcc<Px>(top + 2 * gx * B, luma[2 * gx], t);
      StoreYcc<Px>(top + (2 * gx + 1) * B, luma[2 * gx + 1], t);
      StoreYcc<Px>(bot + 2 * gx * B, luma[M + 2 * gx], t);
      StoreYcc<Px>(bot + (2 * gx + 1) * B, luma[M + 2 * gx + 1], t);
    }
  }
}

template <class Px>
inline uint8_t* BlockPixels(void* image, const Geometry& g, const BlockSpan& sp) {
  return static_cast<uint8_t*>(image) + (size_t(sp.y0) * g.width + size_t(sp.x0)) * Px::kBytes;
}

// The result is the whole image's byte count; 0 when the format has no
// layout or the count does not fit the int result.
int ImageBytes(const Geometry& g, int image_format) {
  const uint64_t bytes = uint64_t(g.width) * uint64_t(g.height) * BytesPerPixel(image_format);
  return bytes <= uint64_t(INT_MAX) ? int(bytes) : 0;
}

template <Sampling kSampling, class Block>
int Inverse(int width, int height, int matrix, int image_format, const uint8_t* map, Block&& block) {
  Geometry g;
  if (!MakeGeometry(width, height, matrix, &g)) return 0;
  const int bytes = ImageBytes(g, image_format);
  if (bytes == 0) return 0;
  return ConvertBlocks<false, kSampling>(
             g, map, image_format,
             [&](auto px, auto m, const BlockSpan& sp, auto cw, auto ch) { block(g, px, m, sp, cw, ch); })
             ? bytes
             : 0;
}

template <class Planes>
int InverseFull(const uint8_t* planes, void* image, const uint8_t* map, int width, int height, int matrix,
                int image_format) {
  return Inverse<Sampling::k444>(
      width, height, matrix, image_format, map,
      [&](const Geometry& g, auto px, auto m, const BlockSpan& sp, auto cw, auto ch) {
        using Px = decltype(px);
        FullBlock<Px, decltype(m)::value, Planes>(
            planes + sp.luma, g.s, cw, ch, BlockPixels<Px>(image, g, sp), size_t(g.width) * Px::kBytes);
      });
}

}  // namespace
}  // namespace zvq_colour

using namespace zvq_colour;

int ZVQFrame444ToImage(const uint8_t* planes, void* image, const uint8_t* map, int /*multi_core*/, int width,
                       int height, int matrix, int image_format) {
  return InverseFull<FromYcc>(planes, image, map, width, height, matrix, image_format);
}

int ZVQFrame420ToImage(const uint8_t* planes, void* image, const uint8_t* map, int /*multi_core*/, int width,
                       int height, int matrix, int image_format) {
  return Inverse<Sampling::k420>(
      width, height, matrix, image_format, map,
      [&](const Geometry& g, auto px, auto m, const BlockSpan& sp, auto cw, auto ch) {
        using Px = decltype(px);
        const uint8_t* c1 = planes + g.s + sp.chroma;
        GroupBlock<Px, decltype(m)::value>(planes + sp.luma, c1, c1 + g.s / 4, cw, ch,
                                           BlockPixels<Px>(image, g, sp), size_t(g.width) * Px::kBytes);
      });
}

// Block size 16 converts by the same walk as 8 and 32: the encoder side does
// the same, so a 132 stream at block size 16 decodes instead of silently
// leaving the image as it was.
int ZVQPlanarBGRToImage(const uint8_t* planes, void* image, const uint8_t* map, int matrix, int width,
                        int height, int image_format) {
  return InverseFull<FromBgr>(planes, image, map, width, height, matrix, image_format);
}
