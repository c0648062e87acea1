// Split transforms of block size 32: worked values, pieces against the exact
// reference, placement and gating, and the 4:2:0 inverse that mirrors the
// encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "codec/transform.h"
#include "transform_reference.h"

namespace {

// Fill byte for every output buffer the forward tests hand to the codec, so a byte the walk should
// not write still reads 0xEE afterwards; ExpectedWalk fills the bytes it skips with the same
// value.
constexpr int8_t kSentinel = static_cast<int8_t>(0xEE);

// State 1 gives side 32 (one piece per tile), state 2 gives side 16 (four pieces of 256 bytes),
// and any other state gives side 8. Chroma tiles are 16 by 16, so each side halves: chroma state 3
// cuts a 256-byte tile into sixteen 16-byte pieces of side 4.
int PieceSide(uint8_t state, bool chroma) {
  const int side = state == 1 ? 32 : state == 2 ? 16 : 8;
  return chroma ? side / 2 : side;
}

using TilePattern = std::function<uint8_t(int row, int column)>;

// Row-major bytes of a side by side tile, with p called once per cell.
std::vector<uint8_t> Tile(int side, const TilePattern& p) {
  std::vector<uint8_t> t(side * side);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) t[r * side + c] = p(r, c);
  return t;
}

// One block of three equal planes (S = 1024), every plane holding `tile`.
std::vector<int8_t> Split444(const std::vector<uint8_t>& tile, uint8_t state, int quality) {
  // With S = 1024 each plane holds exactly one block. Plane p starts at p * 1024, the call must
  // report 3 * S bytes, and planes 1 and 2 must repeat plane 0 because all three inputs are equal.
  std::vector<uint8_t> tiles;
  for (int p = 0; p < 3; ++p) tiles.insert(tiles.end(), tile.begin(), tile.end());
  std::vector<int8_t> out(3 * 1024, kSentinel);
  EXPECT_EQ(ZVQForwardSplitTransform444(tiles.data(), out.data(), &state, 1024, quality, 0), 3072);
  for (int p = 1; p < 3; ++p)
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, out.begin() + p * 1024)) << "plane " << p;
  return std::vector<int8_t>(out.begin(), out.begin() + 1024);
}

// One 4:2:0 block (S = 1024): Y tile of 1024 bytes, both chroma tiles `chroma`.
std::vector<int8_t> Split420Chroma(const std::vector<uint8_t>& chroma, uint8_t state, int quality) {
  // The Y tile is flat 128, which is zero after the bias, so all 1024 Y coefficients must come out
  // 0 whatever the state or quality. Cb sits at S = 1024 and Cr at S + S / 4 = 1280, the result is
  // S + S / 2, and Cr must match Cb.
  std::vector<uint8_t> tiles(1024, 128);
  tiles.insert(tiles.end(), chroma.begin(), chroma.end());
  tiles.insert(tiles.end(), chroma.begin(), chroma.end());
  std::vector<int8_t> out(1536, kSentinel);
  EXPECT_EQ(ZVQForwardSplitTransform420(tiles.data(), out.data(), &state, 1024, quality, 0), 1536);
  EXPECT_EQ(std::vector<int8_t>(out.begin(), out.begin() + 1024), std::vector<int8_t>(1024, 0));
  EXPECT_TRUE(std::equal(out.begin() + 1024, out.begin() + 1280, out.begin() + 1280));
  return std::vector<int8_t>(out.begin() + 1024, out.begin() + 1280);
}

// Bytes of a coded tile: value at the given (piece, u, v), 0 everywhere else.
struct Coefficient {
  // u and v index the piece's coefficient grid; Expected maps (u, v) to a stored byte through the
  // zig-zag of the piece side.
  int u, v, value;
};

// Every piece of side * side bytes gets the same listed coefficients. For example, tile_bytes 1024
// with side 8 gives 16 pieces, and piece p starts at p * 64.
std::vector<int8_t> Expected(int tile_bytes, int side, const std::vector<Coefficient>& per_piece) {
  std::vector<int8_t> want(tile_bytes, 0);
  const std::vector<int> z = xform_ref::Zigzag(side);
  for (int p = 0; p < tile_bytes / (side * side); ++p)
    for (const Coefficient& c : per_piece)
      want[p * side * side + z[c.u * side + c.v]] = static_cast<int8_t>(c.value);
  return want;
}

