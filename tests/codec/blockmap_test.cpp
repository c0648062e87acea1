// Change detection states and thresholds, and the packed block map.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "codec/zvq.h"
#include "codec/zvq_blockmap.h"

namespace {

struct Picture {
  int width, height, matrix;
  std::vector<uint32_t> ref, img;
  std::vector<uint8_t> map;
  Picture(int w, int h, int m, uint8_t state)
      : width(w),
        height(h),
        matrix(m),
        ref((size_t)w * h, 0x00808080u),
        img((size_t)w * h, 0x00808080u),
        map((size_t)((w + m - 1) / m) * ((h + m - 1) / m) + 32, state) {}
  int bx() const { return (width + matrix - 1) / matrix; }
  // Changes the first count pixels of block (i, j), row by row.
  void Change(int i, int j, int count, uint32_t xor_bits = 0x00010101u) {
    int x0 = i * matrix, y0 = j * matrix;
    for (int y = y0; y < y0 + matrix && y < height; ++y)
      for (int x = x0; x < x0 + matrix && x < width; ++x)
        if (count-- > 0) img[(size_t)y * width + x] ^= xor_bits;
  }
  int Detect() {
    return ZVQDetectChanges(reinterpret_cast<uint8_t*>(ref.data()),
                            reinterpret_cast<const uint8_t*>(img.data()), map.data(), width, height, matrix,
                            32);
  }
};

struct ThresholdCase {
  int width, height, matrix;
  int block_i, block_j;  // the block changed
  int changed;
  uint8_t want;
};

TEST(ZvqDetectTest, ThresholdPerBlockSizeIncludingPartialBlocks) {
  const ThresholdCase cases[] = {
      {16, 16, 8, 0, 0, 31, 1},
      {16, 16, 8, 0, 0, 32, 3},
      {16, 16, 8, 1, 1, 1, 1},
      {32, 32, 16, 1, 0, 127, 1},
      {32, 32, 16, 1, 0, 128, 3},
      {64, 64, 32, 0, 1, 511, 1},
      {64, 64, 32, 0, 1, 512, 3},
      {64, 64, 32, 0, 1, 1024, 3},
      // width 22: right partial column 6 wide, 48 pixels a block
      {22, 8, 8, 2, 0, 31, 1},
      {22, 8, 8, 2, 0, 32, 3},
      // width 19: partial column 3 wide, 24 pixels: never heavy
      {19, 8, 8, 2, 0, 24, 1},
      // bottom partial row 3 high: 24 pixels; corner 3 x 3
      {16, 11, 8, 1, 1, 24, 1},
      {19, 11, 8, 2, 1, 9, 1},
      // bottom partial row 5 high at M = 8: 40 pixels, heavy at 32
      {16, 13, 8, 0, 1, 32, 3},
  };
  for (const auto& c : cases) {
    Picture p(c.width, c.height, c.matrix, 0);
    p.Change(c.block_i, c.block_j, c.changed);
    EXPECT_EQ(p.Detect(), 1) << c.width << "x" << c.height << " changed " << c.changed;
    for (size_t b = 0; b + 32 < p.map.size(); ++b) {
      uint8_t want = (int)b == c.block_j * p.bx() + c.block_i ? c.want : 0;
      EXPECT_EQ(p.map[b], want) << "block " << b << " changed " << c.changed;
    }
    EXPECT_EQ(p.ref, p.img);
  }
}

TEST(ZvqDetectTest, PreviousStateTimesChangedCount) {
  const struct {
    uint8_t previous;
    int changed;
    uint8_t want;
  } cases[] = {
      {0, 0, 0}, {1, 0, 0}, {2, 0, 1},  {3, 0, 1},  {0, 1, 1},  {1, 1, 1},
      {2, 1, 1}, {3, 1, 1}, {0, 32, 3}, {1, 32, 3}, {2, 32, 3}, {3, 64, 3},
  };
  for (const auto& c : cases) {
    Picture p(16, 8, 8, c.previous);
    p.map[1] = 0;
    p.Change(0, 0, c.changed);
    EXPECT_EQ(p.Detect(), c.want ? 1 : 0) << (int)c.previous << "/" << c.changed;
    EXPECT_EQ(p.map[0], c.want) << (int)c.previous << "/" << c.changed;
    EXPECT_EQ(p.map[1], 0);
  }
}

// A band of blocks left alone is judged by one compare of the whole band; a
// single pixel anywhere in it, first or last, still marks its block, and the
// other bands' blocks still step down from their previous states.
TEST(ZvqDetectTest, OnePixelAtTheEdgesOfABand) {
  const struct {
    int width, height, x, y;
  } cases[] = {
      {24, 24, 0, 8}, {24, 24, 23, 15}, {24, 24, 7, 15}, {24, 21, 23, 20}, {22, 13, 21, 12}, {22, 13, 0, 0},
  };
  for (const auto& c : cases) {
    Picture p(c.width, c.height, 8, ZVQ_BLOCK_MEDIUM);
    p.img[(size_t)c.y * c.width + c.x] ^= 0x00800000u;
    const int blocks = p.bx() * ((c.height + 7) / 8);
    const int hit = (c.y / 8) * p.bx() + c.x / 8;
    EXPECT_EQ(p.Detect(), blocks) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    for (int b = 0; b < blocks; ++b) EXPECT_EQ(p.map[b], ZVQ_BLOCK_LIGHT) << "block " << b;
    EXPECT_EQ(p.ref, p.img);
    // Again with nothing changed: every block steps down to unchanged but
    // none is counted.
    EXPECT_EQ(p.Detect(), 0);
    for (int b = 0; b < blocks; ++b) EXPECT_EQ(p.map[b], ZVQ_BLOCK_UNCHANGED) << "block " << b;
    // One more pixel: only its block is marked.
    p.img[(size_t)c.y * c.width + c.x] ^= 0x00000001u;
    EXPECT_EQ(p.Detect(), 1);
    for (int b = 0; b < blocks; ++b) EXPECT_EQ(p.map[b], b == hit ? ZVQ_BLOCK_LIGHT : ZVQ_BLOCK_UNCHANGED);
  }
}

TEST(ZvqDetectTest, IgnoredFourthByteStillCounts) {
  Picture p(16, 16, 8, 0);
  p.Change(1, 0, 64, 0xFF000000u);
  EXPECT_EQ(p.Detect(), 1);
  EXPECT_EQ(p.map[1], 3);
  EXPECT_EQ(p.ref, p.img);
}

TEST(ZvqDetectTest, SixteenBitPixelsAndOtherDepths) {
  std::vector<uint16_t> ref(24 * 8, 0x1234), img(24 * 8, 0x1234);
  std::vector<uint8_t> map(3 + 32, 0);
  img[0] = 0x8000 | 0x1234;  // only bit 15 changes
  img[2 * 24 + 17] = 0;
  EXPECT_EQ(ZVQDetectChanges(reinterpret_cast<uint8_t*>(ref.data()),
                             reinterpret_cast<const uint8_t*>(img.data()), map.data(), 24, 8, 8, 16),
            2);
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[2], 1);
  EXPECT_EQ(ref, img);

