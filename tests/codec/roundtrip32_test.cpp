// Block size 32 through the whole codec: relative frames redraw exactly the
// changed block, and the screen corpus round-trips in every frame format
// above a PSNR floor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/zvq.h"
#include "test_paths.h"

namespace {

const unsigned kFrameFormats[] = {ZVQ_FRAME_PLANAR_BGR, ZVQ_FRAME_444, ZVQ_FRAME_420_CORNER,
                                  ZVQ_FRAME_420_MEAN, ZVQ_FRAME_420_DIAGONAL};

// One encoder and one decoder of B8G8R8A8 pictures at block size 32.
class Pair {
 public:
  Pair(int width, int height) : width_(width), height_(height) {
    enc_ = ZVQCreate();
    dec_ = ZVQCreate();
    ok_ = enc_ && dec_ && ZVQConfig(enc_, 32, width, height, ZVQ_IMAGE_B8G8R8A8) == 0;
    // The edge filter would blend neighbouring blocks; these tests look at
    // what the transform stages give back.
    if (dec_) ZVQClearFlags(dec_, ZVQ_FLAG_DEBLOCK);
    if (ok_) frame_.resize(ZVQMaxFrameSize(enc_));
    picture_.assign(static_cast<size_t>(width) * height * 4, 0);
  }
  ~Pair() {
    ZVQDestroy(enc_);
    ZVQDestroy(dec_);
  }
  bool ok() const { return ok_; }

  // Encodes and decodes one image; false when either side failed. An image
  // equal to the last one gives no frame and leaves the picture as it was.
  bool Step(const std::vector<uint8_t>& image, int quality, unsigned format) {
    const int n = ZVQEncodeFrameEx(enc_, image.data(), frame_.data(), static_cast<uint32_t>(frame_.size()),
                                   quality, format);
    if (n == 0) return true;
    if (n < 0) {
      std::printf("encode failed: %d\n", n);
      return false;
    }
    const int r = ZVQDecodeFrameEx(dec_, frame_.data(), static_cast<uint32_t>(n), picture_.data(),
                                   static_cast<uint32_t>(picture_.size()), nullptr);
    if (r <= 0) std::printf("decode failed: %d\n", r);
    return r > 0;
  }
  const std::vector<uint8_t>& picture() const { return picture_; }

 private:
  int width_, height_;
  ZVQHandle enc_ = nullptr, dec_ = nullptr;
  bool ok_ = false;
  std::vector<uint8_t> frame_, picture_;
};

// PSNR over blue, green and red.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t count = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    if (k % 4 == 3) continue;
    const double d = double(a[k]) - double(b[k]);
    sum += d * d;
    ++count;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

// A picture with texture and edges, not a multiple of 32 in either direction.
std::vector<uint8_t> Synthetic(int width, int height, int seed) {
  std::vector<uint8_t> img(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &img[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>((x * 3 + y + seed) & 255);
      p[1] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 40);
      p[2] = static_cast<uint8_t>((x * y / 16 + seed * 7) & 255);
      p[3] = 0xFF;
    }
  return img;
}

double BlockPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0) {
  std::vector<uint8_t> pa, pb;
  for (int y = y0; y < y0 + 32; ++y) {
    const size_t at = (static_cast<size_t>(y) * width + x0) * 4;
    pa.insert(pa.end(), a.begin() + at, a.begin() + at + 32 * 4);
    pb.insert(pb.end(), b.begin() + at, b.begin() + at + 32 * 4);
  }
  return Psnr(pa, pb);
}

bool BlockEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0,
                int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c)
        if (a[(static_cast<size_t>(y) * width + x) * 4 + c] !=
            b[(static_cast<size_t>(y) * width + x) * 4 + c])
          return false;
  return true;
}

