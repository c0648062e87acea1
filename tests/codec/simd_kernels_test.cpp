// Every vector kernel table against the scalar one, byte for byte, on random
// input, on the extremes that saturate the quantiser, and on the corpus.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "codec/colour.h"
#include "codec/zvq.h"
#include "codec/zvq_diff.h"
#include "codec/zvq_platform.h"
#include "codec/zvq_simd.h"
#include "test_env.h"
#include "test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<const ZVQKernels*> VectorTables() {
  const ZVQKernels* t[8];
  const int n = ZVQAvailableKernels(t, 8);
  return std::vector<const ZVQKernels*>(t + 1, t + n);
}

class SimdKernels : public ::testing::TestWithParam<const ZVQKernels*> {
 protected:
  const ZVQKernels& scalar = *ZVQScalarKernels();
  const ZVQKernels& fast = *GetParam();
};

std::string TableName(const ::testing::TestParamInfo<const ZVQKernels*>& info) {
  return info.param->name;
}

Bytes Random(size_t n, std::mt19937* rng) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>((*rng)());
  return b;
}

// Sample tiles that reach the quantiser's limits: flat extremes, the basis
// patterns of side 4 and 8 at 0/255 (whose coefficients leave -128..127
// before saturation), checkerboards and single spikes.
Bytes ExtremeTiles(int side) {
  const int t = side * side;
  std::vector<std::vector<uint8_t>> tiles;
  auto add = [&](auto value) {
    std::vector<uint8_t> tile(t);
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) tile[i * side + j] = static_cast<uint8_t>(value(i, j));
    tiles.push_back(tile);
  };
  add([](int, int) { return 0; });
  add([](int, int) { return 255; });
  add([](int, int) { return 128; });
  add([](int, int j) { return ((j + 1) / 2) % 2 ? 0 : 255; });  // 255 0 0 255 ...
  add([](int i, int) { return ((i + 1) / 2) % 2 ? 0 : 255; });
  add([](int i, int j) { return (((i + 1) / 2) + ((j + 1) / 2)) % 2 ? 0 : 255; });
  add([](int, int j) { return j % 2 ? 255 : 0; });
  add([](int i, int j) { return (i + j) % 2 ? 255 : 0; });
  add([](int i, int j) { return (i + j) % 2 ? 0 : 255; });
  add([](int i, int j) { return i == 0 && j == 0 ? 255 : 0; });
  add([side](int i, int j) { return (i * side + j) * 255 / (side * side - 1); });
  Bytes all;
  for (const auto& tile : tiles) all.insert(all.end(), tile.begin(), tile.end());
  return all;
}

// Runs one plane kernel of both tables over the same tiles and map and
// compares every coefficient byte, also those of unmarked tiles.
void ComparePlane(const ZVQKernels& scalar, const ZVQKernels& fast, int side, const Bytes& samples,
                  const Bytes& map, int32_t quality) {
  const int32_t tile = side * side;
  const int32_t blocks = static_cast<int32_t>(samples.size()) / tile;
  std::vector<int8_t> want(samples.size(), static_cast<int8_t>(0xEE));
  std::vector<int8_t> got(samples.size(), static_cast<int8_t>(0xEE));
  auto run = side == 8 ? &ZVQKernels::forward_plane8 : &ZVQKernels::forward_plane4;
  (scalar.*run)(samples.data(), want.data(), map.data(), blocks, quality);
  (fast.*run)(samples.data(), got.data(), map.data(), blocks, quality);
  for (int32_t b = 0; b < blocks; ++b) {
    ASSERT_EQ(0, memcmp(want.data() + b * tile, got.data() + b * tile, tile))
        << "side " << side << " block " << b << " state " << int(map[b]) << " quality " << quality;
  }
}