// A flat tile leaves only DC in each piece. For full 255 in state 1, the sum is 46 * 46 * 127 *
// 1024 = 275181568, and with shift 6 it is divided by 2^22, giving 65. Value 0 gives -66, which is
// why the two DCs are not symmetric.
TEST(TransformSplit, FlatTilesPerState) {
  struct Case {
    bool chroma;
    uint8_t value, state;
    // Quality q_lo to q_hi share one dc. Chroma state 3 (side 4) splits at quality 3 because its
    // (0, 0) shift moves from 3 to 4 there, so -65 becomes -32 after truncation.
    int q_lo, q_hi, dc;
  };
  const Case cases[] = {
      {false, 128, 1, 0, 5, 0},  {false, 128, 2, 0, 5, 0},   {false, 128, 3, 0, 5, 0},
      {false, 255, 1, 0, 5, 65}, {false, 255, 2, 0, 5, 127}, {false, 255, 3, 0, 5, 64},
      {false, 0, 1, 0, 5, -66},  {false, 0, 2, 0, 5, -128},  {false, 0, 3, 0, 5, -64},
      {true, 128, 1, 0, 5, 0},   {true, 128, 3, 0, 5, 0},    {true, 0, 1, 0, 5, -128},
      {true, 0, 2, 0, 5, -64},   {true, 0, 3, 0, 2, -65},    {true, 0, 3, 3, 5, -32},
      {true, 255, 1, 0, 5, 127}, {true, 255, 2, 0, 5, 64},   {true, 255, 3, 0, 2, 64},
      {true, 255, 3, 3, 5, 32},
  };
  for (const Case& c : cases)
    for (int q = c.q_lo; q <= c.q_hi; ++q) {
      const int tile_side = c.chroma ? 16 : 32;
      const std::vector<uint8_t> tile(tile_side * tile_side, c.value);
      const std::vector<int8_t> got =
          c.chroma ? Split420Chroma(tile, c.state, q) : Split444(tile, c.state, q);
      EXPECT_EQ(got, Expected(tile_side * tile_side, PieceSide(c.state, c.chroma), {{0, 0, c.dc}}))
          << (c.chroma ? "chroma " : "full ") << int(c.value) << " state " << int(c.state) << " quality "
          << q;
    }
}

// Left half bright, right half dark. Read as folded row strips, the pieces of
// states 2 and 3 see horizontal stripes; read as quadrants they would be flat.
TEST(TransformSplit, PiecesAreFoldedRowStripsNotQuadrants) {
  // A tile that is bright in columns 0 to 15. As 16-wide piece rows, the contiguous bytes of a
  // 32-wide tile alternate between bright and dark halves, so only the odd (u, 0) coefficients
  // appear.
  const std::vector<uint8_t> full = Tile(32, [](int, int c) { return uint8_t(c < 16 ? 255 : 0); });
  const std::vector<uint8_t> chroma = Tile(16, [](int, int c) { return uint8_t(c < 8 ? 255 : 0); });

  EXPECT_EQ(Split444(full, 2, 0), Expected(1024, 16,
                                           {{1, 0, 11},
                                            {3, 0, 11},
                                            {5, 0, 12},
                                            {7, 0, 15},
                                            {9, 0, 17},
                                            {11, 0, 24},
                                            {13, 0, 39},
                                            {15, 0, 115}}));
  // State 3 pieces are 8 wide, so each piece row is a quarter of a tile row. Rows then run bright,
  // bright, dark, dark with period 4, which still gives only odd u.
  EXPECT_EQ(Split444(full, 3, 0), Expected(1024, 8, {{1, 0, 48}, {3, 0, 99}, {5, 0, -66}, {7, 0, -9}}));
  // In chroma state 1 the piece is the whole 16 by 16 tile, so the vertical edge shows up at (0,
  // odd v). Quality 5 shrinks the higher frequencies through larger shifts.
  EXPECT_EQ(Split420Chroma(chroma, 1, 0), Expected(256, 16,
                                                   {{0, 1, 115},
                                                    {0, 3, -39},
                                                    {0, 5, 24},
                                                    {0, 7, -17},
                                                    {0, 9, 15},
                                                    {0, 11, -12},
                                                    {0, 13, 11},
                                                    {0, 15, -11}}));
  EXPECT_EQ(Split420Chroma(chroma, 1, 5), Expected(256, 16,
                                                   {{0, 1, 115},
                                                    {0, 3, -39},
                                                    {0, 5, 12},
                                                    {0, 7, -8},
                                                    {0, 9, 3},
                                                    {0, 11, -3},
                                                    {0, 13, 1},
                                                    {0, 15, -1}}));
  EXPECT_EQ(Split420Chroma(chroma, 2, 0),
            Expected(256, 8, {{1, 0, 23}, {3, 0, 27}, {5, 0, 41}, {7, 0, 117}}));
  EXPECT_EQ(Split420Chroma(chroma, 2, 5), Expected(256, 8, {{1, 0, 11}, {3, 0, 6}, {5, 0, 5}, {7, 0, 7}}));
  EXPECT_EQ(Split420Chroma(chroma, 3, 0), Expected(256, 4, {{1, 0, 119}, {3, 0, -49}}));
  EXPECT_EQ(Split420Chroma(chroma, 3, 5), Expected(256, 4, {{1, 0, 14}, {3, 0, -3}}));

  // State 1: a horizontal pattern, and coded at the quality, not at level 0.
  const std::vector<int> z = xform_ref::Zigzag(32);
  // State 1 full: one piece covers the whole tile. Only (0, v) with v odd (k < 32 and k odd) may
  // be nonzero.
  const std::vector<int8_t> q0 = Split444(full, 1, 0);
  const std::vector<int8_t> q5 = Split444(full, 1, 5);
  for (int k = 0; k < 1024; ++k)
    if (!(k < 32 && k % 2 == 1)) {
      EXPECT_EQ(q0[z[k]], 0) << "(u, v) = (" << k / 32 << ", " << k % 32 << ")";
    }
  EXPECT_EQ(q0[z[1]], 117);
  EXPECT_EQ(q0[z[3]], -39);
  EXPECT_EQ(q0[z[5]], 24);
  // Positions 45 and 66 are (0, 9) and (0, 11) in the side 32 zig-zag. Quality 5 roughly halves
  // them, which shows state 1 is coded at the quality.
  EXPECT_EQ(q0[45], 13);
  EXPECT_EQ(q0[66], -11);
  EXPECT_EQ(q5[45], 6);
  EXPECT_EQ(q5[66], -5);
}

