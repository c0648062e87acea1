// Pictures whose block count is not a multiple of 4: the states of the last
// 1 to 3 blocks travel in the first byte of the difference data. A stream
// that changes the bottom-right corner (where a taskbar clock sits) in every
// frame must decode to what a fresh absolute frame of the same input gives.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "codec/zvq_blockmap.h"
#include "zvq_test_util.h"

namespace {

using namespace zvq_test;

struct Size {
  int w, h, m;
};

// The engine's block size 8, the other two, and small pictures: 48x40 (two
// tail blocks), 40x24 (three, under a partial column), 24x8 (three blocks
// in all: no block before the tail).
const Size kSizes[] = {
    {1620, 1080, 8}, {1350, 900, 8},  {1400, 900, 8},   {1368, 912, 8},  {1800, 1200, 8},  {3000, 2000, 8},
    {3240, 2160, 8}, {1440, 900, 16}, {1680, 1050, 16}, {1440, 900, 32}, {1680, 1050, 32}, {1600, 900, 32},
    {800, 600, 32},  {48, 40, 8},     {40, 24, 8},      {24, 8, 8},
};

// Largest channel difference between two B8G8R8A8 pictures, over the
// columns x0.. and rows y0.. of a picture w pixels wide.
int MaxDifference(const Bytes& a, const Bytes& b, int w, int x0 = 0, int y0 = 0) {
  int worst = 0;
  const int h = (int)(a.size() / 4 / (size_t)w);
  for (int y = y0; y < h; ++y)
    for (int x = x0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = ((size_t)y * w + x) * 4 + c;
        int d = abs((int)a[i] - (int)b[i]);
        if (d > worst) worst = d;
      }
  return worst;
}

struct Handles {
  ZVQHandle enc = ZVQCreate(), dec = ZVQCreate();
  ~Handles() {
    ZVQDestroy(enc);
    ZVQDestroy(dec);
  }
};

class TailBlocksTest : public ::testing::TestWithParam<Size> {};

TEST_P(TailBlocksTest, CornerChangesDecodeLikeAbsoluteFrames) {
  const Size s = GetParam();
  FakeClock clock;
  Handles stream, fresh;
  for (ZVQHandle e : {stream.enc, fresh.enc}) {
    ASSERT_EQ(ZVQConfig(e, s.m, s.w, s.h, ZVQ_IMAGE_B8G8R8A8), 0);
    ZVQClearFlags(e, ZVQ_FLAG_MULTI_CORE);
  }
  ASSERT_NE(stream.enc->mapsize % 4, 0u);
  for (ZVQHandle d : {stream.dec, fresh.dec}) ZVQClearFlags(d, ZVQ_FLAG_DEBLOCK | ZVQ_FLAG_MULTI_CORE);

  // Quality 0: at block sizes 8 and 16 every block state codes at the same
  // level, so the two pictures differ only where a first coefficient was
  // moved to name the tail (a block's DC, by up to about 30 steps of 1.5
  // levels), never in the tail itself unless it holds the first coded
  // block. At 32 a heavy block is coded in smaller pieces, which a frame
  // of light blocks does not match; that picture is compared once the
  // stream has settled (the same image again until the encoder has nothing
  // more to send), and the tail only then.
  const int kMoved = 48, kTail = 12;
  const uint32_t tail = stream.enc->mapsize % 4;
  const bool lead_in_tail = stream.enc->mapsize < 4;
  // The tail's pixels: its blocks lie at the end of the last block row(s).
  const int bx = stream.enc->geometry.bx;
  const int tail_x = bx >= (int)tail ? (bx - (int)tail) * s.m : 0;
  const int tail_y = bx >= (int)tail ? (stream.enc->geometry.by - 1) * s.m : 0;
  const unsigned format = s.m == 8 ? 142u : 140u;
  Bytes img = MakePicture(s.w, s.h, 19);
  Bytes out((size_t)s.w * s.h * 4), ref(out.size());
  auto compare = [&](const char* what, int k) {
    ASSERT_LE(MaxDifference(out, ref, s.w), kMoved) << s.w << "x" << s.h << "/" << s.m << " " << what << k;
    if (!lead_in_tail) {
      ASSERT_LE(MaxDifference(out, ref, s.w, tail_x, tail_y), kTail)
          << s.w << "x" << s.h << "/" << s.m << " tail, " << what << k;
    }
  };
  const size_t pixels = (size_t)s.w * s.h;
  const int changes = pixels > 4000000 ? 3 : pixels > 1000000 ? 5 : 16;
  const int cw = s.w < 3 * s.m ? s.w : 3 * s.m, ch = s.h < s.m ? s.h : s.m;
  auto step = [&](const char* what, int k) {
    clock.now += 40;
    Frame f = Encode(stream.enc, img, 0, format);
    if (f.result == 0) return 0;
    EXPECT_GT(f.result, 0) << what << " " << k;
    EXPECT_GT(Decode(stream.dec, f.bytes, &out), 0) << what << " " << k;
    EXPECT_TRUE(SameCoefficients(stream.enc, stream.dec, ZVQPlaneBytes(format, stream.enc->geometry.samples)))
        << s.w << "x" << s.h << " " << what << " " << k;
    return f.result;
  };
  for (int k = 0; k < changes; ++k) {
    if (k > 0) {
      // The clock ticks: black and white digits in the corner, and every
      // third frame something higher up changes as well.
      FillRect(&img, s.w, s.w - cw, s.h - ch, cw, ch, k % 2 ? 0xFFFFFFFFu : 0xFF101010u);
      FillRect(&img, s.w, s.w - cw + k % 5, s.h - ch + k % 3, 2, ch - k % 3,
               0xFF000000u | (uint32_t)k * 0x2F1D3u);
      if (k % 3 == 0) FillRect(&img, s.w, (k * 7) % (s.w / 2), 0, 4, 2, 0xFF000000u | (uint32_t)k * 0x10101u);
    }
    ASSERT_GT(step("frame", k), 0);
    if (::testing::Test::HasFailure()) return;
    ZVQResetEncoder(fresh.enc);
    Frame r = Encode(fresh.enc, img, 0, format);
    ASSERT_EQ(r.header.diff_type, 0u);
    ASSERT_GT(Decode(fresh.dec, r.bytes, &ref), 0);
    if (s.m != 32) compare("frame ", k);
    if (::testing::Test::HasFailure()) return;
    int settle = 0;
    while (step("settling frame", k) > 0) ASSERT_LT(++settle, 12) << "the stream never settles";
    if (::testing::Test::HasFailure()) return;
    compare("settled after frame ", k);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TailBlocksTest, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<Size>& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_" +
                                  std::to_string(i.param.m);
                         });

// The plan: the fewest steps that name every tail block with a state it may
// take. Masks: bit v allows field v.
TEST(TailPlanTest, NamesEveryTailBlockWithAnAllowedState) {
  constexpr uint8_t kAny = 0xF, kCoded = 0xE, kUncoded = 0x3, kOne = 0x2;
  struct Case {
    uint32_t count;
    uint8_t allowed[3], in_row[3], row_coded;
    int32_t value;
    uint8_t prev;
    int32_t want_value;
    uint8_t want_states[3];
    uint8_t want_row;
  };
  const Case cases[] = {
      // Nothing asked: the coefficient stays, its fields name what they name.
      {2, {kAny, kAny}, {0, 0}, 0, 0x1B, 0, 0x1B, {3, 2, 0}, 0},
      // Block 1 must be coded, field 1 of 0x40 is 0: 0x3F (one step down) names 3s.
      {3, {kAny, kCoded, kAny}, {0, 0, 0}, 0, 0x40, 0, 0x3F, {3, 3, 3}, 0},
      // The same value XORed on the wire: 0x44 ^ 0x04 = 0x40 needs the move too.
      {3, {kAny, kCoded, kAny}, {0, 0, 0}, 0, 0x44, 0x04, 0x43, {3, 1, 0}, 0},
      // Saturated coefficients move only inward.
      {1, {kCoded}, {0}, 0, -128, 0, -127, {1, 0, 0}, 0},
      {3, {kCoded, kCoded, kCoded}, {0, 0, 0}, 0, 127, 0, 127, {3, 3, 3}, 0},
      // A first block inside the tail names its own state exactly.
      {3, {1 << 3, kCoded, kCoded}, {0, 0, 0}, 0, 0x15, 0, 0x17, {3, 1, 1}, 0},
      // An unchanged block at most at level 0, a settling one exactly there.
      {2, {kUncoded, kOne}, {0, 0}, 0, 0x07, 0, 0x05, {1, 1, 0}, 0},
      // A partial bottom row that is coded needs all its tail blocks named.
      {2, {kAny, kAny}, {1, 1}, 1, 0x01, 0, -1, {3, 3, 0}, 0},
      // One that is not: all named (the row is added) or none; none is 1 step.
      {2, {kAny, kAny}, {1, 1}, 0, 0x01, 0, 0x00, {0, 0, 0}, 0},
      // ... all named is free while none costs more than the row.
      {2, {kAny, kAny}, {1, 1}, 0, 0x07, 0, 0x07, {3, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    ZVQTailNeeds n{};
    n.count = c.count;
    for (int t = 0; t < 3; ++t) {
      n.allowed[t] = c.allowed[t];
      n.in_row[t] = c.in_row[t];
    }
    n.row_coded = c.row_coded;
    ZVQTailPlan p = ZVQPlanTail(&n, c.value, c.prev);
    EXPECT_EQ(p.value, c.want_value) << c.value;
    for (int t = 0; t < 3; ++t) EXPECT_EQ(p.states[t], c.want_states[t]) << c.value << " field " << t;
    EXPECT_EQ(p.row_added, c.want_row) << c.value;
  }
}

}  // namespace