TEST_P(SimdKernels, ForwardTransformMatchesScalarOnRandomTiles) {
  std::mt19937 rng(8);
  for (int side : {8, 4}) {
    // Plane sizes around the 4x4 kernels' groups (two, four and eight
    // marked blocks), full and partial.
    for (int32_t blocks : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64, 301}) {
      const Bytes samples = Random(static_cast<size_t>(blocks) * side * side, &rng);
      Bytes map(blocks);
      for (uint8_t& s : map) {
        const uint8_t states[] = {0, 1, 2, 3, 1, 3, 255};
        s = states[rng() % 7];
      }
      for (int32_t quality = 0; quality <= 5; ++quality)
        ComparePlane(scalar, fast, side, samples, map, quality);
    }
  }
}

TEST_P(SimdKernels, ForwardTransformMatchesScalarOnExtremesAndOddLevels) {
  for (int side : {8, 4}) {
    const Bytes samples = ExtremeTiles(side);
    const int32_t blocks = static_cast<int32_t>(samples.size()) / (side * side);
    for (uint8_t state : {1, 2, 3}) {
      const Bytes map(blocks, state);
      // Qualities outside 0..5 clamp to the table, as in the plain kernels.
      for (int32_t quality : {0, 1, 2, 3, 4, 5, 6, 100, -1})
        ComparePlane(scalar, fast, side, samples, map, quality);
    }
  }
}

// Tiles whose sample sums take every value from 0 to 255 side^2 (a flat tile
// with its first r samples one higher): the DC coefficient then meets every
// quantiser step boundary that it can, also where it needs more bits than a
// float holds.
TEST_P(SimdKernels, ForwardTransformMatchesScalarAtEverySampleSum) {
  for (int side : {8, 4}) {
    const int tile = side * side;
    Bytes samples;
    for (int a = 0; a < 255; ++a)
      for (int r = 0; r < tile; ++r)
        for (int k = 0; k < tile; ++k) samples.push_back(static_cast<uint8_t>(k < r ? a + 1 : a));
    const int32_t blocks = static_cast<int32_t>(samples.size()) / tile;
    for (uint8_t state : {1, 3}) {
      const Bytes map(blocks, state);
      for (int32_t quality = state == 1 ? 0 : 1; quality <= (state == 1 ? 0 : 5); ++quality)
        ComparePlane(scalar, fast, side, samples, map, quality);
    }
  }
}

#if defined(__SSE2__)
// Some transforms quantise by float with their own rounding mode: the bytes
// must not depend on the caller's mode, and the caller's control and status
// word must come back as it was (a changed rounding or a raised flag would
// leak into the rest of the program).
TEST_P(SimdKernels, ForwardTransformKeepsTheCallersFloatState) {
  std::mt19937 rng(11);
  const unsigned saved = _mm_getcsr();
  const unsigned modes[] = {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO};
  for (unsigned mode : modes) {
    // Flush to zero and denormals as zero on, and the inexact flag raised,
    // as another part of the program might leave them.
    const unsigned csr = (saved & ~_MM_ROUND_MASK) | mode | 0x8040u | _MM_EXCEPT_INEXACT;
    for (int side : {8, 4}) {
      const Bytes samples = Random(static_cast<size_t>(37) * side * side, &rng);
      const Bytes map(37, 3);
      _mm_setcsr(csr);
      ComparePlane(scalar, fast, side, samples, map, 2);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      EXPECT_EQ(csr, after) << "side " << side << " mode " << mode;
    }
  }
}
#endif