// Every piece is the per-size block transform of its own bytes at `quality`.
TEST(TransformSplit, PiecesMatchTheDirectSums) {
  // A fixed seed with a slope of k / 7 plus noise gives repeatable, non-flat tiles. The sums of
  // each piece are computed once and then quantised at each quality.
  std::mt19937 rng(21);
  for (uint8_t state : {1, 2, 3})
    for (bool chroma : {false, true}) {
      const int tile_bytes = chroma ? 256 : 1024;
      const int side = PieceSide(state, chroma);
      std::vector<uint8_t> tile(tile_bytes);
      for (int k = 0; k < tile_bytes; ++k) tile[k] = static_cast<uint8_t>((k / 7 + (rng() % 60)) & 255);
      std::vector<std::vector<int64_t>> sums;
      // Piece p is read from byte p * side * side of the tile. The codec output must hold the
      // reference pieces in the same order.
      for (int p = 0; p < tile_bytes; p += side * side)
        sums.push_back(xform_ref::ForwardSums(side, tile.data() + p));
      for (int q = 0; q <= 5; ++q) {
        std::vector<int8_t> want;
        for (const auto& s : sums) {
          const std::vector<int8_t> piece = xform_ref::QuantiseBlock(side, s, q);
          want.insert(want.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(chroma ? Split420Chroma(tile, state, q) : Split444(tile, state, q), want)
            << (chroma ? "chroma" : "full") << " state " << int(state) << " quality " << q;
      }
    }
}

// What a split walk must leave in a buffer of `total` bytes of `fill`: the
// reference transform `piece(side, at)` of every piece of every coded tile of
// the first S / 1024 `states`, at its place in the 4:4:4 or 4:2:0 layout.
template <typename Out, typename PieceFn>
std::vector<Out> ExpectedWalk(const std::vector<uint8_t>& states, bool is420, int32_t S, size_t total,
                              Out fill, PieceFn piece) {
  // Only whole blocks are walked (S / 1024, floored), so the trailing S % 1024 bytes of each plane
  // keep `fill`, as do blocks whose state is 0 or above 3.
  std::vector<Out> want(total, fill);
  const int32_t blocks = S / 1024;
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t s = states[b];
    if (s < 1 || s > 3) continue;
    for (int p = 0; p < 3; ++p) {
      const bool chroma = is420 && p > 0;
      const size_t bytes = chroma ? 256 : 1024;
      // For 4:2:0, Y is at 0, Cb at S and Cr at S + S / 4, with 256-byte chroma blocks. For S =
      // 4608 and b = 3, Cb starts at 4608 + 768 = 5376. For 4:4:4, plane p starts at p * S with
      // 1024-byte blocks.
      const size_t at = is420 ? (p == 0   ? 0
                                 : p == 1 ? S
                                          : S + S / 4) +
                                    b * bytes
                              : static_cast<size_t>(p) * S + b * bytes;
      const int side = PieceSide(s, chroma);
      for (size_t k = 0; k < bytes; k += side * side) {
        // Input and output share the layout, so the reference reads its samples at the same offset
        // it writes.
        const std::vector<Out> got = piece(side, at + k);
        std::copy(got.begin(), got.end(), want.begin() + at + k);
      }
    }
  }
  return want;
}

// Gating, placement, whole tiles only, results.
TEST(TransformSplit, ForwardPlacementAndResults) {
  struct Case {
    bool is420;
    int32_t S, result;
    std::vector<uint8_t> states;
  };
  // The result counts bytes of S, not coded blocks: 3 * S for 4:4:4 and S + S / 2 for 4:2:0 (1023
  // gives 3069 and 1534), even when no state codes anything.
  const Case cases[] = {
      {false, 0, 0, {3}},
      {false, 512, 1536, {3}},
      {false, 1023, 3069, {3}},
      {false, 1024, 3072, {3}},
      {false, 2048 + 512, 7680, {1, 2, 3}},
      {false, 4096, 12288, {0, 4, 255, 2}},
      {true, 0, 0, {3}},
      {true, 512, 768, {3}},
      {true, 1023, 1534, {3}},
      {true, 1024, 1536, {3}},
      {true, 4096, 6144, {3, 3, 3, 3}},
      {true, 4096 + 512, 6912, {2, 0, 128, 1, 3}},
  };
  for (const Case& c : cases) {
    // 64 spare bytes past 3 * S must stay sentinel, which catches writes beyond the planes.
    const size_t total = 3 * static_cast<size_t>(c.S) + 64;
    std::vector<uint8_t> tiles(total);
    std::mt19937 rng(c.S);
    for (uint8_t& s : tiles) s = static_cast<uint8_t>(rng());
    const int32_t blocks = c.S / 1024;
    // The map gets one entry per whole block. When S < 1024 it is empty, and the case's own states
    // are passed so the pointer still refers to real bytes.
    const std::vector<uint8_t> map(c.states.begin(), c.states.begin() + blocks);
    // Both multi_core settings start from a fresh sentinel buffer and must produce the same bytes.
    for (uint8_t multi_core : {0, 1}) {
      std::vector<int8_t> out(total, kSentinel);
      const uint8_t* m = map.empty() ? c.states.data() : map.data();
      const int32_t r = c.is420
                            ? ZVQForwardSplitTransform420(tiles.data(), out.data(), m, c.S, 3, multi_core)
                            : ZVQForwardSplitTransform444(tiles.data(), out.data(), m, c.S, 3, multi_core);
      EXPECT_EQ(r, c.result);
      const std::vector<int8_t> want = ExpectedWalk<int8_t>(
          c.states, c.is420, c.S, total, kSentinel,
          [&](int side, size_t at) { return xform_ref::Forward(side, tiles.data() + at, 3); });
      EXPECT_EQ(out, want) << (c.is420 ? "420" : "444") << " S " << c.S << " multi_core " << int(multi_core);
    }
  }
}

// ---- inverse ----

std::vector<uint8_t> Unsplit444(const std::vector<int8_t>& tile, uint8_t state, int quality) {
  // Mirrors Split444 for the inverse: three equal planes in, plane 0 out, and the 3072 result
  // checked.
  std::vector<int8_t> coefficients;
  for (int p = 0; p < 3; ++p) coefficients.insert(coefficients.end(), tile.begin(), tile.end());
  std::vector<uint8_t> out(3 * 1024, 0xEE);
  EXPECT_EQ(ZVQInverseSplitTransform444(coefficients.data(), out.data(), &state, 1024, quality, 0), 3072);
  for (int p = 1; p < 3; ++p)
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, out.begin() + p * 1024));
  return std::vector<uint8_t>(out.begin(), out.begin() + 1024);
}

