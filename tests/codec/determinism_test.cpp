// One fixed script of frames must give the same bytes in every build: the
// native one and the 32-bit Windows one under Wine hash to the same value.
#include <gtest/gtest.h>

#include <stdio.h>

#include "zvq_test_util.h"

namespace {

using namespace zvq_test;

uint64_t Fnv1a(uint64_t h, const Bytes& b) {
  for (uint8_t c : b) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Changes on purpose to the coding (tables, conversions, compression) change
// this value: set it to the one printed, after checking that both builds agree.
constexpr uint64_t kScriptHash = 0x3363a945f29deaf0ull;

TEST(ZvqDeterminismTest, FixedScriptHashesAlike) {
  FakeClock clock;
  uint64_t h = 0xCBF29CE484222325ull;
  int frames = 0;
  const struct { int w, hgt, m; } sizes[] = {{160, 120, 8}, {100, 70, 16}, {96, 64, 32}, {1600, 13, 8}};
  for (const auto& s : sizes) {
    ZVQHandle enc = ZVQCreate();
    ASSERT_EQ(ZVQConfig(enc, s.m, s.w, s.hgt, ZVQ_IMAGE_B8G8R8A8), 0);
    ZVQClearFlags(enc, ZVQ_FLAG_MULTI_CORE);
    Bytes img = MakePicture(s.w, s.hgt, 77);
    const unsigned formats[] = {140, 140, 142, 142, 141, 143, 132, 140};
    for (int i = 0; i < 8; ++i) {
      if (formats[i] == 132 && s.m == 16) continue;
      FillRect(&img, s.w, (i * 11) % (s.w - 8), (i * 5) % (s.hgt - 4), 8, 4,
               0xFF000000u | (uint32_t)(i * 0x1F3D5B));
      clock.now += 33;
      Frame f = Encode(enc, img, i % 6, formats[i]);
      ASSERT_GE(f.result, 0);
      h = Fnv1a(h, f.bytes);
      frames += f.result > 0;
    }
    Frame r = EncodeAbsolute(enc);
    ASSERT_GT(r.result, 0);
    h = Fnv1a(h, r.bytes);
    ZVQDestroy(enc);
  }
  printf("script: %d frames, hash 0x%016llx\n", frames, (unsigned long long)h);
  EXPECT_EQ(h, kScriptHash) << "frames differ from the recorded script";
}

}  // namespace
