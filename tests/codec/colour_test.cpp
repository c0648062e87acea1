// Colour stages: sample arithmetic, pixel packing, results and failures.
// Expected numbers are worked by hand from the colour equations, not taken
// from the code under test.
#include "codec/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codec/zvq.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One pixel of `format` from the low bytes of `value` (little-endian).
Bytes Pixel(int format, uint32_t value) {
  // Formats 9, 14, 15 and 20 get two bytes and every other code gets four, including unsupported
  // ones such as 10 or 33. Example: Pixel(9, 0x07E0) gives {0xE0, 0x07}.
  const int n = (format == 9 || format == 14 || format == 15 || format == 20) ? 2 : 4;
  Bytes p(n);
  // Byte i takes bits 8i to 8i+7. For example, 0x281E140A with four bytes gives 0A, 14, 1E, 28.
  for (int i = 0; i < n; ++i) p[i] = uint8_t(value >> (8 * i));
  return p;
}

// Concatenates count copies of one pixel. With count 4 and a width of 2, this fills a 2x2 group in
// row order.
Bytes Repeat(const Bytes& px, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), px.begin(), px.end());
  return out;
}

// One uniform colour and the Y, C1 and C2 samples every forward converter must give for it.
struct ForwardCase {
  const char* what;
  int format;
  uint32_t pixel;
  int y, c1, c2;
};

// A uniform colour: every converter must give the one-pixel samples (the
// 4:2:0 mean of four equal pixels equals the one-pixel chroma).
const ForwardCase kForward[] = {
    {"44 white", 44, 0x00FFFFFF, 254, 127, 127},
    {"44 black", 44, 0x00000000, 0, 127, 127},
    {"44 grey 1", 44, 0x00010101, 0, 127, 127},
    {"44 grey 100", 44, 0x00646464, 99, 127, 127},
    {"44 red", 44, 0x00FF0000, 84, 255, 63},
    {"44 green", 44, 0x0000FF00, 84, 63, 63},
    {"44 blue", 44, 0x000000FF, 84, 63, 255},
    {"39 same bytes are blue", 39, 0x00FF0000, 84, 63, 255},
    {"56 ignores byte 3", 56, 0xAB0000FF, 84, 63, 255},
    {"51 ignores byte 3", 51, 0x12FF0000, 84, 63, 255},
    {"44 ignores byte 3", 44, 0x77FF0000, 84, 255, 63},
    {"9 white widens 248,252,248", 9, 0xFFFF, 249, 126, 126},
    {"9 red 248", 9, 0x001F, 82, 251, 65},
    {"14 same word is blue", 14, 0x001F, 82, 65, 251},
    {"20 red 248", 20, 0x7C00, 82, 251, 65},
    {"15 white", 15, 0x7FFF, 247, 127, 127},
    {"15 bit 15 ignored", 15, 0xFFFF, 247, 127, 127},
    {"20 bit 15 ignored", 20, 0x8000, 0, 127, 127},
    {"9 green 6 bits", 9, 0x07E0, 83, 64, 64},  // G 252: Y 252*21845>>16=83
};