  Picture p(16, 8, 8, 0);
  p.Change(0, 0, 10);
  std::vector<uint32_t> before = p.ref;
  EXPECT_EQ(ZVQDetectChanges(reinterpret_cast<uint8_t*>(p.ref.data()),
                             reinterpret_cast<const uint8_t*>(p.img.data()), p.map.data(), 16, 8, 8, 24),
            0);
  EXPECT_EQ(p.ref, before);
  EXPECT_EQ(p.map[0], 0);
}

TEST(ZvqMapTest, PackWritesNothingBehindThePackedMap) {
  const uint32_t sizes[] = {3, 4, 5, 15, 16, 17, 33};
  for (uint32_t mapsize : sizes) {
    std::vector<uint8_t> map(mapsize);
    for (uint32_t b = 0; b < mapsize; ++b) map[b] = (uint8_t)((b * 7 + 1) % 4);
    std::vector<uint8_t> packed(mapsize / 4 + 8, 0xAA);
    EXPECT_EQ(ZVQPackMap(map.data(), packed.data(), mapsize), mapsize / 4);
    for (size_t k = mapsize / 4; k < packed.size(); ++k)
      ASSERT_EQ(packed[k], 0xAA) << "guard byte " << k << " of mapsize " << mapsize;
    std::vector<uint8_t> back(mapsize + 32, 9);
    EXPECT_EQ(ZVQUnpackMap(back.data(), packed.data(), mapsize), mapsize / 4);
    for (uint32_t b = 0; b < mapsize / 4 * 4; ++b) ASSERT_EQ(back[b], map[b]) << b;
    // The states of the last mapsize mod 4 blocks come from the next byte.
    for (uint32_t b = mapsize / 4 * 4; b < mapsize; ++b) EXPECT_EQ(back[b], (0xAA >> (2 * (b % 4))) & 3);
    EXPECT_EQ(back[mapsize], 9);
  }
  // Bit layout: block 4k + t in bits 2t, 2t + 1.
  const uint8_t states[8] = {1, 2, 3, 0, 3, 3, 0, 1};
  uint8_t packed[2];
  ZVQPackMap(states, packed, 8);
  EXPECT_EQ(packed[0], 0x39);
  EXPECT_EQ(packed[1], 0x4F);
  // Only the two low bits of a state are packed.
  const uint8_t wide[4] = {0xFD, 0, 0, 0};
  ZVQPackMap(wide, packed, 4);
  EXPECT_EQ(packed[0], 1);
}

TEST(ZvqMapTest, UnpackFiveBlocksReadsTheByteBehind) {
  const uint8_t packed[2] = {0xE4, 0x0E};
  uint8_t map[5 + 32];
  ZVQUnpackMap(map, packed, 5);
  const uint8_t want[5] = {0, 1, 2, 3, 2};
  EXPECT_EQ(memcmp(map, want, 5), 0);
}

}  // namespace
