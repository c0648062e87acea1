// Helpers for the codec's driver tests: a fake clock, synthetic pictures,
// encode/decode wrappers and picture comparison.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "codec/zvq.h"
#include "codec/zvq_internal.h"
#include "codec/zvq_platform.h"

namespace zvq_test {

using Bytes = std::vector<uint8_t>;

// Replaces the codec's tick and sleep for one scope; a sleep advances the tick.
class FakeClock {
 public:
  // Registers Tick and Sleep with this object as their context, so the clock must outlive every
  // codec call made while it is set; the destructor clears the hooks again.
  FakeClock() { ZVQPlatformSetClock(&Tick, &Sleep, this); }
  ~FakeClock() { ZVQPlatformSetClock(nullptr, nullptr, nullptr); }
  // Starts at 1000 and grows only through Sleep: sleeps of 5 and 10 ms leave now at 1015 and
  // sleeps holding {5, 10}.
  uint32_t now = 1000;
  std::vector<uint32_t> sleeps;

 private:
  static uint32_t Tick(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
  static void Sleep(void* ctx, uint32_t ms) {
    auto* c = static_cast<FakeClock*>(ctx);
    c->sleeps.push_back(ms);
    c->now += ms;
  }
};

// A screen-like B8G8R8A8 picture: flat panels, a gradient and some "text".
inline Bytes MakePicture(int w, int h, uint32_t seed) {
  Bytes img((size_t)w * h * 4);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img[((size_t)y * w + x) * 4];
      // Panels are 37 by 29 pixels and cycle through four shades: at x = 40, y = 0, seed 1 the
      // panel is (1 + 0 + 1) % 4 = 2, giving b = 120 + 0 and g = 120.
      int panel = (x / 37 + y / 29 + (int)seed) % 4;
      // Red ramps from 0 on the top row to 255 on the bottom; the h > 1 test avoids dividing by
      // zero for a one-row picture.
      uint8_t b = (uint8_t)(panel * 60 + (x * 3) % 40), g = (uint8_t)(200 - panel * 40),
              r = (uint8_t)((y * 255) / (h > 1 ? h - 1 : 1));
      // About one pixel in eleven becomes near-black or near-white "text", drawn from the seeded
      // generator, so the same seed always yields the same picture.
      if ((rng() % 11) == 0) b = g = r = (uint8_t)(rng() % 2 ? 20 : 240);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0xFF;
    }
  return img;
}

// Does no bounds check, so the rectangle must lie inside a picture of width w; bgra is copied in
// host byte order.
inline void FillRect(Bytes* img, int w, int x0, int y0, int rw, int rh, uint32_t bgra) {
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x) memcpy(&(*img)[((size_t)y * w + x) * 4], &bgra, 4);
}

// Compares the three colour channels only, ignoring alpha; identical pictures give 99 instead of
// infinity, and an MSE of 1 gives about 48.1 dB.
inline double Psnr(const Bytes& a, const Bytes& b, int w, int h) {
  double se = 0;
  for (size_t i = 0; i < (size_t)w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      double d = (double)a[i * 4 + c] - (double)b[i * 4 + c];
      se += d * d;
    }
  double mse = se / ((double)w * h * 3);
  return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

struct Frame {
  int result = 0;
  Bytes bytes;
  ZVQFrameHeader header{};
};

inline ZVQFrameHeader HeaderOf(const uint8_t* frame) {
  ZVQFrameHeader h;
  ZVQHeaderUnchain(frame, reinterpret_cast<uint32_t*>(&h), ZVQ_HEADER_SIZE);
  return h;
}

// Rewrites a frame's header after a change, checksum recomputed.
template <typename Fn>
Bytes Mutate(const Bytes& frame, Fn change) {
  // Only the header of the copy is rewritten; the payload after it is kept byte for byte.
  Bytes out = frame;
  ZVQFrameHeader h = HeaderOf(frame.data());
  change(&h);
  // The checksum is zeroed before it is computed, so the new value never covers the old one; 88 is
  // the header size used by the fuzz layouts.
  h.checksum = 0;
  uint8_t plain[88];
  memcpy(plain, &h, 88);
  h.checksum = ZVQHeaderChecksum(plain, 88);
  ZVQHeaderChain(out.data(), reinterpret_cast<const uint32_t*>(&h), 88);
  return out;
}

inline Frame Encode(ZVQHandle enc, const Bytes& image, int quality, unsigned format) {
  Frame f;
  // Sized for the largest frame, then trimmed to the result; a zero or negative result leaves
  // bytes empty and header all zero.
  f.bytes.resize(ZVQMaxFrameSize(enc));
  f.result = ZVQEncodeFrameEx(enc, image.data(), f.bytes.data(), (uint32_t)f.bytes.size(), quality, format);
  f.bytes.resize(f.result > 0 ? (size_t)f.result : 0);
  if (f.result > 0) f.header = HeaderOf(f.bytes.data());
  return f;
}

inline Frame EncodeAbsolute(ZVQHandle enc) {
  Frame f;
  f.bytes.resize(ZVQMaxFrameSize(enc));
  f.result = ZVQEncodeAbsoluteFrameEx(enc, f.bytes.data(), (uint32_t)f.bytes.size());
  f.bytes.resize(f.result > 0 ? (size_t)f.result : 0);
  if (f.result > 0) f.header = HeaderOf(f.bytes.data());
  return f;
}

inline int Decode(ZVQHandle dec, const Bytes& frame, Bytes* image) {
  // The image must already have the decoded picture's size, since its current size is passed as
  // the limit; the quality output is not requested.
  return ZVQDecodeFrameEx(dec, frame.data(), (uint32_t)frame.size(), image->data(), (uint32_t)image->size(),
                          nullptr);
}

// The decoder's kept coefficient planes against the encoder's XOR reference.
inline bool SameCoefficients(ZVQHandle enc, ZVQHandle dec, uint32_t bytes) {
  // The encoder's copy starts geometry.map_bytes into its work buffer 6; bytes is how much the
  // caller wants compared.
  return memcmp(enc->work[6] + enc->geometry.map_bytes, dec->work[4], bytes) == 0;
}

}  // namespace zvq_test
