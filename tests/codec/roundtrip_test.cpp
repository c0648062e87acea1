// Round trips of the screen corpus through every frame format, quality and
// block size: the decoder's coefficients follow the encoder's reference byte
// for byte, and the picture's PSNR, judged by ImageMagick, stays above a floor.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "test_paths.h"
#include "zvq_test_util.h"

namespace {

using namespace zvq_test;

// Runs corpus pictures through an encoder and a decoder at block sizes 8, 16 and 32, in five frame
// formats. Each fixture gives an absolute frame and, when a second picture is named, a relative
// frame on the same stream. After every decode the decoder's coefficients must equal the encoder's
// reference. The last picture's PSNR must then reach the floor that kFloors gives for its name and
// quality. A separate test encodes eight scrolled frames on one stream, where only the first may
// be absolute.
struct Fixture {
  const char* first;
  const char* second;  // a relative frame after the first, or nullptr
};

// Floors in dB per quality 0..5, measured over every frame format and both
// block sizes with the block-edge filter on, less about 1 dB.
struct Floor {
  const char* name;
  // Indexed directly by quality, so callers must pass 0..5.
  double by_quality[6];
};
const Floor kFloors[] = {
    {"scroll-1-1920x1080", {29.8, 28.5, 28.3, 26.6, 25.5, 23.2}},
    {"xterm-1366x768", {25.0, 24.3, 24.3, 23.4, 22.6, 20.5}},
    {"desktop-1920x1080", {29.5, 27.7, 27.7, 26.1, 24.9, 22.2}},
};

// Looks the name up linearly; for example FloorFor("xterm-1366x768", 3) gives 23.4, and an
// unlisted name gives 0, which any PSNR passes.
double FloorFor(const std::string& name, int quality) {
  for (const Floor& f : kFloors)
    if (name == f.name) return f.by_quality[quality];
  return 0;
}

#ifndef _WIN32
// ImageMagick's PSNR of two B8G8R8A8 pictures (the alpha byte ignored).
double MagickPsnr(const Bytes& a, const Bytes& b, int w, int h, const std::string& tag) {
  // The tag carries block size and format, so each combination writes its own pair of files.
  std::string pa = orv_test::BuildDir() + "/core-rt-" + tag + "-a.bgra";
  std::string pb = orv_test::BuildDir() + "/core-rt-" + tag + "-b.bgra";
  for (auto pr : {std::make_pair(&pa, &a), std::make_pair(&pb, &b)}) {
    FILE* f = fopen(pr.first->c_str(), "wb");
    // A failed write returns -1, which then fails the EXPECT_NEAR against the computed PSNR.
    if (!f) return -1;
    fwrite(pr.second->data(), 1, pr.second->size(), f);
    fclose(f);
  }
  // ImageMagick compare reads the raw BGRA at the given size and depth with alpha off, and prints
  // its metric on stderr, hence 2>&1.
  std::string cmd = "compare -size " + std::to_string(w) + "x" + std::to_string(h) +
                    " -depth 8 -alpha off BGRA:" + pa + " BGRA:" + pb + " -metric PSNR null: 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  buf[n] = 0;
  pclose(p);
  remove(pa.c_str());
  remove(pb.c_str());
  // Identical pictures print "inf", mapped here to 99.
  if (std::string(buf).find("inf") != std::string::npos) return 99;
  // atof reads the leading number of the output; text without a number reads as 0.
  return atof(buf);
}
#endif

class ZvqRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(ZvqRoundTripTest, CorpusThroughEveryFormatAndQuality) {
  // The parameter is the block size passed to ZVQConfig.
  const int matrix = GetParam();
  const Fixture fixtures[] = {{"scroll-0-1920x1080", "scroll-1-1920x1080"},
                              {"xterm-1366x768", nullptr},
                              {"desktop-1920x1080", nullptr}};
  for (const Fixture& fx : fixtures) {
    orv_test::CorpusImage a, b;
    ASSERT_TRUE(orv_test::LoadCorpus(fx.first, &a)) << fx.first;
    if (fx.second) {
      ASSERT_TRUE(orv_test::LoadCorpus(fx.second, &b)) << fx.second;
    }
    // PSNR and floor are taken for the last picture decoded: the second when present, else the
    // first.
    const orv_test::CorpusImage& last = fx.second ? b : a;
    const std::string last_name = fx.second ? fx.second : fx.first;
    for (unsigned format : {132u, 140u, 141u, 142u, 143u}) {
      // Quality steers the relative frame's heavy blocks; single absolute
      // frames are checked at the engine's quality only.
      for (int quality = 0; quality <= 5; ++quality) {
        // Only the relative fixture at block sizes 8 and 16 sweeps qualities 0..5; every other run
        // uses quality 2 alone.
        if ((!fx.second || matrix == 32) && quality != 2) continue;
        ZVQHandle enc = ZVQCreate();
        ZVQHandle dec = ZVQCreate();
        ASSERT_EQ(ZVQConfig(enc, matrix, a.width, a.height, 44), 0);
        ZVQClearFlags(enc, ZVQ_FLAG_MULTI_CORE);
        Bytes out((size_t)a.width * a.height * 4);
        Frame f = Encode(enc, a.bgra, quality, format);
        ASSERT_GT(f.result, 0);
        // Taken from the absolute frame's header and reused for the coefficient check after the
        // relative frame.
        const uint32_t plane_bytes = f.header.trans_length;
        ASSERT_GT(Decode(dec, f.bytes, &out), 0);
        ASSERT_TRUE(SameCoefficients(enc, dec, plane_bytes));
        if (fx.second) {
          Frame g = Encode(enc, b.bgra, quality, format);
          ASSERT_GT(g.result, 0);
          // A relative frame must carry a nonzero diff_type and predict fewer blocks than the
          // encoder's map holds.
          EXPECT_NE(g.header.diff_type, 0u);
          EXPECT_LT(g.header.predictions, enc->mapsize);
          ASSERT_GT(Decode(dec, g.bytes, &out), 0);
          ASSERT_TRUE(SameCoefficients(enc, dec, plane_bytes));
        }
        double psnr = Psnr(last.bgra, out, a.width, a.height);
        printf("psnr %s M=%d format=%u q=%d: %.2f dB, frame %d bytes\n", last_name.c_str(), matrix, format,
               quality, psnr, f.result);
        EXPECT_GE(psnr, FloorFor(last_name, quality))
            << last_name << " M=" << matrix << " format " << format << " q " << quality;
#ifndef _WIN32
        // The external comparison runs only at block size 8 and quality 2.
        if (quality == 2 && matrix == 8) {
          double judge = MagickPsnr(last.bgra, out, a.width, a.height,
                                    std::to_string(matrix) + "-" + std::to_string(format));
          EXPECT_NEAR(judge, psnr, 0.05) << "ImageMagick disagrees";
          EXPECT_GE(judge, FloorFor(last_name, quality));
        }
#endif
        ZVQDestroy(enc);
        ZVQDestroy(dec);
      }
    }
  }
}

// Registers the round-trip test once per block size: 8, 16 and 32.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ZvqRoundTripTest, ::testing::Values(8, 16, 32));

// The corpus's scroll sequence, frame after frame on one stream per format.
TEST(ZvqScrollTest, EightScrolledFrames) {
  for (unsigned format : {140u, 142u}) {
    ZVQHandle enc = ZVQCreate();
    ZVQHandle dec = ZVQCreate();
    orv_test::CorpusImage img;
    ASSERT_TRUE(orv_test::LoadCorpus("scroll-0-1920x1080", &img));
    // The stream is sized from scroll-0, and all eight frames reuse that configuration.
    ASSERT_EQ(ZVQConfig(enc, 8, img.width, img.height, 44), 0);
    ZVQClearFlags(enc, ZVQ_FLAG_MULTI_CORE);
    Bytes out((size_t)img.width * img.height * 4);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(orv_test::LoadCorpus("scroll-" + std::to_string(i) + "-1920x1080", &img));
      Frame f = Encode(enc, img.bgra, 2, format);
      ASSERT_GT(f.result, 0) << i;
      // Only frame 0 may be absolute; every later frame must be relative.
      EXPECT_EQ(f.header.diff_type == 0, i == 0);
      ASSERT_GT(Decode(dec, f.bytes, &out), 0) << i;
      ASSERT_TRUE(SameCoefficients(enc, dec, f.header.trans_length)) << i;
      const double psnr = Psnr(img.bgra, out, img.width, img.height);
      printf("scroll %d format %u: %d bytes, predictions %u, diff_type %u, %.2f dB\n", i, format, f.result,
             f.header.predictions, f.header.diff_type, psnr);
      // Every frame is held to scroll-1's quality-2 floor, strictly above it.
      EXPECT_GT(psnr, FloorFor("scroll-1-1920x1080", 2));
    }
    ZVQDestroy(enc);
    ZVQDestroy(dec);
  }
}

}  // namespace