// All-zero coefficients give 2^23 / 2^16 = 128 at every sample and every quality.
TEST(TransformSplit, InverseWorkedValues) {
  for (uint8_t state : {1, 2, 3})
    for (int q = 0; q <= 5; ++q)
      EXPECT_EQ(Unsplit444(std::vector<int8_t>(1024, 0), state, q), std::vector<uint8_t>(1024, 128));

  // State 1 decodes at the quality: (0, 8) = 10.
  const std::vector<int> rows_q0 = {140, 133, 122, 115, 115, 122, 133, 140};
  const std::vector<int> rows_q5 = {153, 138, 117, 102, 102, 117, 138, 153};
  std::vector<int8_t> c(1024, 0);
  // Byte 44 is (0, 8) in the side 32 zig-zag, so each row repeats every 8 columns. At u + v = 8
  // the shift is 5 at level 0 and 6 at level 5, so the swing about 128 roughly doubles.
  c[44] = 10;
  for (const auto& [q, row] : {std::pair{0, rows_q0}, std::pair{5, rows_q5}}) {
    std::vector<uint8_t> want(1024);
    for (int k = 0; k < 1024; ++k) want[k] = static_cast<uint8_t>(row[k % 8]);
    EXPECT_EQ(Unsplit444(c, 1, q), want) << "quality " << q;
  }

  // The (0, 0) byte of one piece; the other pieces read 128.
  struct Dc {
    uint8_t state;
    int piece, d, sample;
  };
  // State 1 with d = 1: 1 * 2^6 * 45 * 45 = 129600, plus 2^23, floored over 2^16, gives 129, while
  // d = -1 gives 126. Full-size DC shifts do not vary with level, so qualities 0, 3 and 5 agree.
  const Dc cases[] = {
      {1, 0, 1, 129}, {1, 0, -1, 126}, {1, 0, 4, 135}, {1, 0, 16, 159}, {1, 0, 127, 255},  {1, 0, -128, 0},
      {2, 1, 1, 129}, {2, 1, -1, 127}, {2, 3, 4, 132}, {2, 1, 16, 144}, {2, 0, 127, 255},  {2, 2, -128, 0},
      {3, 5, 1, 130}, {3, 5, -1, 125}, {3, 0, 4, 136}, {3, 5, 16, 160}, {3, 15, 127, 255}, {3, 9, -128, 0},
  };
  for (const Dc& d : cases)
    for (int q : {0, 3, 5}) {
      const int bytes = PieceSide(d.state, false) * PieceSide(d.state, false);
      std::vector<int8_t> tile(1024, 0);
      // Zig-zag position 0 is (0, 0), so the first byte of a piece is its DC.
      tile[d.piece * bytes] = static_cast<int8_t>(d.d);
      std::vector<uint8_t> want(1024, 128);
      std::fill(want.begin() + d.piece * bytes, want.begin() + (d.piece + 1) * bytes,
                static_cast<uint8_t>(d.sample));
      EXPECT_EQ(Unsplit444(tile, d.state, q), want)
          << "state " << int(d.state) << " piece " << d.piece << " d " << d.d;
    }
}