// Each case goes through the 4:4:4 converter as a 1x1 picture, then through each of the three
// 4:2:0 converters as a 2x2 picture of the same colour.
TEST(ColourForward, UniformColoursInEveryConverter) {
  for (const ForwardCase& c : kForward) {
    SCOPED_TRACE(c.what);
    // A one-block map whose only entry is marked, so that block is converted.
    const uint8_t map[1] = {1};
    // 1x1: the corner block of a 4:4:4 frame.
    Bytes img = Pixel(c.format, c.pixel);
    // 192 bytes are three 64-byte planes of one 8x8 block, with Y at 0, C1 at 64 and C2 at 128.
    // The 0xEE fill makes any byte a converter did not write show up.
    Bytes planes(192, 0xEE);
    // The result counts whole blocks: a 1x1 picture still yields one padded 8x8 block of 3 * 64
    // bytes.
    ASSERT_EQ(ZVQImageToFrame444(img.data(), planes.data(), map, 1, 1, 8, c.format), 192);
    EXPECT_EQ(planes[0], c.y);
    EXPECT_EQ(planes[64], c.c1);
    EXPECT_EQ(planes[128], c.c2);
    // 2x2: one group in each 4:2:0 converter.
    img = Repeat(Pixel(c.format, c.pixel), 4);
    // The three 4:2:0 converters share one signature, so one loop checks them all against the same
    // expectations.
    for (auto fn : {ZVQImageToFrame420Mean, ZVQImageToFrame420Corner, ZVQImageToFrame420Diagonal}) {
      // One 8x8 block in 4:2:0 holds 64 Y bytes, then 16 C1 bytes at 64 and 16 C2 bytes at 80, for
      // 96 bytes in all.
      Bytes p420(96, 0xEE);
      ASSERT_EQ(fn(img.data(), p420.data(), map, 2, 2, 8, c.format), 96);
      // The 2x2 pixels sit at 0, 1, 8 and 9 because the block's Y plane has rows of 8.
      for (int k : {0, 1, 8, 9}) EXPECT_EQ(p420[k], c.y);
      EXPECT_EQ(p420[64], c.c1);
      EXPECT_EQ(p420[80], c.c2);
    }
  }
}

// A 2x2 group of four different pixels, with each pixel's luma and the chroma pair expected from
// each 4:2:0 rule.
struct GroupCase {
  const char* what;
  uint32_t tl, tr, bl, br;  // format 44 words
  int y[4];                 // tl, tr, bl, br
  int mean_c1, mean_c2, corner_c1, corner_c2, diag_c1, diag_c2;
};

// From the expected values: Corner takes both chroma samples from the bottom-right pixel, and
// Diagonal takes C1 from the top-left and C2 from the bottom-right. For example, with red top-left
// over black, Diagonal gives red's C1 of 255 and black's C2 of 127.
const GroupCase kGroups[] = {
    // Mean: C1 = (510 + 2040) >> 4, C2 = (2040 - 255) >> 4.
    {"red top-left, black rest", 0xFF0000, 0, 0, 0, {84, 0, 0, 0}, 159, 111, 127, 127, 255, 127},
    // Mean: SR = SG = 765, SB = 1020: C1 = (1530-765-1020+2040)>>4 = 111, C2 = (2040-1530+2040)>>4 = 159.
    {"blue bottom-right, white rest",
     0xFFFFFF,
     0xFFFFFF,
     0xFFFFFF,
     0x0000FF,
     {254, 254, 254, 84},
     111,
     159,
     63,
     255,
     127,
     255},
};

// Builds the group as a 2x2 image and checks that the luma of each pixel is kept while chroma
// follows each rule.
TEST(ColourForward, GroupChromaRules) {
  const uint8_t map[1] = {1};
  for (const GroupCase& c : kGroups) {
    SCOPED_TRACE(c.what);
    Bytes img;
    // The words are appended in the order tl, tr, bl, br, which is row order for a width of 2.
    for (uint32_t w : {c.tl, c.tr, c.bl, c.br}) {
      const Bytes px = Pixel(44, w);
      img.insert(img.end(), px.begin(), px.end());
    }
    // Pairs each rule with its expected chroma. decltype gives all three functions one pointer
    // type.
    struct {
      decltype(&ZVQImageToFrame420Mean) fn;
      int c1, c2;
    } rules[] = {{ZVQImageToFrame420Mean, c.mean_c1, c.mean_c2},
                 {ZVQImageToFrame420Corner, c.corner_c1, c.corner_c2},
                 {ZVQImageToFrame420Diagonal, c.diag_c1, c.diag_c2}};
    for (const auto& r : rules) {
      Bytes planes(96, 0);
      ASSERT_EQ(r.fn(img.data(), planes.data(), map, 2, 2, 8, 44), 96);
      // Luma does not depend on the chroma rule, so all three rules expect the same four Y values.
      EXPECT_EQ(planes[0], c.y[0]);
      EXPECT_EQ(planes[1], c.y[1]);
      EXPECT_EQ(planes[8], c.y[2]);
      EXPECT_EQ(planes[9], c.y[3]);
      EXPECT_EQ(planes[64], r.c1);
      EXPECT_EQ(planes[80], r.c2);
    }
  }
}

