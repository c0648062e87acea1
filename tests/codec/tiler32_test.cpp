// Matrix-32 tiler: each marked block's tile is copied to the same offset of
// the other buffer, plane by plane, and nothing else is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/tiler32.h"

namespace {

struct Geometry {
  int32_t pw, ph;
  bool is420;
};

size_t PlaneBytes(const Geometry& g) {
  const size_t S = static_cast<size_t>(g.pw) * g.ph;
  return g.is420 ? S + S / 2 : 3 * S;
}

// Planes whose every byte names its plane, block and place in the tile, so a
// copy from the wrong place shows.
std::vector<uint8_t> NumberedPlanes(const Geometry& g) {
  std::vector<uint8_t> planes(PlaneBytes(g));
  for (size_t k = 0; k < planes.size(); ++k)
    planes[k] = static_cast<uint8_t>((k * 131 + k / 1024 * 17) & 255);
  return planes;
}

int32_t Tile(const Geometry& g, const uint8_t* planes, uint8_t* tiles, const uint8_t* map) {
  return g.is420 ? ZVQTileBlocks420(planes, tiles, map, 32, g.pw, g.ph)
                 : ZVQTileBlocks444(planes, tiles, map, 32, g.pw, g.ph);
}

int32_t Untile(const Geometry& g, const uint8_t* tiles, uint8_t* planes, const uint8_t* map) {
  return g.is420 ? ZVQUntileBlocks420(tiles, planes, map, 32, g.pw, g.ph)
                 : ZVQUntileBlocks444(tiles, planes, map, 32, g.pw, g.ph);
}

// Byte ranges of block b: Y (or the first plane) and the two other planes.
std::vector<std::pair<size_t, size_t>> BlockRanges(const Geometry& g, int b) {
  const size_t S = static_cast<size_t>(g.pw) * g.ph;
  if (g.is420) return {{b * 1024u, 1024}, {S + b * 256u, 256}, {S + S / 4 + b * 256u, 256}};
  return {{b * 1024u, 1024}, {S + b * 1024u, 1024}, {2 * S + b * 1024u, 1024}};
}

TEST(Tiler32, CopiesMarkedTilesOnlyBothWays) {
  const Geometry geometries[] = {
      {32, 32, false}, {96, 64, false}, {96, 64, true}, {160, 32, true}, {64, 96, false}};
  for (const Geometry& g : geometries) {
    const int blocks = (g.pw / 32) * (g.ph / 32);
    const int32_t S = g.pw * g.ph;
    const int32_t result = g.is420 ? S + S / 2 : 3 * S;
    std::vector<std::vector<uint8_t>> maps = {std::vector<uint8_t>(blocks, 1),
                                              std::vector<uint8_t>(blocks, 0)};
    std::vector<uint8_t> gaps(blocks);
    for (int b = 0; b < blocks; ++b) gaps[b] = (b % 3 == 1) ? 0 : static_cast<uint8_t>(b % 3 == 0 ? 3 : 255);
    maps.push_back(gaps);
    const std::vector<uint8_t> planes = NumberedPlanes(g);
    for (const std::vector<uint8_t>& map : maps) {
      // A little room behind each buffer shows a write past its end.
      std::vector<uint8_t> tiles(PlaneBytes(g) + 64, 0xEE);
      ASSERT_EQ(Tile(g, planes.data(), tiles.data(), map.data()), result);
      std::vector<uint8_t> back(PlaneBytes(g) + 64, 0xEE);
      ASSERT_EQ(Untile(g, tiles.data(), back.data(), map.data()), result);
      std::vector<uint8_t> want(PlaneBytes(g) + 64, 0xEE);
      for (int b = 0; b < blocks; ++b) {
        if (map[b] == 0) continue;
        for (const auto& [at, len] : BlockRanges(g, b))
          std::copy(planes.begin() + at, planes.begin() + at + len, want.begin() + at);
      }
      EXPECT_EQ(tiles, want) << g.pw << "x" << g.ph << (g.is420 ? " 420" : " 444");
      EXPECT_EQ(back, want) << g.pw << "x" << g.ph << (g.is420 ? " 420" : " 444");
    }
  }
}

TEST(Tiler32, RefusesABlockSizeOfZero) {
  const uint8_t map[1] = {1};
  std::vector<uint8_t> planes(3 * 1024, 7), tiles(3 * 1024, 0xEE);
  EXPECT_EQ(ZVQTileBlocks444(planes.data(), tiles.data(), map, 0, 32, 32), 0);
  EXPECT_EQ(ZVQUntileBlocks420(planes.data(), tiles.data(), map, -32, 32, 32), 0);
  EXPECT_EQ(tiles, std::vector<uint8_t>(3 * 1024, 0xEE));
}

}  // namespace
