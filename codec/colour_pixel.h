// Pixel layouts and sample arithmetic shared by the forward and inverse
// colour stages. Internal to the codec.
#ifndef ORV_CODEC_COLOUR_PIXEL_H
#define ORV_CODEC_COLOUR_PIXEL_H

#include <cstdint>
#include <cstring>

#include "codec/zvq.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pixel words are stored with host-order 16/32-bit writes"
#endif

// The per-pixel helpers and block kernels sit several lambdas deep under the
// format and block-size dispatch; without forcing, GCC leaves some of them
// out of line and the block loops stop vectorising.
#define ZVQ_ALWAYS_INLINE inline __attribute__((always_inline))

namespace zvq_colour {

// The image formats the colour stages handle, as switch labels for int codes.
enum : int {
  kImageR5G6B5 = ZVQ_IMAGE_R5G6B5,
  kImageB5G6R5 = ZVQ_IMAGE_B5G6R5,
  kImageR5G5B5X1 = ZVQ_IMAGE_R5G5B5X1,
  kImageB5G5R5X1 = ZVQ_IMAGE_B5G5R5X1,
  kImageR8G8B8A8 = ZVQ_IMAGE_R8G8B8A8,
  kImageB8G8R8A8 = ZVQ_IMAGE_B8G8R8A8,
  kImageR8G8B8X8 = ZVQ_IMAGE_R8G8B8X8,
  kImageB8G8R8X8 = ZVQ_IMAGE_B8G8R8X8,
};

struct Rgb {
  int r, g, b;
};

// 32-bit pixels: red and blue at byte RI and BI, green at byte 1. The fourth
// byte is ignored on input and written as kAlpha on output.
template <int RI, int BI, uint32_t kAlpha>
struct Pixel32 {
  static constexpr int kBytes = 4;
  static ZVQ_ALWAYS_INLINE Rgb Load(const uint8_t* p) { return Rgb{p[RI], p[1], p[BI]}; }
  static ZVQ_ALWAYS_INLINE void Store(uint8_t* p, int r, int g, int b) {
    const uint32_t v = uint32_t(r) << (8 * RI) | uint32_t(g) << 8 | uint32_t(b) << (8 * BI) | kAlpha << 24;
    std::memcpy(p, &v, 4);
  }
};

// 16-bit little-endian words: 5-bit red and blue at bit RS and BS, green of
// kGBits bits at bit 5. Channels widen by shifting left with zero low bits and
// narrow by keeping their top bits; an unused bit 15 is written 0.
template <int RS, int BS, int kGBits>
struct Pixel16 {
  static constexpr int kBytes = 2;
  static constexpr int kGMask = (1 << kGBits) - 1;
  static ZVQ_ALWAYS_INLINE Rgb Load(const uint8_t* p) {
    const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
    return Rgb{int((v >> RS) & 31) << 3, int((v >> 5) & kGMask) << (8 - kGBits), int((v >> BS) & 31) << 3};
  }
  static ZVQ_ALWAYS_INLINE void Store(uint8_t* p, int r, int g, int b) {
    const uint16_t v =
        uint16_t(unsigned(r >> 3) << RS | unsigned(g >> (8 - kGBits)) << 5 | unsigned(b >> 3) << BS);
    std::memcpy(p, &v, 2);
  }
};

using PxR5G6B5 = Pixel16<0, 11, 6>;
using PxB5G6R5 = Pixel16<11, 0, 6>;
using PxR5G5B5X1 = Pixel16<0, 10, 5>;
using PxB5G5R5X1 = Pixel16<10, 0, 5>;
using PxR8G8B8A8 = Pixel32<0, 2, 0xFF>;
using PxB8G8R8A8 = Pixel32<2, 0, 0xFF>;
using PxR8G8B8X8 = Pixel32<0, 2, 0x00>;
using PxB8G8R8X8 = Pixel32<2, 0, 0x00>;

// Calls fn(Px{}) with the layout of image_format and returns its result, or 0
// for a format without a layout. Inputs: the X8 formats read exactly like the
// A8 ones, so the forward stages use one instantiation for both.
template <bool kForInput, class Fn>
inline int WithPixelFormat(int image_format, Fn&& fn) {
  switch (image_format) {
    case kImageR5G6B5:
      return fn(PxR5G6B5{});
    case kImageB5G6R5:
      return fn(PxB5G6R5{});
    case kImageR5G5B5X1:
      return fn(PxR5G5B5X1{});
    case kImageB5G5R5X1:
      return fn(PxB5G5R5X1{});
    case kImageR8G8B8A8:
      return fn(PxR8G8B8A8{});
    case kImageB8G8R8A8:
      return fn(PxB8G8R8A8{});
    case kImageR8G8B8X8:
      return kForInput ? fn(PxR8G8B8A8{}) : fn(PxR8G8B8X8{});
    case kImageB8G8R8X8:
      return kForInput ? fn(PxB8G8R8A8{}) : fn(PxB8G8R8X8{});
    default:
      return 0;
  }
}

inline int BytesPerPixel(int image_format) {
  return WithPixelFormat<false>(image_format, [](auto px) { return decltype(px)::kBytes; });
}

// Forward arithmetic. Luma multiplies by 0x5555 instead of dividing by 3, so
// grey v >= 1 gives v - 1 and white 254; the decoder's constants match it.
ZVQ_ALWAYS_INLINE int Luma(int r, int g, int b) {
  return int((unsigned(r + g + b) * 0x5555u) >> 16);
}
ZVQ_ALWAYS_INLINE int RedDiff(int r, int g, int b) {
  return (2 * r - g - b + 510) >> 2;
}
ZVQ_ALWAYS_INLINE int BlueDiff(int r, int g, int b) {
  return (2 * b - g - r + 510) >> 2;
}
// The same over the channel sums of a 2x2 group (four times the range, two
// more bits of shift): four equal pixels give the one-pixel values.
ZVQ_ALWAYS_INLINE int RedDiffSum(int sr, int sg, int sb) {
  return (2 * sr - sg - sb + 2040) >> 4;
}
ZVQ_ALWAYS_INLINE int BlueDiffSum(int sr, int sg, int sb) {
  return (2 * sb - sg - sr + 2040) >> 4;
}

// Inverse arithmetic: k(c) is 4/3 in 16-bit fixed point with no rounding term
// (one less than 4c/3 at positive multiples of 3).
ZVQ_ALWAYS_INLINE int FourThirds(int c) {
  return (c * 87381) >> 16;
}
ZVQ_ALWAYS_INLINE int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The chroma part of one decoded colour, shared by every pixel that uses the
// same C1/C2 pair.
struct ChromaTerms {
  int r, g, b;
};
ZVQ_ALWAYS_INLINE ChromaTerms InverseChroma(int c1, int c2) {
  return ChromaTerms{FourThirds(c1) - 168, 339 - FourThirds(c1 + c2), FourThirds(c2) - 168};
}
template <class Px>
ZVQ_ALWAYS_INLINE void StoreYcc(uint8_t* p, int y, ChromaTerms t) {
  Px::Store(p, Clamp255(y + t.r), Clamp255(y + t.g), Clamp255(y + t.b));
}

}  // namespace zvq_colour

#endif