// One pixel and the blue, green and red samples expected in the three planes.
struct PlanarCase {
  const char* what;
  int format;
  uint32_t pixel;
  int b, g, r;
};

// The 16-bit cases widen by shifting. For example, format 9 white gives 0x1F << 3 = 248 for the
// 5-bit channels and 0x3F << 2 = 252 for the 6-bit green.
const PlanarCase kPlanar[] = {
    {"44 bytes 10,20,30,40", 44, 0x281E140A, 10, 20, 30}, {"56 same", 56, 0x001E140A, 10, 20, 30},
    {"39 bytes 10,20,30", 39, 0x281E140A, 30, 20, 10},    {"9 white", 9, 0xFFFF, 248, 252, 248},
    {"14 0x001F is blue", 14, 0x001F, 248, 0, 0},         {"15 0x7C00 is blue", 15, 0x7C00, 248, 0, 0},
    {"15 bit 15 ignored", 15, 0xFC00, 248, 0, 0},         {"20 0x7C00 is red", 20, 0x7C00, 0, 0, 248},
    {"20 green 5 bits", 20, 0x03E0, 0, 248, 0},
};

// The planes are ordered blue at 0, green at 64 and red at 128, one byte per channel with no
// colour transform.
TEST(ColourForward, PlanarSamplesAreTheChannels) {
  const uint8_t map[1] = {1};
  for (const PlanarCase& c : kPlanar) {
    SCOPED_TRACE(c.what);
    Bytes img = Pixel(c.format, c.pixel);
    Bytes planes(192, 0xEE);
    // ZVQImageToPlanarBGR takes the matrix before the width and height, unlike the other
    // converters.
    ASSERT_EQ(ZVQImageToPlanarBGR(img.data(), planes.data(), map, 8, 1, 1, c.format), 192);
    EXPECT_EQ(planes[0], c.b);
    EXPECT_EQ(planes[64], c.g);
    EXPECT_EQ(planes[128], c.r);
    // Only the one real pixel is written, so the padding of the block keeps its 0xEE fill.
    EXPECT_EQ(planes[1], 0xEE);
  }
}

// One Y, C1, C2 triple and the packed pixel the inverse must produce from it in a given format.
struct InverseCase {
  const char* what;
  int y, c1, c2;
  int format;
  uint32_t pixel;  // expected, little-endian
};

// From the expected pixels: formats 44 and 39 set the fourth byte to 0xFF, formats 51 and 56 set
// it to 0, and formats 15 and 20 leave bit 15 clear.
const InverseCase kInverse[] = {
    {"(100,128,128) -> 102,98,102", 100, 128, 128, 44, 0xFF666266},
    {"same in 9", 100, 128, 128, 9, 0x630C},
    {"same in 15", 100, 128, 128, 15, 0x318C},
    {"(0,127,127) -> 1,1,1", 0, 127, 127, 39, 0xFF010101},
    {"(254,127,127) -> white", 254, 127, 127, 44, 0xFFFFFFFF},
    {"white in 9", 254, 127, 127, 9, 0xFFFF},
    {"white in 15 keeps bit 15 clear", 254, 127, 127, 15, 0x7FFF},
    {"white in 20 keeps bit 15 clear", 254, 127, 127, 20, 0x7FFF},
    {"(0,0,0) -> 0,255,0", 0, 0, 0, 39, 0xFF00FF00},
    {"(255,255,255) -> 255,0,255 in 9", 255, 255, 255, 9, 0xF81F},
    {"(255,255,255) -> 255,0,255 in 14", 255, 255, 255, 14, 0xF81F},
    {"red in 9", 84, 255, 63, 9, 0x001F},
    {"red in 14", 84, 255, 63, 14, 0xF800},
    {"red in 20", 84, 255, 63, 20, 0x7C00},
    {"red in 51: fourth byte 0", 84, 255, 63, 51, 0x000000FF},
    {"red in 56", 84, 255, 63, 56, 0x00FF0000},
    {"k(3) is 3: R 35, G 255, B 32", 200, 3, 0, 39, 0xFF20FF23},
    {"k of the sum: G 120", 50, 101, 101, 39, 0xFF107810},
};