TEST(TransformSplit, InversePlacementAndGating) {
  struct Case {
    bool is420;
    int32_t S, result;
    std::vector<uint8_t> states;
  };
  const Case cases[] = {
      {false, 0, 0, {3}},          {false, 1000, 3000, {3}},
      {false, 2048, 6144, {0, 1}}, {false, 2048, 6144, {0, 2}},
      {false, 2048, 6144, {0, 3}}, {false, 4096, 12288, {4, 255, 0, 128}},
      {true, 0, 0, {3}},           {true, 1000, 1500, {3}},
      {true, 2048, 3072, {0, 3}},  {true, 4096 + 512, 6912, {2, 0, 200, 1, 3}},
  };
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    const size_t total = 3 * static_cast<size_t>(c.S) + 64;
    std::vector<int8_t> coefficients(total);
    // Coefficients are drawn from -20 to 20. One rng feeds all the cases in order.
    for (int8_t& x : coefficients) x = static_cast<int8_t>(static_cast<int>(rng() % 41) - 20);
    const int32_t blocks = c.S / 1024;
    const std::vector<uint8_t> map(c.states.begin(), c.states.begin() + blocks);
    const uint8_t* m = map.empty() ? c.states.data() : map.data();
    // The buffer is filled once. The second multi_core run writes over the first, and the final
    // compare checks what is left.
    std::vector<uint8_t> out(total, 0xEE);
    for (uint8_t multi_core : {0, 1}) {
      const int32_t r =
          c.is420 ? ZVQInverseSplitTransform420(coefficients.data(), out.data(), m, c.S, 4, multi_core)
                  : ZVQInverseSplitTransform444(coefficients.data(), out.data(), m, c.S, 4, multi_core);
      EXPECT_EQ(r, c.result);
    }
    // S = 1000 has no whole block, so only the result is set and the buffer stays 0xEE.
    const std::vector<uint8_t> want = ExpectedWalk<uint8_t>(
        c.states, c.is420, c.S, total, 0xEE,
        [&](int side, size_t at) { return xform_ref::Inverse(side, coefficients.data() + at, 4); });
    EXPECT_EQ(out, want) << (c.is420 ? "420" : "444") << " S " << c.S;
  }
}

