// Inverse block transform: worked values, an exact 64-bit reference with the
// codec's wrapping rule for bytes no encoder writes, the extreme coefficient
// blocks under the sanitizers, and the plane walk and dispatch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/transform.h"
#include "transform_reference.h"

namespace {

using Kernel = void (*)(const int8_t*, uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t);

// Picks the inverse kernel for a block side; any side other than 4, 8 or 16 falls through to the
// 32 kernel.
Kernel InverseKernel(int n) {
  switch (n) {
    case 4:
      return ZVQInverseDCT4;
    case 8:
      return ZVQInverseDCT8;
    case 16:
      return ZVQInverseDCT16;
    default:
      return ZVQInverseDCT32;
  }
}

// Decodes one block: a plane size of n*n gives one whole block, the single state acts as a
// one-entry map, and a skipped block keeps its 0xEE sentinel.
std::vector<uint8_t> Decode(int n, const std::vector<int8_t>& coefficients, uint8_t state, int quality) {
  std::vector<uint8_t> out(n * n, 0xEE);
  InverseKernel(n)(coefficients.data(), out.data(), &state, n * n, quality, 0);
  return out;
}

// A coefficient block with a single nonzero byte at the given stored position and zeros elsewhere.
std::vector<int8_t> OneByte(int n, int position, int value) {
  std::vector<int8_t> c(n * n, 0);
  c[position] = static_cast<int8_t>(value);
  return c;
}

// Expected samples where every row is the same and row repeats along it with period row.size(), so
// {128} means a flat mid-grey block.
std::vector<uint8_t> Rows(int n, const std::vector<int>& row) {
  std::vector<uint8_t> out(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i * n + j] = static_cast<uint8_t>(row[j % row.size()]);
  return out;
}

struct Golden {
  const char* name;
  int n, level_lo, level_hi, position, value;
  std::vector<int> row;  // every row of the block, repeated along it
};

// Levels are grouped where the output stays the same: a DC of 1 gives 130 but -1 gives 125 at side
// 8 and 126 at side 4, so the rounding is not symmetric about 128.
TEST(TransformInverse, GoldenBlocks) {
  // At side 32 the DC saturates: -65 and -66 already give 0, and 64 and 65 give 254 and 255.
  const Golden cases[] = {
      {"zero-4", 4, 0, 5, 0, 0, {128}},
      {"zero-8", 8, 0, 5, 0, 0, {128}},
      {"zero-16", 16, 0, 5, 0, 0, {128}},
      {"zero-32", 32, 0, 5, 0, 0, {128}},
      {"dc8 1", 8, 0, 0, 0, 1, {130}},
      {"dc8 -1", 8, 0, 0, 0, -1, {125}},
      {"dc8 16", 8, 0, 0, 0, 16, {160}},
      {"dc8 127", 8, 0, 0, 0, 127, {255}},
      {"dc8 -128", 8, 0, 0, 0, -128, {0}},
      {"dc4 1", 4, 0, 0, 0, 1, {130}},
      {"dc4 -1", 4, 0, 0, 0, -1, {126}},
      {"dc4 16", 4, 0, 0, 0, 16, {160}},
      {"dc16 -128", 16, 0, 5, 0, -128, {0}},
      {"dc16 127", 16, 0, 5, 0, 127, {255}},
      {"dc16 -5", 16, 0, 5, 0, -5, {123}},
      {"dc16 40", 16, 0, 5, 0, 40, {168}},
      {"dc32 -128", 32, 0, 5, 0, -128, {0}},
      {"dc32 -65", 32, 0, 5, 0, -65, {0}},
      {"dc32 -66", 32, 0, 5, 0, -66, {0}},
      {"dc32 -64", 32, 0, 5, 0, -64, {1}},
      {"dc32 -1", 32, 0, 5, 0, -1, {126}},
      {"dc32 1", 32, 0, 5, 0, 1, {129}},
      {"dc32 63", 32, 0, 5, 0, 63, {252}},
      {"dc32 64", 32, 0, 5, 0, 64, {254}},
      {"dc32 65", 32, 0, 5, 0, 65, {255}},
      {"dc32 127", 32, 0, 5, 0, 127, {255}},
      {"pos1-8", 8, 0, 0, 1, 10, {141, 139, 135, 130, 125, 120, 116, 114}},
      {"pos1-4", 4, 0, 0, 1, 10, {141, 133, 122, 114}},
      {"pos1-16",
       16,
       0,
       0,
       1,
       10,
       {142, 141, 140, 138, 136, 134, 132, 129, 126, 123, 121, 119, 117, 115, 114, 113}},
      {"pos1-32", 32, 0, 0, 1, 10, {142, 141, 141, 141, 140, 140, 139, 138, 137, 136, 135,
                                    133, 132, 131, 129, 128, 127, 126, 124, 123, 122, 120,
                                    119, 118, 117, 116, 115, 115, 114, 114, 114, 113}},
      {"stripe16", 16, 0, 2, 44, 0x7F, {255, 1, 1, 255}},
      {"stripe32 wrapped", 32, 0, 3, 152, -125, {4, 251, 251, 4}},
      {"stripe32 high", 32, 4, 5, 152, -125, {0, 255, 255, 0}},
  };
  // State 2 decodes at the level given as quality, checked at each level in the case's range.
  for (const Golden& g : cases)
    for (int level = g.level_lo; level <= g.level_hi; ++level)
      EXPECT_EQ(Decode(g.n, OneByte(g.n, g.position, g.value), 2, level), Rows(g.n, g.row))
          << g.name << " level " << level;
}

// A block coded at level 0 whose coefficient would be 128: stored wrapped it
// read back as -128 and drew the opposite stripes; saturated it draws the
// original ones, a step short of full contrast.
TEST(TransformInverse, SaturatedCoefficientKeepsThePattern) {
  // Vertical stripes 255, 0, 0, 255 repeated across each row.
  const std::vector<uint8_t> samples = Rows(8, {255, 0, 0, 255});
  std::vector<int8_t> coefficients(64);
  uint8_t state = 1;  // light: level 0 at any quality
  // The forward transform is asked for quality 2, but state 1 makes it code at level 0.
  ZVQForwardDCT8(samples.data(), coefficients.data(), &state, 64, 2, 0);
  // Decoding with state 1 also reads level 0 whatever the quality, so both sides use the same
  // level.
  const std::vector<uint8_t> back = Decode(8, coefficients, 1, 2);
  // The saturated coefficient still brings every sample back within 3 of the source.
  for (int k = 0; k < 64; ++k) EXPECT_LE(std::abs(back[k] - samples[k]), 3) << k;
}

TEST(TransformInverse, StateSelectsLevelAndGating) {
  std::mt19937 rng(11);
  std::vector<int8_t> c(64);
  // Coefficients in -10 to 10, small enough that no level overflows the sums.
  for (int8_t& x : c) x = static_cast<int8_t>(static_cast<int>(rng() % 21) - 10);
  // State 1 decodes at level 0 although quality 4 is asked for.
  EXPECT_EQ(Decode(8, c, 1, 4), xform_ref::Inverse(8, c.data(), 0));
  for (uint8_t state : {2, 3, 4, 128, 255})
    EXPECT_EQ(Decode(8, c, state, 4), xform_ref::Inverse(8, c.data(), 4));
  // State 0 writes nothing, so all 64 sentinel bytes stay.
  EXPECT_EQ(Decode(8, c, 0, 4), std::vector<uint8_t>(64, 0xEE));
  // Side 4: every level from 4 up, and any negative one, reads the last row.
  std::vector<int8_t> c4(c.begin(), c.begin() + 16);
  const std::vector<uint8_t> at4 = Decode(4, c4, 3, 4);
  // Quality 5, 6, 255 and -1 must each decode like level 4, for both state 2 and state 3.
  for (int quality : {5, 6, 255, -1}) {
    EXPECT_EQ(Decode(4, c4, 2, quality), at4) << quality;
    EXPECT_EQ(Decode(4, c4, 3, quality), at4) << quality;
  }
}

// Random coefficient bytes, small and full-range, and the blocks the forward
// kernel writes, against the formula summed directly.
TEST(TransformInverse, MatchesDirectSumsAtEveryLevel) {
  std::mt19937 rng(12);
  for (int n : {4, 8, 16, 32}) {
    std::vector<std::vector<int8_t>> blocks;
    const int each = n == 32 ? 2 : 6;
    for (int k = 0; k < each; ++k) {
      std::vector<int8_t> small(n * n), full(n * n);
      // Small blocks hold bytes in -4 to 4; full ones take any byte, including values no encoder
      // writes.
      for (int8_t& x : small) x = static_cast<int8_t>(static_cast<int>(rng() % 9) - 4);
      for (int8_t& x : full) x = static_cast<int8_t>(rng());
      blocks.push_back(small);
      blocks.push_back(full);
    }
    for (const std::vector<uint8_t>& s : xform_ref::SampleBlocks(n, n == 32 ? 1 : 2, 3000u + n))
      blocks.push_back(xform_ref::Forward(n, s.data(), 2));
    for (const std::vector<int8_t>& c : blocks)
      for (int level = 0; level <= 5; ++level)
        ASSERT_EQ(Decode(n, c, 3, level), xform_ref::Inverse(n, c.data(), level))
            << "N=" << n << " level " << level;
  }
}

// All-0x7F and all-0x80 blocks drive the sums past 32 bits at the higher
// levels; they must decode to the wrapped values without undefined behaviour.
TEST(TransformInverse, ExtremeBlocksAreDefined) {
  for (int n : {4, 8, 16, 32})
    for (int value : {127, -128})
      for (int level = 0; level <= 5; ++level) {
        // Every coefficient is the same extreme byte.
        const std::vector<int8_t> c(n * n, static_cast<int8_t>(value));
        EXPECT_EQ(Decode(n, c, 2, level), xform_ref::Inverse(n, c.data(), level))
            << "N=" << n << " value " << value << " level " << level;
      }
}

TEST(TransformInverse, ForwardThenInverseKeepsFlatBlocks) {
  for (int n : {4, 8, 16, 32})
    for (int v : {0, 1, 50, 100, 127, 128, 129, 200, 254, 255})
      for (int level = 0; level <= 5; ++level) {
        const std::vector<uint8_t> samples(n * n, static_cast<uint8_t>(v));
        // The reference forward transform feeds the kernel's inverse at the same level, and each
        // flat block, including 127, 128 and 129 around mid-grey, must come back within 3.
        const std::vector<uint8_t> back = Decode(n, xform_ref::Forward(n, samples.data(), level), 2, level);
        for (uint8_t b : back)
          ASSERT_LE(std::abs(b - v), 3) << "N=" << n << " value " << v << " level " << level;
      }
}

// Each dispatcher's plane layout, return value and refusals, with both map states in play.
TEST(TransformInverse, DispatchLayoutAndResult) {
  struct Case {
    bool is420;
    int32_t matrix, S;
    int32_t result;
    std::vector<std::pair<int32_t, int>> blocks;  // offset, side; blocks 0 and 1 of each plane
  };
  // For 4:4:4 at matrix 16 and S = 512 each plane holds two 16x16 blocks (512 / 256), so the
  // blocks sit at 0, 256, 512, 768, 1024 and 1280 and the result is 3 * S = 1536.
  const Case cases[] = {
      {true, 8, 128, 192, {{0, 8}, {64, 8}, {128, 4}, {144, 4}, {160, 4}, {176, 4}}},
      {false, 8, 128, 384, {{0, 8}, {64, 8}, {128, 8}, {192, 8}, {256, 8}, {320, 8}}},
      {false, 4, 32, 96, {{0, 4}, {16, 4}, {32, 4}, {48, 4}, {64, 4}, {80, 4}}},
      {true, 16, 512, 768, {{0, 16}, {256, 16}, {512, 8}, {576, 8}, {640, 8}, {704, 8}}},
      {true, 32, 2048, 3072, {{0, 32}, {1024, 32}, {2048, 16}, {2304, 16}, {2560, 16}, {2816, 16}}},
      {false, 16, 512, 1536, {{0, 16}, {256, 16}, {512, 16}, {768, 16}, {1024, 16}, {1280, 16}}},
      {false, 32, 2048, 6144, {{0, 32}, {1024, 32}, {2048, 32}, {3072, 32}, {4096, 32}, {5120, 32}}},
      {true, 4, 32, 0, {}},
      {true, 0, 128, 0, {}},
      {false, 12, 144, 0, {}},
      {true, 64, 4096, 0, {}},
      {false, -8, 64, 0, {}},
      {false, 8, 0, 0, {}},
      {true, 8, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const size_t total = 3 * static_cast<size_t>(c.S) + 64;
    std::vector<int8_t> coefficients(total);
    std::mt19937 rng(c.S * 5 + c.matrix);
    // Coefficients in -15 to 15.
    for (int8_t& x : coefficients) x = static_cast<int8_t>(static_cast<int>(rng() % 31) - 15);
    // Block 0 is light (state 1, level 0) and block 1 heavy (state 3, quality 4) in every plane.
    const uint8_t map[2] = {1, 3};
    for (uint8_t multi_core : {0, 1}) {
      std::vector<uint8_t> out(total, 0xEE);
      const int32_t r =
          c.is420
              ? ZVQInverseTransform420(c.matrix, coefficients.data(), out.data(), map, c.S, 4, multi_core)
              : ZVQInverseTransform444(c.matrix, coefficients.data(), out.data(), map, c.S, 4, multi_core);
      EXPECT_EQ(r, c.result) << c.matrix << " " << c.S;
      std::vector<uint8_t> want(total, 0xEE);
      // In 4:2:0 the chroma blocks use map entries 0 and 1 of their own plane, so the light and
      // heavy levels alternate the same way there.
      for (size_t k = 0; k < c.blocks.size(); ++k) {
        const auto [offset, n] = c.blocks[k];
        const int level = k % 2 == 0 ? 0 : 4;  // block 0 light, block 1 heavy
        const std::vector<uint8_t> block = xform_ref::Inverse(n, coefficients.data() + offset, level);
        std::copy(block.begin(), block.end(), want.begin() + offset);
      }
      EXPECT_EQ(out, want) << (c.is420 ? "420" : "444") << " matrix " << c.matrix << " S " << c.S;
    }
  }
}

}  // namespace