// Each case runs with multi_core 0 and 1 and must give the same pixels both times.
TEST(ColourInverse, WorkedColoursAndPacking) {
  const uint8_t map[1] = {1};
  for (const InverseCase& c : kInverse) {
    SCOPED_TRACE(c.what);
    const Bytes want = Pixel(c.format, c.pixel);
    const int bpp = int(want.size());
    for (int multi_core : {0, 1}) {
      Bytes planes(192, 0);
      planes[0] = uint8_t(c.y);
      planes[64] = uint8_t(c.c1);
      planes[128] = uint8_t(c.c2);
      // The 0x5A fill makes any byte the inverse skips visible as a mismatch.
      Bytes img(bpp, 0x5A);
      ASSERT_EQ(ZVQFrame444ToImage(planes.data(), img.data(), map, multi_core, 1, 1, 8, c.format), bpp);
      EXPECT_EQ(img, want);
      // 4:2:0: one chroma pair for all four pixels of the group.
      Bytes p420(96, 0);
      for (int k : {0, 1, 8, 9}) p420[k] = uint8_t(c.y);
      p420[64] = uint8_t(c.c1);
      p420[80] = uint8_t(c.c2);
      Bytes img4(4 * bpp, 0x5A);
      ASSERT_EQ(ZVQFrame420ToImage(p420.data(), img4.data(), map, multi_core, 2, 2, 8, c.format), 4 * bpp);
      EXPECT_EQ(img4, Repeat(want, 4));
    }
  }
}

// One set of planes (blue 10, green 20, red 30) is packed into every format.
TEST(ColourInverse, PlanarPacking) {
  struct {
    int format;
    uint32_t pixel;
  } cases[] = {
      {44, 0xFF1E140A},
      {56, 0x001E140A},
      {39, 0xFF0A141E},
      {51, 0x000A141E},
      // R 30 >> 3 = 3, G 20 >> 2 = 5 (>> 3 = 2), B 10 >> 3 = 1.
      {9, 0x08A3},
      {14, 0x18A1},
      {15, 0x0443},
      {20, 0x0C41},
  };
  // Format 9 worked: 3 | 5 << 5 | 1 << 11 = 0x08A3, so red takes the low bits. Format 14 swaps red
  // and blue: 1 | 5 << 5 | 3 << 11 = 0x18A1.
  const uint8_t map[1] = {1};
  Bytes planes(192, 0);
  planes[0] = 10;    // blue
  planes[64] = 20;   // green
  planes[128] = 30;  // red
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const Bytes want = Pixel(c.format, c.pixel);
    Bytes img(want.size(), 0xFF);
    ASSERT_EQ(ZVQPlanarBGRToImage(planes.data(), img.data(), map, 8, 1, 1, c.format), int(want.size()));
    EXPECT_EQ(img, want);
  }
}

// Every 24-bit colour through the 4:4:4 conversion and back.
TEST(ColourRoundTrip, Every24BitColourWithinOne) {
  // The 256x256 image holds every (g, b) pair for one r, and the outer loop repeats it for each r,
  // so all 2^24 colours are converted.
  const int n = 256;
  Bytes img(n * n * 4), planes(3 * n * n), out(n * n * 4);
  // 32 x 32 blocks of 8, every one marked, so the whole image is converted.
  std::vector<uint8_t> map((n / 8) * (n / 8), 1);
  int worst = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        // The pixel sits at row g, column b, with bytes b, g, r, 0 in format 44.
        uint8_t* p = &img[(size_t(g) * n + b) * 4];
        p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 0;
      }
    }
    ASSERT_EQ(ZVQImageToFrame444(img.data(), planes.data(), map.data(), n, n, 8, 44), 3 * n * n);
    ASSERT_EQ(ZVQFrame444ToImage(planes.data(), out.data(), map.data(), 0, n, n, 8, 44), n * n * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(out[i + k]) - img[i + k]));
      // The fourth byte goes in as 0 but must come back as 0xFF.
      if (out[i + 3] != 0xFF) FAIL() << "alpha not 0xFF at " << i;
    }
  }
  // No channel of any colour may differ from its input by more than 1.
  EXPECT_LE(worst, 1);
}