TEST_P(SimdKernels, ForwardTransformMatchesScalarOnCorpusPlanes) {
  for (const std::string name : {"text-1920x1080", "joy-1920x1080", "xterm-1366x768"}) {
    orv_test::CorpusImage img;
    ASSERT_TRUE(orv_test::LoadCorpus(name, &img)) << name;
    const int m = 8;
    const int bx = (img.width + m - 1) / m, by = (img.height + m - 1) / m;
    const size_t s = static_cast<size_t>(bx) * by * m * m;
    Bytes map(static_cast<size_t>(bx) * by + 32, 3);
    for (size_t b = 0; b < map.size(); b += 5) map[b] = 1;
    Bytes planes(3 * s);
    ASSERT_EQ(static_cast<int>(3 * s), ZVQImageToFrame444(img.bgra.data(), planes.data(), map.data(),
                                                          img.width, img.height, m, ZVQ_IMAGE_B8G8R8A8));
    map.resize(static_cast<size_t>(bx) * by);
    const Bytes y(planes.begin(), planes.begin() + static_cast<long>(s));
    ComparePlane(scalar, fast, 8, y, map, 2);
    // The C1 plane read as 4x4 tiles stands in for a 4:2:0 chroma plane.
    const Bytes c1(planes.begin() + static_cast<long>(s), planes.begin() + static_cast<long>(s + s / 4));
    Bytes map4(c1.size() / 16);
    for (size_t b = 0; b < map4.size(); ++b) map4[b] = map[b % map.size()];
    ComparePlane(scalar, fast, 4, c1, map4, 2);
  }
}

// One 8x8 pixel block converted by both tables into buffers of every row
// length the encoder uses.
void CompareColour(const ZVQKernels& scalar, const ZVQKernels& fast, const uint8_t* pixels, size_t stride) {
  for (int row : {8, 16, 32}) {
    const size_t S = static_cast<size_t>(row) * 8 + 7;
    for (int red_first : {0, 1}) {
      Bytes want(3 * S, 0xEE), got(3 * S, 0xEE);
      scalar.ycc444_block8(pixels, stride, red_first, want.data(), S, row);
      fast.ycc444_block8(pixels, stride, red_first, got.data(), S, row);
      ASSERT_EQ(want, got) << "444 row " << row << " red_first " << red_first;
      Bytes want2(3 * S, 0xEE), got2(3 * S, 0xEE);
      scalar.ycc420_block8(pixels, stride, red_first, want2.data(), want2.data() + S, want2.data() + 2 * S,
                           row);
      fast.ycc420_block8(pixels, stride, red_first, got2.data(), got2.data() + S, got2.data() + 2 * S, row);
      ASSERT_EQ(want2, got2) << "420 row " << row << " red_first " << red_first;
    }
  }
}

TEST_P(SimdKernels, ColourBlocksMatchScalar) {
  std::mt19937 rng(44);
  for (int round = 0; round < 200; ++round) {
    const size_t stride = 4 * (8 + rng() % 9);
    const Bytes pixels = Random(stride * 8, &rng);
    CompareColour(scalar, fast, pixels.data(), stride);
  }
  // The extremes of every channel.
  for (uint32_t v : {0x00000000u, 0xFFFFFFFFu, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF00FF00u}) {
    Bytes pixels(32 * 8);
    for (size_t i = 0; i < pixels.size(); i += 4) memcpy(&pixels[i], &v, 4);
    CompareColour(scalar, fast, pixels.data(), 32);
  }
  orv_test::CorpusImage img;
  ASSERT_TRUE(orv_test::LoadCorpus("desktop-1920x1080", &img));
  const size_t stride = static_cast<size_t>(img.width) * 4;
  for (int by = 0; by + 8 <= img.height; by += 56)
    for (int bx = 0; bx + 8 <= img.width; bx += 104)
      CompareColour(scalar, fast, img.bgra.data() + by * stride + bx * 4, stride);
}