TEST(TransformSplit, FlatTilesRoundTrip) {
  const int values[] = {0, 50, 100, 128, 200, 255};
  // Row 0 is unused because states start at 1. State 1 with 50: the DC is 2116 * -79872 / 2^22,
  // truncated to -40. Back, -40 * 64 * 2025 + 2^23 floored over 2^16 gives 48.
  const int back[4][6] = {
      {}, {0, 48, 100, 128, 201, 255}, {0, 50, 100, 128, 200, 255}, {0, 49, 99, 128, 200, 255}};
  for (uint8_t state : {1, 2, 3})
    for (int q = 0; q <= 5; ++q)
      for (int k = 0; k < 6; ++k) {
        const std::vector<uint8_t> tile(1024, static_cast<uint8_t>(values[k]));
        EXPECT_EQ(Unsplit444(Split444(tile, state, q), state, q),
                  std::vector<uint8_t>(1024, static_cast<uint8_t>(back[state][k])))
            << "state " << int(state) << " quality " << q << " value " << values[k];
      }
}

// 4:2:0 at block size 32: the encoder codes pieces; decoding each tile as one
// block (the per-size road) draws another picture in states 2 and 3, the
// mirrored split inverse draws what was coded.
TEST(TransformSplit, Inverse420MirrorsTheEncoder) {
  // Two blocks per plane: Y ramps along rows and columns, and chroma ramps every 16 bytes. The
  // coefficients are decoded both by the split inverse and by ZVQInverseTransform420 at size 32,
  // which treats each tile as one block.
  const int32_t S = 2048;
  std::vector<uint8_t> tiles(S + S / 2);
  for (int k = 0; k < S; ++k)
    tiles[k] = static_cast<uint8_t>(40 + (k % 32) * 3 + (k / 32 % 32) * 2);                // Y ramps
  for (int k = S; k < S + S / 2; ++k) tiles[k] = static_cast<uint8_t>(96 + (k % 16) * 4);  // chroma ramps
  for (uint8_t state : {1, 2, 3})
    for (int q : {0, 2, 5}) {
      const uint8_t map[2] = {state, state};
      std::vector<int8_t> coefficients(S + S / 2);
      ASSERT_EQ(ZVQForwardSplitTransform420(tiles.data(), coefficients.data(), map, S, q, 0), S + S / 2);
      std::vector<uint8_t> mirrored(S + S / 2, 0), whole(S + S / 2, 0);
      ASSERT_EQ(ZVQInverseSplitTransform420(coefficients.data(), mirrored.data(), map, S, q, 0), S + S / 2);
      ASSERT_EQ(ZVQInverseTransform420(32, coefficients.data(), whole.data(), map, S, q, 0), S + S / 2);
      int worst_mirrored = 0, worst_whole = 0;
      for (int k = 0; k < S + S / 2; ++k) {
        worst_mirrored = std::max(worst_mirrored, std::abs(mirrored[k] - tiles[k]));
        worst_whole = std::max(worst_whole, std::abs(whole[k] - tiles[k]));
      }
      // The split inverse must stay within 24 of the input. Only states 2 and 3 are required to
      // differ by more than 100 when each tile is decoded as one block.
      EXPECT_LE(worst_mirrored, 24) << "state " << int(state) << " quality " << q;
      if (state != 1) {
        EXPECT_GT(worst_whole, 100) << "state " << int(state) << " quality " << q;
      }
    }
}

}  // namespace