using Forward = int (*)(const void*, uint8_t*, const uint8_t*, int, int, int, int);
// Reorders the arguments so the planar converter fits the Forward table.
int Planar(const void* img, uint8_t* planes, const uint8_t* map, int w, int h, int m, int f) {
  return ZVQImageToPlanarBGR(img, planes, map, m, w, h, f);
}

struct ResultCase {
  const char* what;
  Forward fn;
  int width, height, matrix, format;
  int result;
  bool writes;  // some plane byte changes (every block marked, random image)
};

// Each result is plane bytes for whole blocks. For example, 20x13 at 8 is 3 x 2 blocks of 192,
// giving 1152; 4:2:0 halves that to 96 a block, and 70x66 at 32 is 9 blocks of 3072, giving 27648.
// 1x1 and 9x1 in 4:2:0 still count their padded blocks but write nothing. Refused formats and
// matrices return 0.
const ResultCase kResults[] = {
    {"444 8x8", ZVQImageToFrame444, 8, 8, 8, 44, 192, true},
    {"444 1x1", ZVQImageToFrame444, 1, 1, 8, 44, 192, true},
    {"444 20x13", ZVQImageToFrame444, 20, 13, 8, 44, 1152, true},
    {"444 22x16", ZVQImageToFrame444, 22, 16, 8, 9, 1152, true},
    {"444 format 10", ZVQImageToFrame444, 8, 8, 8, 10, 0, false},
    {"444 format 33", ZVQImageToFrame444, 8, 8, 8, 33, 0, false},
    {"444 matrix 4", ZVQImageToFrame444, 8, 8, 4, 44, 0, false},
    {"444 matrix 0", ZVQImageToFrame444, 8, 8, 0, 44, 0, false},
    {"420 1x1 converts nothing", ZVQImageToFrame420Mean, 1, 1, 8, 44, 96, false},
    {"420 9x1 converts nothing", ZVQImageToFrame420Mean, 9, 1, 8, 44, 192, false},
    {"420 6x4", ZVQImageToFrame420Corner, 6, 4, 8, 44, 96, true},
    {"420 16x13", ZVQImageToFrame420Mean, 16, 13, 8, 44, 384, true},
    {"420 20x14", ZVQImageToFrame420Diagonal, 20, 14, 8, 15, 576, true},
    {"420 22x16", ZVQImageToFrame420Mean, 22, 16, 8, 44, 576, true},
    {"420 format 62", ZVQImageToFrame420Mean, 8, 8, 8, 62, 0, false},
    {"420 format 33", ZVQImageToFrame420Corner, 8, 8, 8, 33, 0, false},
    {"420 matrix 4", ZVQImageToFrame420Diagonal, 8, 8, 4, 44, 0, false},
    {"planar 70x66 at 32", Planar, 70, 66, 32, 44, 27648, true},
    {"planar 16x16 at 16 converts", Planar, 16, 16, 16, 44, 768, true},
    {"planar format 33 still counts", Planar, 1, 1, 8, 33, 192, false},
};

TEST(ColourForward, ResultsAndRefusals) {
  // A fixed seed keeps the random image, and so every result, the same on each run.
  std::mt19937 rng(7);
  for (const ResultCase& c : kResults) {
    SCOPED_TRACE(c.what);
    Bytes img(size_t(c.width) * c.height * 4);
    for (auto& v : img) v = uint8_t(rng());
    std::vector<uint8_t> map(64, 1);
    // 3 * 96 * 96 bytes is enough room for the largest case, the planar 70x66 at 32.
    Bytes planes(3 * 96 * 96, 0xEE);
    const Bytes before = planes;
    EXPECT_EQ(c.fn(img.data(), planes.data(), map.data(), c.width, c.height, c.matrix, c.format), c.result);
    // writes is true when any plane byte changed from the 0xEE fill.
    EXPECT_EQ(planes != before, c.writes);
  }
}