TEST_P(SimdKernels, ChangeDetectionMatchesScalar) {
  std::mt19937 rng(7);
  const size_t width = 40;
  for (int round = 0; round < 300; ++round) {
    const int cols = 1 + rng() % 32, rows = 1 + rng() % 32;
    std::vector<uint32_t> image(width * rows), reference(width * rows);
    for (uint32_t& p : image) p = rng() % 4 ? 0x11223344u : rng();
    // References from equal to wholly different; byte 3 alone counts too.
    const int odds = round % 5;
    for (size_t i = 0; i < image.size(); ++i) {
      reference[i] = image[i];
      if (odds && rng() % 5 < static_cast<unsigned>(odds)) reference[i] ^= rng() % 2 ? 0xFF000000u : 1u;
    }
    std::vector<uint32_t> want = reference, got = reference;
    const uint32_t n_want = scalar.sync_block32(want.data(), image.data(), width, cols, rows);
    const uint32_t n_got = fast.sync_block32(got.data(), image.data(), width, cols, rows);
    ASSERT_EQ(n_want, n_got) << "cols " << cols << " rows " << rows;
    ASSERT_EQ(want, got) << "cols " << cols << " rows " << rows;
  }
  // Two frames of the scroll sequence, block by block as the detection walks
  // them, with the right partial column of a 1366-pixel row.
  orv_test::CorpusImage before, after;
  ASSERT_TRUE(orv_test::LoadCorpus("scroll-0-1920x1080", &before));
  ASSERT_TRUE(orv_test::LoadCorpus("scroll-1-1920x1080", &after));
  const size_t w = 1366;
  std::vector<uint32_t> image(w * 64), reference(w * 64);
  for (size_t y = 0; y < 64; ++y) {
    memcpy(&image[y * w], &after.bgra[(y + 500) * 1920 * 4], w * 4);
    memcpy(&reference[y * w], &before.bgra[(y + 500) * 1920 * 4], w * 4);
  }
  for (int m : {8, 16, 32}) {
    std::vector<uint32_t> want = reference, got = reference;
    for (size_t y0 = 0; y0 < 64; y0 += static_cast<size_t>(m))
      for (size_t x0 = 0; x0 < w; x0 += static_cast<size_t>(m)) {
        const int cols = static_cast<int>(w - x0 < static_cast<size_t>(m) ? w - x0 : m);
        const size_t at = y0 * w + x0;
        ASSERT_EQ(scalar.sync_block32(want.data() + at, image.data() + at, w, cols, m),
                  fast.sync_block32(got.data() + at, image.data() + at, w, cols, m))
            << "m " << m << " block " << x0 << "," << y0;
      }
    ASSERT_EQ(want, got) << "m " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTables, SimdKernels, ::testing::ValuesIn(VectorTables()), TableName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdKernels);

const ZVQKernels* Widest() {
  const ZVQKernels* t[8];
  const int n = ZVQAvailableKernels(t, 8);
  return t[n - 1];
}

const ZVQKernels* Available(const char* name) {
  const ZVQKernels* t[8];
  const int n = ZVQAvailableKernels(t, 8);
  for (int i = 0; i < n; ++i)
    if (strcmp(t[i]->name, name) == 0) return t[i];
  return nullptr;
}

// Runs once per process as the first choice: the suite is registered again
// with ZVQ_KERNELS set (tests/codec/kernel_levels.cmake).
TEST(SimdChoice, StartUpChoiceFollowsTheEnvironment) {
  char limit[16];
  ZVQGetEnv("ZVQ_KERNELS", limit, sizeof(limit));
  EXPECT_EQ(ZVQChooseKernels(limit), ZVQActiveKernels()) << "ZVQ_KERNELS=" << limit;
}

TEST(SimdChoice, LevelNamesLimitTheTable) {
  const ZVQKernels* t[8];
  const int n = ZVQAvailableKernels(t, 8);
  ASSERT_GE(n, 1);
  EXPECT_EQ(t[0], ZVQScalarKernels());
  const ZVQKernels* sse2 = Available("sse2");
  const ZVQKernels* ssse3 = Available("ssse3") ? Available("ssse3") : sse2;
  const struct {
    const char* limit;
    const ZVQKernels* want;
  } cases[] = {
      {nullptr, Widest()},
      {"", Widest()},
      {"avx512", Widest()},
      {"avx2", Widest()},
      {"scalar", t[0]},
      {"SCALAR", t[0]},
      {"sse2", sse2 ? sse2 : t[0]},
      {"Sse2", sse2 ? sse2 : t[0]},
      {"ssse3", ssse3 ? ssse3 : t[0]},
      {"sse", Widest()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ZVQChooseKernels(c.limit)) << (c.limit ? c.limit : "(null)");
}

TEST(SimdChoice, ChoosingAgainReadsTheEnvironment) {
  char saved[16];
  const bool had = ZVQGetEnv("ZVQ_KERNELS", saved, sizeof(saved)) > 0;
  orv_test::SetEnv("ZVQ_KERNELS", "scalar");
  ZVQUseKernels(nullptr);
  EXPECT_EQ(ZVQScalarKernels(), ZVQActiveKernels());
  EXPECT_STREQ("scalar", ZVQSimdName());
  orv_test::SetEnv("ZVQ_KERNELS", nullptr);
  ZVQUseKernels(nullptr);
  EXPECT_EQ(Widest(), ZVQActiveKernels());
  orv_test::SetEnv("ZVQ_KERNELS", had ? saved : nullptr);
  ZVQUseKernels(nullptr);
}

}  // namespace

// The one-walk difference stage against the two routines it replaces.
TEST(FusedDifferenceWalk, MatchesGatherAndXorRunInTurn) {
  std::mt19937 rng(106);
  for (int is420 : {0, 1})
    for (int32_t m : {8, 16, 32})
      for (int marking : {0, 1, 2, 3}) {  // none, sparse, dense, every block
        const uint32_t blocks = 1 + rng() % 40;
        const uint32_t S = blocks * static_cast<uint32_t>(m * m);
        const Bytes coef = Random(3 * S, &rng), ref0 = Random(3 * S, &rng);
        Bytes map(blocks);
        uint32_t p = 0;
        for (uint8_t& s : map) {
          s = marking == 3 || (marking && rng() % (marking == 1 ? 5 : 2) == 0) ? 1 + rng() % 3 : 0;
          p += s != 0;
        }
        Bytes want_a(3 * S + 64, 0xEE), want_b(3 * S + 64, 0xEE), want_ref = ref0;
        Bytes got_a(3 * S + 64, 0xEE), got_b(3 * S + 64, 0xEE), got_ref = ref0;
        if (is420) {
          ZVQGatherBlocks420(coef.data(), want_a.data(), map.data(), p, m, S);
          ZVQDiffXor420(coef.data(), want_ref.data(), want_b.data(), map.data(), p, m, S);
          EXPECT_EQ(static_cast<int32_t>(ZVQDiffLength420(p, m)),
                    ZVQGatherDiffXor420(coef.data(), got_ref.data(), got_a.data(), got_b.data(), map.data(),
                                        p, m, S));
        } else {
          ZVQGatherBlocks444(coef.data(), want_a.data(), map.data(), p, m, S);
          ZVQDiffXor444(coef.data(), want_ref.data(), want_b.data(), map.data(), p, m, S);
          EXPECT_EQ(static_cast<int32_t>(ZVQDiffLength444(p, m)),
                    ZVQGatherDiffXor444(coef.data(), got_ref.data(), got_a.data(), got_b.data(), map.data(),
                                        p, m, S));
        }
        const std::string where = "420 " + std::to_string(is420) + " m " + std::to_string(m) + " marking " +
                                  std::to_string(marking);
        EXPECT_EQ(want_a, got_a) << where;
        EXPECT_EQ(want_b, got_b) << where;
        EXPECT_EQ(want_ref, got_ref) << where;
        // Without outputs only the reference moves.
        Bytes ref_only = ref0;
        if (is420)
          ZVQGatherDiffXor420(coef.data(), ref_only.data(), nullptr, nullptr, map.data(), p, m, S);
        else
          ZVQGatherDiffXor444(coef.data(), ref_only.data(), nullptr, nullptr, map.data(), p, m, S);
        EXPECT_EQ(want_ref, ref_only) << where;
      }
}

// The whole encoder on every kernel table gives the frames of the scalar one:
// absolute and relative frames of corpus pictures (a width that leaves
// partial blocks included), a change of quality and of frame format inside a
// stream, at block sizes 8 and 16, and the absolute re-send.
struct Step {
  int picture;
  int quality;
  unsigned frame_format;
};

std::vector<Bytes> EncodeStream(const ZVQKernels* kernels, int matrix,
                                const std::vector<orv_test::CorpusImage>& pictures,
                                const std::vector<Step>& steps) {
  ZVQUseKernels(kernels);
  std::vector<Bytes> frames;
  ZVQHandle h = ZVQCreate();
  const orv_test::CorpusImage& first = pictures[static_cast<size_t>(steps[0].picture)];
  EXPECT_EQ(0, ZVQConfig(h, matrix, first.width, first.height, ZVQ_IMAGE_B8G8R8A8));
  ZVQClearFlags(h, ZVQ_FLAG_MULTI_CORE);
  Bytes out(ZVQMaxFrameSize(h));
  for (const Step& step : steps) {
    const int n = ZVQEncodeFrame(h, pictures[static_cast<size_t>(step.picture)].bgra.data(), out.data(),
                                 step.quality, step.frame_format);
    EXPECT_GE(n, 0);
    frames.emplace_back(out.begin(), out.begin() + (n > 0 ? n : 0));
  }
  const int n = ZVQEncodeAbsoluteFrame(h, out.data());
  frames.emplace_back(out.begin(), out.begin() + (n > 0 ? n : 0));
  ZVQDestroy(h);
  ZVQUseKernels(nullptr);
  return frames;
}

uint32_t FixedTick(void*) {
  return 4242;
}
void NoSleep(void*, uint32_t) {}

TEST(SimdEncoder, EveryTableGivesTheScalarFrames) {
  ZVQPlatformSetClock(FixedTick, NoSleep, nullptr);  // the header carries the tick
  std::vector<orv_test::CorpusImage> pictures(3);
  ASSERT_TRUE(orv_test::LoadCorpus("scroll-0-1920x1080", &pictures[0]));
  ASSERT_TRUE(orv_test::LoadCorpus("scroll-1-1920x1080", &pictures[1]));
  ASSERT_TRUE(orv_test::LoadCorpus("xterm-1366x768", &pictures[2]));
  // scroll-1 with a few small changes, so that candidate B can win.
  pictures.push_back(pictures[1]);
  for (int y = 300; y < 340; ++y)
    for (int x = 500; x < 620; ++x) pictures.back().bgra[(static_cast<size_t>(y) * 1920 + x) * 4] ^= 0x21;
  const std::vector<std::vector<Step>> streams = {
      {{0, 2, ZVQ_FRAME_444},
       {1, 2, ZVQ_FRAME_444},
       {3, 2, ZVQ_FRAME_444},
       {3, 3, ZVQ_FRAME_444},
       {1, 2, ZVQ_FRAME_420_MEAN},
       {3, 2, ZVQ_FRAME_420_MEAN}},
      {{2, 2, ZVQ_FRAME_444}, {2, 2, ZVQ_FRAME_420_MEAN}},
  };
  for (int matrix : {8, 16}) {
    for (const std::vector<Step>& steps : streams) {
      const std::vector<Bytes> want = EncodeStream(ZVQScalarKernels(), matrix, pictures, steps);
      for (const ZVQKernels* fast : VectorTables()) {
        const std::vector<Bytes> got = EncodeStream(fast, matrix, pictures, steps);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i)
          EXPECT_EQ(want[i], got[i]) << fast->name << " matrix " << matrix << " frame " << i;
      }
    }
  }
  ZVQPlatformSetClock(nullptr, nullptr, nullptr);
}