// Absolute frame, then one 32x32 block changed: the relative frame redraws
// that block exactly as an absolute encode of the new picture decodes it, and
// leaves every other pixel alone. A small change codes the block as one
// 32x32 piece (light), like every block of an absolute frame; a large one as
// sixteen 8x8 pieces (heavy), and the next unchanged frame codes it light.
TEST(RoundTrip32, RelativeFrameRedrawsTheChangedBlock) {
  const int width = 150, height = 100;  // 5 x 4 blocks, partial column and row
  const std::vector<uint8_t> a = Synthetic(width, height, 1);
  for (unsigned format : kFrameFormats)
    for (int quality : {0, 2, 5})
      for (int patch : {16, 32}) {  // 256 pixels: light; 1024: heavy
        std::vector<uint8_t> b = a;
        const int bx = 64, by = 32;  // block (2, 1)
        for (int y = by; y < by + patch; ++y)
          for (int x = bx; x < bx + patch; ++x) {
            uint8_t* p = &b[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(255 - p[0]);
            p[2] = static_cast<uint8_t>(x * 8);
          }
        const std::string what = "format " + std::to_string(format) + " quality " + std::to_string(quality) +
                                 " patch " + std::to_string(patch);

        Pair stream(width, height);
        ASSERT_TRUE(stream.ok());
        ASSERT_TRUE(stream.Step(a, quality, format)) << what;
        const std::vector<uint8_t> first = stream.picture();
        ASSERT_TRUE(stream.Step(b, quality, format)) << what;
        const std::vector<uint8_t> second = stream.picture();
        ASSERT_TRUE(stream.Step(b, quality, format)) << what;  // heavy blocks come back light
        const std::vector<uint8_t> third = stream.picture();

        Pair whole(width, height);
        ASSERT_TRUE(whole.ok());
        ASSERT_TRUE(whole.Step(b, quality, format)) << what;
        const std::vector<uint8_t>& reference = whole.picture();

        std::vector<uint8_t> outside_first = first, outside_second = second;
        for (int y = by; y < by + 32; ++y)
          for (int x = bx; x < bx + 32; ++x)
            for (int c = 0; c < 4; ++c) {
              outside_first[(static_cast<size_t>(y) * width + x) * 4 + c] = 0;
              outside_second[(static_cast<size_t>(y) * width + x) * 4 + c] = 0;
            }
        EXPECT_EQ(outside_second, outside_first) << what;
        if (patch == 16) {
          EXPECT_TRUE(BlockEqual(second, reference, width, bx, by, 32, 32)) << what;
        } else {
          // Sixteen 8x8 pieces: another coding of the same samples, within a
          // few decibels of the single 32x32 piece of the absolute frame
          // (better at low quality, a little worse at 5); pieces taken from
          // the wrong place would be far off.
          const double heavy = BlockPsnr(second, b, width, bx, by);
          const double light = BlockPsnr(reference, b, width, bx, by);
          std::printf("%s: heavy %.2f dB, light %.2f dB\n", what.c_str(), heavy, light);
          EXPECT_GE(heavy, light - 3.0) << what;
        }
        EXPECT_TRUE(BlockEqual(third, reference, width, bx, by, 32, 32)) << what;
        EXPECT_EQ(third, reference) << what;
      }
}

// Lowest PSNR (dB) that a corpus picture may decode to at block size 32:
// what this codec gives, less half a decibel. The arithmetic is exact
// integer work, so the native and the Windows build give the same pictures.
struct Floor {
  const char* image;
  unsigned format;
  int quality;
  double db;
};

const Floor kFloors[] = {
    {"text-1920x1080", ZVQ_FRAME_PLANAR_BGR, 2, 28.5},   {"text-1920x1080", ZVQ_FRAME_444, 2, 28.0},
    {"text-1920x1080", ZVQ_FRAME_420_CORNER, 2, 28.0},   {"text-1920x1080", ZVQ_FRAME_420_MEAN, 2, 28.0},
    {"text-1920x1080", ZVQ_FRAME_420_DIAGONAL, 2, 28.0}, {"text-1920x1080", ZVQ_FRAME_PLANAR_BGR, 0, 29.5},
    {"text-1920x1080", ZVQ_FRAME_444, 0, 29.0},          {"text-1920x1080", ZVQ_FRAME_420_MEAN, 0, 29.0},
    {"text-1920x1080", ZVQ_FRAME_PLANAR_BGR, 5, 23.5},   {"text-1920x1080", ZVQ_FRAME_444, 5, 23.5},
    {"text-1920x1080", ZVQ_FRAME_420_MEAN, 5, 23.5},     {"joy-1920x1080", ZVQ_FRAME_PLANAR_BGR, 2, 43.0},
    {"joy-1920x1080", ZVQ_FRAME_444, 2, 39.5},           {"joy-1920x1080", ZVQ_FRAME_420_CORNER, 2, 42.0},
    {"joy-1920x1080", ZVQ_FRAME_420_MEAN, 2, 42.0},      {"joy-1920x1080", ZVQ_FRAME_420_DIAGONAL, 2, 42.0},
    {"xterm-1366x768", ZVQ_FRAME_PLANAR_BGR, 2, 27.5},   {"xterm-1366x768", ZVQ_FRAME_444, 2, 26.5},
    {"xterm-1366x768", ZVQ_FRAME_420_CORNER, 2, 25.0},   {"xterm-1366x768", ZVQ_FRAME_420_MEAN, 2, 25.5},
    {"xterm-1366x768", ZVQ_FRAME_420_DIAGONAL, 2, 24.5}, {"zlib-1280x800", ZVQ_FRAME_PLANAR_BGR, 2, 25.5},
    {"zlib-1280x800", ZVQ_FRAME_444, 2, 25.5},           {"zlib-1280x800", ZVQ_FRAME_420_CORNER, 2, 25.5},
    {"zlib-1280x800", ZVQ_FRAME_420_MEAN, 2, 25.5},      {"zlib-1280x800", ZVQ_FRAME_420_DIAGONAL, 2, 25.5},
};

TEST(RoundTrip32, CorpusAboveFloorInEveryFrameFormat) {
  for (const Floor& f : kFloors) {
    orv_test::CorpusImage img;
    ASSERT_TRUE(orv_test::LoadCorpus(f.image, &img)) << f.image;
    Pair pair(img.width, img.height);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.Step(img.bgra, f.quality, f.format)) << f.image;
    const double psnr = Psnr(pair.picture(), img.bgra);
    std::printf("%-16s format %u quality %d: %.2f dB\n", f.image, f.format, f.quality, psnr);
    EXPECT_GE(psnr, f.db) << f.image << " format " << f.format << " quality " << f.quality;
  }
}

// A scrolled page: every frame after the first is relative, with light and
// heavy blocks, and each decoded picture stays above the floor.
TEST(RoundTrip32, ScrollSequenceStaysAboveFloor) {
  for (unsigned format : {ZVQ_FRAME_444, ZVQ_FRAME_420_MEAN}) {
    Pair pair(1920, 1080);
    ASSERT_TRUE(pair.ok());
    for (int k = 0; k < 4; ++k) {
      orv_test::CorpusImage img;
      const std::string name = "scroll-" + std::to_string(k) + "-1920x1080";
      ASSERT_TRUE(orv_test::LoadCorpus(name, &img)) << name;
      ASSERT_TRUE(pair.Step(img.bgra, 2, format)) << name;
      const double psnr = Psnr(pair.picture(), img.bgra);
      std::printf("%s format %u: %.2f dB\n", name.c_str(), format, psnr);
      EXPECT_GE(psnr, 28.0) << name << " format " << format;
    }
  }
}

}  // namespace