using Inverse = int (*)(const uint8_t*, void*, const uint8_t*, int, int, int, int);
// Fixes multi_core at 0, so the 4:4:4 inverse fits the Inverse table.
int Inv444(const uint8_t* p, void* img, const uint8_t* map, int w, int h, int m, int f) {
  return ZVQFrame444ToImage(p, img, map, 0, w, h, m, f);
}
// Fixes multi_core at 1 for the 4:2:0 inverse.
int Inv420(const uint8_t* p, void* img, const uint8_t* map, int w, int h, int m, int f) {
  return ZVQFrame420ToImage(p, img, map, 1, w, h, m, f);
}
// Reorders the arguments as Planar does, for the inverse table.
int InvPlanar(const uint8_t* p, void* img, const uint8_t* map, int w, int h, int m, int f) {
  return ZVQPlanarBGRToImage(p, img, map, m, w, h, f);
}

struct InverseResultCase {
  const char* what;
  Inverse fn;
  int width, height, matrix, format;
  int result;
  bool writes;
};

// Each result is image bytes, width * height * bytes per pixel. For example, 19x13x4 = 988 and 5x3
// in format 20 is 30. 420 1x1 returns 4 yet writes nothing, and a zero width or height returns 0.
const InverseResultCase kInverseResults[] = {
    {"444 19x13", Inv444, 19, 13, 8, 44, 988, true},
    {"420 19x13 writes the top-left 16x8", Inv420, 19, 13, 8, 44, 988, true},
    {"420 1x1 writes nothing", Inv420, 1, 1, 8, 44, 4, false},
    {"444 16-bit", Inv444, 5, 3, 8, 20, 30, true},
    {"444 format 33", Inv444, 8, 8, 8, 33, 0, false},
    {"420 format 140", Inv420, 8, 8, 8, 140, 0, false},
    {"444 matrix 4", Inv444, 8, 8, 4, 44, 0, false},
    {"444 width 0", Inv444, 0, 8, 8, 44, 0, false},
    {"420 height 0", Inv420, 8, 0, 8, 44, 0, false},
    {"planar 5x3", InvPlanar, 5, 3, 8, 44, 60, true},
    {"planar at 16 converts", InvPlanar, 16, 16, 16, 56, 1024, true},
    {"planar format 33", InvPlanar, 8, 8, 8, 33, 0, false},
    {"planar width 0", InvPlanar, 0, 8, 8, 44, 0, false},
};

