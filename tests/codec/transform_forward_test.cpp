// Forward block transform: worked values, an exact 64-bit reference, a
// floating-point DCT, and the plane walk and dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/transform.h"
#include "transform_reference.h"

namespace {

using Kernel = void (*)(const uint8_t*, int8_t*, const uint8_t*, int32_t, int32_t, uint8_t);

// Picks the forward kernel for a block side; any side other than 4, 8 or 16 falls through to the
// 32 kernel, so the callers here only pass 4, 8, 16 or 32.
Kernel ForwardKernel(int n) {
  switch (n) {
    case 4:
      return ZVQForwardDCT4;
    case 8:
      return ZVQForwardDCT8;
    case 16:
      return ZVQForwardDCT16;
    default:
      return ZVQForwardDCT32;
  }
}

// One block through the per-size kernel. State 2 codes at `quality`, state 1
// at level 0.
std::vector<int8_t> Code(int n, const std::vector<uint8_t>& samples, uint8_t state, int quality) {
  // Filled with the 0xEE sentinel so a block the kernel leaves alone (state 0) still shows 0xEE in
  // every byte, which StateSelectsLevelAndGating checks.
  std::vector<int8_t> out(n * n, static_cast<int8_t>(0xEE));
  // A plane size of n*n gives the kernel exactly one whole block, and the address of the single
  // state serves as a one-entry block map.
  ForwardKernel(n)(samples.data(), out.data(), &state, n * n, quality, 0);
  return out;
}

using Pattern = std::function<uint8_t(int i, int j)>;

// Row-major samples: row i, column j lands at i*n + j, so a pattern that depends only on j draws
// vertical stripes.
std::vector<uint8_t> Block(int n, const Pattern& p) {
  std::vector<uint8_t> b(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) b[i * n + j] = p(i, j);
  return b;
}

// Period-4 mask bright, dark, dark, bright (x % 4 of 0 and 3), the shape behind the stripes, anti
// and cells patterns.
bool Bright4(int x) {
  return x % 4 == 0 || x % 4 == 3;
}

// One pattern that must code to the same bytes at every level from level_lo to level_hi; bytes
// lists the nonzero outputs by their stored position, and every other byte is expected to be 0.
struct Golden {
  const char* name;
  int n;
  Pattern pattern;
  int level_lo, level_hi;
  std::vector<std::pair<int, int>> bytes;  // position, value; every other byte 0
};

// The worked values of the format, saturated where they leave the byte
// (131 -> 127, 129 -> 127, 128 -> 127, -131 -> -128).
std::vector<Golden> GoldenCases() {
  // Every sample v; flat 128 is expected to code to all zeros at each side and level.
  auto flat = [](uint8_t v) { return Pattern([v](int, int) { return v; }); };
  // Columns alternate 0 and 255; rows01 is the same pattern transposed, and their golden bytes
  // land at swapped positions (1 and 2, 6 and 9, and so on).
  auto cols01 = Pattern([](int, int j) { return uint8_t(j % 2 ? 255 : 0); });
  auto rows01 = Pattern([](int i, int) { return uint8_t(i % 2 ? 255 : 0); });
  // Vertical period-4 stripes from Bright4 on the column; anti inverts them and hstripes applies
  // the mask to rows.
  auto stripes = Pattern([](int, int j) { return uint8_t(Bright4(j) ? 255 : 0); });
  auto anti = Pattern([](int, int j) { return uint8_t(Bright4(j) ? 0 : 255); });
  auto hstripes = Pattern([](int i, int) { return uint8_t(Bright4(i) ? 255 : 0); });
  // Bright where row and column fall in the same Bright4 class, so the pattern varies along both
  // axes at once.
  auto cells = Pattern([](int i, int j) { return uint8_t(Bright4(i) == Bright4(j) ? 255 : 0); });
  // The cases are split by level where the expected bytes change: black 4x4 gives -65 at levels 0
  // to 2 and -32 at 3 to 5, while black 8x8 stays -64 at all six.
  return {
      {"flat128-4", 4, flat(128), 0, 5, {}},
      {"flat128-8", 8, flat(128), 0, 5, {}},
      {"flat128-16", 16, flat(128), 0, 5, {}},
      {"flat128-32", 32, flat(128), 0, 5, {}},
      {"black-8", 8, flat(0), 0, 5, {{0, -64}}},
      {"white-8", 8, flat(255), 0, 5, {{0, 64}}},
      {"black-4-low", 4, flat(0), 0, 2, {{0, -65}}},
      {"black-4-high", 4, flat(0), 3, 5, {{0, -32}}},
      {"white-4-low", 4, flat(255), 0, 2, {{0, 64}}},
      {"white-4-high", 4, flat(255), 3, 5, {{0, 32}}},
      {"black-16", 16, flat(0), 0, 5, {{0, -128}}},
      {"white-16", 16, flat(255), 0, 5, {{0, 127}}},
      {"black-32", 32, flat(0), 0, 5, {{0, -66}}},
      {"white-32", 32, flat(255), 0, 5, {{0, 65}}},
      {"columns-8", 8, cols01, 0, 0, {{1, -23}, {6, -27}, {15, -41}, {28, -117}}},
      {"rows-8", 8, rows01, 0, 0, {{2, -23}, {9, -27}, {20, -41}, {35, -117}}},
      {"stripes-16-a", 16, stripes, 0, 2, {{44, 127}}},
      {"stripes-16-b", 16, stripes, 3, 4, {{44, 63}}},
      {"stripes-16-c", 16, stripes, 5, 5, {{44, 31}}},
      {"anti-16-a", 16, anti, 0, 2, {{44, -127}}},
      {"anti-16-b", 16, anti, 3, 4, {{44, -63}}},
      {"anti-16-c", 16, anti, 5, 5, {{44, -31}}},
      {"hstripes-16", 16, hstripes, 0, 2, {{36, 127}}},
      {"stripes-32-a", 32, stripes, 0, 3, {{152, 127}}},
      {"stripes-32-b", 32, stripes, 4, 4, {{152, 65}}},
      {"stripes-32-c", 32, stripes, 5, 5, {{152, 32}}},
      {"anti-32-a", 32, anti, 0, 3, {{152, -128}}},
      {"anti-32-b", 32, anti, 4, 4, {{152, -65}}},
      {"anti-32-c", 32, anti, 5, 5, {{152, -32}}},
      {"hstripes-32", 32, hstripes, 4, 4, {{136, 65}}},
      {"cells-32-a", 32, cells, 0, 0, {{543, 127}}},
      {"cells-32-b", 32, cells, 1, 3, {{543, 65}}},
      {"cells-32-c", 32, cells, 4, 5, {{543, 32}}},
      {"cells-16-a", 16, cells, 0, 0, {{143, 127}}},
      {"cells-16-b", 16, cells, 1, 2, {{143, 63}}},
      {"cells-16-c", 16, cells, 3, 4, {{143, 31}}},
      {"cells-16-d", 16, cells, 5, 5, {{143, 15}}},
  };
}

// Every golden block is coded with state 3, which codes at the given quality, and the whole output
// is compared byte for byte.
TEST(TransformForward, GoldenBlocks) {
  for (const Golden& g : GoldenCases()) {
    const std::vector<uint8_t> samples = Block(g.n, g.pattern);
    for (int level = g.level_lo; level <= g.level_hi; ++level) {
      std::vector<int8_t> want(g.n * g.n, 0);
      for (const auto& [pos, value] : g.bytes) want[pos] = static_cast<int8_t>(value);
      EXPECT_EQ(Code(g.n, samples, 3, level), want) << g.name << " level " << level;
    }
  }
}

// Coefficients that leave the signed byte: the sums reach 128 to 131 and the
// store saturates instead of wrapping to the opposite sign.
TEST(TransformForward, OutOfRangeCoefficientsSaturate) {
  // u is the vertical and v the horizontal frequency, unsaturated is the reference value before
  // the store, and stored is the byte the kernel must write.
  struct Case {
    const char* name;
    int n, level, u, v;
    Pattern pattern;
    int64_t unsaturated;
    int8_t stored;
  };
  // The two step cases mark the edge: with bright columns at 247 the sum quantises to 127 and
  // fits, while 248 reaches 128 and is clamped.
  const Case cases[] = {
      {"4x4 255,0,0,255", 4, 0, 0, 2, [](int, int j) { return uint8_t(j == 0 || j == 3 ? 255 : 0); }, 129,
       127},
      {"8x8 255,0,0,255,...", 8, 0, 0, 4, [](int, int j) { return uint8_t(Bright4(j) ? 255 : 0); }, 128, 127},
      {"8x8 at level 1", 8, 1, 0, 4, [](int, int j) { return uint8_t(Bright4(j) ? 255 : 0); }, 128, 127},
      {"32x32 stripes", 32, 0, 0, 16, [](int, int j) { return uint8_t(Bright4(j) ? 255 : 0); }, 131, 127},
      {"32x32 anti-stripes", 32, 3, 0, 16, [](int, int j) { return uint8_t(Bright4(j) ? 0 : 255); }, -131,
       -128},
      {"32x32 step 248", 32, 0, 0, 16, [](int, int j) { return uint8_t(Bright4(j) ? 248 : 0); }, 128, 127},
      {"32x32 step 248 high", 32, 0, 0, 16, [](int, int j) { return uint8_t(Bright4(j) ? 255 : 7); }, 128,
       127},
      {"32x32 step 247", 32, 0, 0, 16, [](int, int j) { return uint8_t(Bright4(j) ? 247 : 0); }, 127, 127},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> samples = Block(c.n, c.pattern);
    // Natural row-major index of (u, v); the kernel writes in zigzag order, so its byte is looked
    // up through Zigzag(n)[k].
    const int k = c.u * c.n + c.v;
    const std::vector<int64_t> sums = xform_ref::ForwardSums(c.n, samples.data());
    // The 64-bit reference shows the value really leaves the byte before the kernel's store is
    // checked.
    EXPECT_EQ(xform_ref::QuantiseSum(c.n, c.level, c.u, c.v, sums[k]), c.unsaturated) << c.name;
    const std::vector<int8_t> got = Code(c.n, samples, 3, c.level);
    EXPECT_EQ(got[xform_ref::Zigzag(c.n)[k]], c.stored) << c.name;
  }
}

// The fast kernels against the formula summed directly, byte for byte.
TEST(TransformForward, MatchesDirectSumsAtEveryLevel) {
  for (int n : {4, 8, 16, 32}) {
    const int each = n == 32 ? 3 : 12;
    // Each side gets its own reproducible set of blocks from the seed 1000 + n.
    for (const std::vector<uint8_t>& samples : xform_ref::SampleBlocks(n, each, 1000u + n)) {
      const std::vector<int64_t> sums = xform_ref::ForwardSums(n, samples.data());
      for (int level = 0; level <= 5; ++level) {
        // State 2 codes at the level given as quality, so each of levels 0 to 5 is checked against
        // the direct sums.
        ASSERT_EQ(Code(n, samples, 2, level), xform_ref::QuantiseBlock(n, sums, level))
            << "N=" << n << " level " << level;
      }
      // A light block (state 1) asked for quality 5 must still match level 0.
      ASSERT_EQ(Code(n, samples, 1, 5), xform_ref::QuantiseBlock(n, sums, 0)) << "N=" << n << " light";
    }
  }
}

// Against an orthonormal floating-point DCT-II: the integer basis is 258 /
// 256 times the orthonormal one up to rounding, which bounds the difference of
// the quantised values by 1 (N = 4, 8) or 3 (N = 16, 32). Catches transposed,
// mirrored, mis-signed, mis-scaled or mis-ordered coefficients.
TEST(TransformForward, AgreesWithFloatingPointDct) {
  for (int n : {4, 8, 16, 32}) {
    // Bound of 1 for sides 4 and 8 and 3 for 16 and 32, from the rounding of the integer basis.
    const int bound = n <= 8 ? 1 : 3;
    const std::vector<int> z = xform_ref::Zigzag(n);
    const int each = n == 32 ? 2 : 8;
    for (const std::vector<uint8_t>& samples : xform_ref::SampleBlocks(n, each, 2000u + n)) {
      const std::vector<double> dct = xform_ref::FloatDct(n, samples.data());
      for (int level = 0; level <= 5; ++level) {
        const std::vector<int8_t> got = Code(n, samples, 2, level);
        for (int k = 0; k < n * n; ++k) {
          const int shift = xform_ref::Shift(n, level, k / n, k % n);
          // 66564 is 258 squared and 2^16 is 256 squared, so the float DCT is first scaled by
          // (258/256)^2 for the two passes, then divided by 2^shift for this level and frequency,
          // and truncated toward zero.
          const double q = std::trunc(dct[k] * 66564.0 / std::ldexp(1.0, 16 + shift));
          // Clamped to the signed byte the same way the kernel saturates, so out-of-range values
          // compare like for like.
          const int want = q < -128 ? -128 : q > 127 ? 127 : static_cast<int>(q);
          // The kernel's byte for natural index k sits at zigzag position z[k].
          ASSERT_LE(std::abs(got[z[k]] - want), bound)
              << "N=" << n << " level " << level << " (u, v) = (" << k / n << ", " << k % n << ")";
        }
      }
    }
  }
}

TEST(TransformForward, StateSelectsLevelAndGating) {
  const std::vector<uint8_t> samples = xform_ref::SampleBlocks(8, 1, 7)[0];
  // Reference outputs at level 0 and level 4 for the same block.
  const std::vector<int8_t> level0 = xform_ref::Forward(8, samples.data(), 0);
  const std::vector<int8_t> level4 = xform_ref::Forward(8, samples.data(), 4);
  // State 1 ignores the requested quality 4 and codes at level 0.
  EXPECT_EQ(Code(8, samples, 1, 4), level0);
  // Every nonzero state other than 1, including 128 and 255, codes at the requested quality.
  for (uint8_t state : {2, 3, 4, 128, 255}) EXPECT_EQ(Code(8, samples, state, 4), level4) << int(state);
  // State 0 writes nothing, so all 64 sentinel bytes stay.
  EXPECT_EQ(Code(8, samples, 0, 4), std::vector<int8_t>(64, static_cast<int8_t>(0xEE)));
  // Side 4 has no row of its own for level 5.
  const std::vector<uint8_t> s4 = xform_ref::SampleBlocks(4, 1, 8)[0];
  // Quality 5 on side 4 must give the same bytes as quality 4.
  EXPECT_EQ(Code(4, s4, 2, 5), Code(4, s4, 2, 4));
}

// A plane of several blocks, with a sentinel everywhere else.
struct PlaneCase {
  // Block side.
  int n;
  // Plane size in bytes as passed to the kernel; the cases use zero, negative and non-multiples of
  // the block area.
  int32_t plane_size;
  // One state per block slot, including slots that lie past the plane's end.
  std::vector<uint8_t> states;
};

TEST(TransformForward, PlaneWalkCodesWholeMarkedBlocksOnly) {
  // 64 * 2 + 32 has two whole 8x8 blocks and a 32-byte remainder; -64 and 0 must code nothing at
  // all.
  const PlaneCase cases[] = {
      {8, 0, {3}},
      {8, 64, {3}},
      {8, 64 * 4, {0, 3, 1, 0}},
      {8, 64 * 2 + 32, {3, 3, 3}},  // the partial third tile is neither read nor written
      {4, 16 * 5, {2, 0, 255, 1, 0}},
      {16, 256 * 3, {0, 0, 2}},
      {32, 1024 * 2, {1, 3}},
      {8, -64, {3}},
  };
  for (const PlaneCase& c : cases) {
    const int t = c.n * c.n;
    // A negative size is treated as 0 for buffer sizing only; the kernel still receives the raw
    // value.
    const size_t bytes = c.plane_size > 0 ? c.plane_size : 0;
    // One extra block of room past the plane so that any write past the plane lands on sentinel
    // bytes and shows.
    std::vector<uint8_t> samples(bytes + t);
    std::mt19937 rng(c.plane_size + c.n);
    for (uint8_t& s : samples) s = static_cast<uint8_t>(rng());
    std::vector<int8_t> out(bytes + t, static_cast<int8_t>(0xEE));
    // time_map exactly as long as the whole blocks need: ASan catches a read past it.
    std::vector<uint8_t> map(c.states.begin(), c.states.begin() + (c.plane_size > 0 ? c.plane_size / t : 0));
    // With no whole block the map is empty, so the states array is passed to give the kernel a
    // valid pointer it should not read.
    ForwardKernel(c.n)(samples.data(), out.data(), map.empty() ? c.states.data() : map.data(), c.plane_size,
                       3, 0);
    // Walks every block-sized slot of out, including the extra room; the last slot may be shorter
    // than t.
    for (size_t b = 0; b * t < out.size(); ++b) {
      // Whole when the block ends inside the plane: for size 160 and t = 64, blocks 0 and 1 end at
      // 64 and 128, block 2 would end at 192 and is not whole.
      const bool whole = static_cast<int64_t>(b + 1) * t <= c.plane_size;
      const bool coded = whole && c.states[b] != 0;
      std::vector<int8_t> want(t, static_cast<int8_t>(0xEE));
      // State 1 codes at level 0 and any other nonzero state at the passed quality 3; uncoded
      // slots expect the sentinel.
      if (coded) want = xform_ref::Forward(c.n, samples.data() + b * t, c.states[b] == 1 ? 0 : 3);
      // Trims the comparison to the bytes left in out for the last slot.
      const size_t len = std::min<size_t>(t, out.size() - b * t);
      EXPECT_EQ(std::vector<int8_t>(out.begin() + b * t, out.begin() + b * t + len),
                std::vector<int8_t>(want.begin(), want.begin() + len))
          << "N=" << c.n << " size " << c.plane_size << " block " << b;
    }
  }
}

// Where each dispatcher puts each plane, its result, and what it refuses.
TEST(TransformForward, DispatchLayoutAndResult) {
  // S is the plane size handed to the dispatcher, result its expected return, and blocks lists
  // every block expected to be coded.
  struct Case {
    bool is420;
    int32_t matrix, S;
    int32_t result;
    std::vector<std::pair<int32_t, int>> blocks;  // offset, side
  };
  // For 4:2:0 at matrix 8 and S = 128, Y holds two 8x8 blocks and each chroma plane of S/4 = 32
  // bytes holds two 4x4 blocks at 128, 144 and 160, 176; the result 192 is S + S/2. The cases with
  // result 0 and no blocks must leave out untouched.
  const Case cases[] = {
      {true, 8, 128, 192, {{0, 8}, {64, 8}, {128, 4}, {144, 4}, {160, 4}, {176, 4}}},
      {false, 8, 128, 384, {{0, 8}, {64, 8}, {128, 8}, {192, 8}, {256, 8}, {320, 8}}},
      {false, 4, 32, 96, {{0, 4}, {16, 4}, {32, 4}, {48, 4}, {64, 4}, {80, 4}}},
      {true, 16, 512, 768, {{0, 16}, {256, 16}, {512, 8}, {576, 8}, {640, 8}, {704, 8}}},
      {true, 32, 2048, 3072, {{0, 32}, {1024, 32}, {2048, 16}, {2304, 16}, {2560, 16}, {2816, 16}}},
      {false, 16, 256, 768, {{0, 16}, {256, 16}, {512, 16}}},
      {false, 32, 1024, 3072, {{0, 32}, {1024, 32}, {2048, 32}}},
      {true, 4, 32, 0, {}},
      {true, 0, 128, 0, {}},
      {false, 0, 128, 0, {}},
      {false, 12, 144, 0, {}},
      {true, 64, 4096, 0, {}},
      {false, -8, 64, 0, {}},
      {false, 8, 0, 0, {}},
      {true, 8, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // Room for three full planes plus 64 bytes, so writes past the expected end land on sentinel
    // bytes.
    const size_t total = 3 * static_cast<size_t>(c.S) + 64;
    std::vector<uint8_t> planes(total);
    std::mt19937 rng(c.S * 7 + c.matrix);
    for (uint8_t& s : planes) s = static_cast<uint8_t>(rng());
    // Block 0 has state 3 and block 1 state 2, both coding at the passed quality 5, which is why
    // every expected block uses level 5.
    const uint8_t map[2] = {3, 2};
    // The single-core and multi-core paths must give identical layout and result.
    for (uint8_t multi_core : {0, 1}) {
      std::vector<int8_t> out(total, static_cast<int8_t>(0xEE));
      const int32_t r =
          c.is420 ? ZVQForwardTransform420(c.matrix, planes.data(), out.data(), map, c.S, 5, multi_core)
                  : ZVQForwardTransform444(c.matrix, planes.data(), out.data(), map, c.S, 5, multi_core);
      EXPECT_EQ(r, c.result) << c.matrix << " " << c.S;
      std::vector<int8_t> want(total, static_cast<int8_t>(0xEE));
      for (size_t k = 0; k < c.blocks.size(); ++k) {
        const auto [offset, n] = c.blocks[k];
        // Chroma blocks reuse map entries 0 and 1 of their own plane, so they are also coded at
        // level 5.
        const std::vector<int8_t> block = xform_ref::Forward(n, planes.data() + offset, 5);
        std::copy(block.begin(), block.end(), want.begin() + offset);
      }
      EXPECT_EQ(out, want) << (c.is420 ? "420" : "444") << " matrix " << c.matrix << " S " << c.S;
    }
  }
}

}  // namespace