// The converting copy gives the converters' planes and, with every block
// marked, copies the whole picture; an unmarked block's pixels stay out, an
// unsupported matrix writes nothing.
TEST(ColourForward, ConvertingCopyMatchesTheConvertersAndCopiesThePicture) {
  using Converter = int (*)(const void*, uint8_t*, const uint8_t*, int, int, int, int);
  // Each frame code that ZVQImageToFrameCopy takes is paired with the plain converter whose planes
  // it must reproduce.
  const struct {
    unsigned frame_format;
    Converter plain;
  } formats[] = {{140, ZVQImageToFrame444},
                 {141, ZVQImageToFrame420Corner},
                 {142, ZVQImageToFrame420Mean},
                 {143, ZVQImageToFrame420Diagonal}};
  const int kFormat = ZVQ_IMAGE_B8G8R8A8;
  std::mt19937 rng(11);
  for (int m : {8, 16, 32}) {
    // 4 x 2 blocks, so block 5 is column 1, row 1 (5 = 1 * 4 + 1).
    const int w = 4 * m, h = 2 * m, blocks = 8;
    Bytes image(size_t(w) * h * 4);
    for (uint8_t& b : image) b = uint8_t(rng());
    for (const auto& f : formats) {
      Bytes map(blocks, 1);
      Bytes want(size_t(3) * w * h, 0x5A), got(want.size(), 0x5A), reference(image.size(), 0);
      // The plain converter's planes and result serve as the expected output of the copying call.
      const int n = f.plain(image.data(), want.data(), map.data(), w, h, m, kFormat);
      ASSERT_GT(n, 0);
      EXPECT_EQ(n, ZVQImageToFrameCopy(f.frame_format, image.data(), got.data(), map.data(), w, h, m, kFormat,
                                       reference.data()));
      EXPECT_EQ(want, got) << f.frame_format << " at " << m;
      // With every block marked, the copy into reference must reproduce the whole image.
      EXPECT_EQ(image, reference) << f.frame_format << " at " << m;

      map[5] = 0;  // block (1, 1): its pixels are not copied
      // Clears reference so that only pixels the copy writes differ from zero.
      std::fill(reference.begin(), reference.end(), 0);
      ZVQImageToFrameCopy(f.frame_format, image.data(), got.data(), map.data(), w, h, m, kFormat,
                          reference.data());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t at = (size_t(y) * w + x) * 4;
          const bool skipped = x / m == 1 && y / m == 1;
          // The skipped block must stay all zeros, and every other pixel must equal the image.
          ASSERT_EQ(skipped ? Bytes(4, 0) : Bytes(image.begin() + at, image.begin() + at + 4),
                    Bytes(reference.begin() + at, reference.begin() + at + 4))
              << f.frame_format << " at " << m << ", pixel " << x << "," << y;
        }
    }
    // Refusals: a matrix of 12 or a null reference returns -1 and must leave the 0x33 fill
    // untouched.
    Bytes reference(image.size(), 0x33), planes(size_t(3) * w * h, 0x44);
    const Bytes map(blocks, 1);
    EXPECT_EQ(-1, ZVQImageToFrameCopy(140, image.data(), planes.data(), map.data(), w, h, 12, kFormat,
                                      reference.data()));
    EXPECT_EQ(-1,
              ZVQImageToFrameCopy(140, image.data(), planes.data(), map.data(), w, h, m, kFormat, nullptr));
    EXPECT_EQ(Bytes(image.size(), 0x33), reference);
  }
}

TEST(ColourInverse, ResultsAndRefusals) {
  std::mt19937 rng(9);
  Bytes planes(3 * 96 * 96);
  for (auto& v : planes) v = uint8_t(rng());
  for (const InverseResultCase& c : kInverseResults) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> map(64, 1);
    // The 64 * 64 * 4 image buffer is larger than any case, so a write beyond a case's own pixels
    // still shows as a change.
    Bytes img(64 * 64 * 4, 0xEE);
    const Bytes before = img;
    EXPECT_EQ(c.fn(planes.data(), img.data(), map.data(), c.width, c.height, c.matrix, c.format), c.result);
    EXPECT_EQ(img != before, c.writes);
  }
}

// The 4:2:0 odd remainders: 19x13 at block size 8 converts blocks 0 and 1 only.
TEST(ColourInverse, OddRemaindersLeavePixelsAlone) {
  const int w = 19, h = 13;
  // 3 * 24 * 16 is three planes padded to 3 x 2 blocks of 8.
  Bytes planes(3 * 24 * 16, 0);  // Y 0, C1 = C2 = 0 -> (0, 255, 0)
  // All six blocks are marked with state 3, so the map excludes none of them.
  std::vector<uint8_t> map(6, 3);
  Bytes img(w * h * 4, 0x11);
  // The result counts every pixel of 19x13, even though only the top-left 16x8 is written.
  ASSERT_EQ(ZVQFrame420ToImage(planes.data(), img.data(), map.data(), 0, w, h, 8, 51), w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &img[(size_t(y) * w + x) * 4];
      const bool written = x < 16 && y < 8;
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // In format 51, byte 1 is green and byte 3 is written as 0. Pixels outside the written
      // region keep 0x11.
      EXPECT_EQ(p[1], written ? 255 : 0x11);
      EXPECT_EQ(p[3], written ? 0 : 0x11);
    }
  }
}

}  // namespace
