// The transform's constant tables against their rules, the worked entries,
// and the quantiser and dequantiser at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/transform_tables.h"
#include "transform_reference.h"

namespace {

// Flattened views of one side's tables. Rows is the number of shift levels: 5 for side 4 and 6 for
// the others, matching the k4 table of the reference.
struct SideTables {
  int n;
  const int32_t* forward;  // [k * n + i]
  const int32_t* inverse;
  const uint16_t* zigzag;
  const int32_t* shifts;  // [level][u * n + v], `rows` rows
  int rows;
};

const SideTables kSides[] = {
    {4, &ZVQForwardBasis4.row[0][0], &ZVQInverseBasis4.row[0][0], ZVQZigzag4, &ZVQShiftTable4.row[0][0], 5},
    {8, &ZVQForwardBasis8.row[0][0], &ZVQInverseBasis8.row[0][0], ZVQZigzag8, &ZVQShiftTable8.row[0][0], 6},
    {16, &ZVQForwardBasis16.row[0][0], &ZVQInverseBasis16.row[0][0], ZVQZigzag16, &ZVQShiftTable16.row[0][0],
     6},
    {32, &ZVQForwardBasis32.row[0][0], &ZVQInverseBasis32.row[0][0], ZVQZigzag32, &ZVQShiftTable32.row[0][0],
     6},
};

// The forward tables use scale 258 and the inverse tables 256; both are compared entry by entry
// with the rounded cosine rule.
TEST(TransformTables, BasesFollowTheCosineRule) {
  for (const SideTables& s : kSides) {
    const xform_ref::Basis f(s.n, 258), b(s.n, 256);
    for (int k = 0; k < s.n; ++k)
      for (int i = 0; i < s.n; ++i) {
        EXPECT_EQ(s.forward[k * s.n + i], f(k, i)) << "N=" << s.n << " k=" << k << " i=" << i;
        EXPECT_EQ(s.inverse[k * s.n + i], b(k, i)) << "N=" << s.n << " k=" << k << " i=" << i;
      }
  }
}

TEST(TransformTables, BasisTellingEntries) {
  // Side 8, row 1, entry 0: 129 * cos(pi / 16) = 126.5, which rounds to 127.
  const int32_t row1_f8[8] = {127, 107, 72, 25, -25, -72, -107, -127};
  const int32_t row1_f4[4] = {169, 70, -70, -169};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZVQForwardBasis8[1][i], row1_f8[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ZVQForwardBasis4[1][i], row1_f4[i]);
  // The ties at 64.5 of side 16 round toward zero; row 8 reads 64, -64, -64, 64.
  for (int i = 0; i < 16; ++i) {
    // For side 16, row 8 is cos((2i + 1) pi / 4), with sign + - - + repeating. 258 * 0.25 lands on
    // a 64.5 tie and goes to 64; the inverse scale 256 gives exactly 64.
    const int sign = (i % 4 == 0 || i % 4 == 3) ? 1 : -1;
    EXPECT_EQ(ZVQForwardBasis16[0][i], 64);
    EXPECT_EQ(ZVQForwardBasis16[8][i], 64 * sign);
    EXPECT_EQ(ZVQInverseBasis16[0][i], 64);
    EXPECT_EQ(ZVQInverseBasis16[8][i], 64 * sign);
  }
  for (int i = 0; i < 32; ++i) {
    const int sign = (i % 4 == 0 || i % 4 == 3) ? 1 : -1;
    // Side 32: the forward value is 45.6, rounded to 46, and the inverse is 45.25, rounded to 45.
    EXPECT_EQ(ZVQForwardBasis32[0][i], 46);
    EXPECT_EQ(ZVQForwardBasis32[16][i], 46 * sign);
    EXPECT_EQ(ZVQInverseBasis32[0][i], 45);
    EXPECT_EQ(ZVQInverseBasis32[16][i], 45 * sign);
  }
  EXPECT_EQ(ZVQInverseBasis8[0][3], 91);
}

TEST(TransformTables, ZigzagFollowsTheAntiDiagonalWalk) {
  for (const SideTables& s : kSides) {
    const std::vector<int> z = xform_ref::Zigzag(s.n);
    for (int k = 0; k < s.n * s.n; ++k) EXPECT_EQ(s.zigzag[k], z[k]) << "N=" << s.n << " k=" << k;
    // Anti-diagonal 1 is odd, so u rises and (0, 1) comes before (1, 0).
    EXPECT_EQ(s.zigzag[1], 1);                          // (0, 1)
    EXPECT_EQ(s.zigzag[s.n], 2);                        // (1, 0)
    EXPECT_EQ(s.zigzag[s.n * s.n - 1], s.n * s.n - 1);  // (N-1, N-1)
  }
}

TEST(TransformTables, ZigzagTellingEntries) {
  const uint16_t z4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
  const uint16_t u0[16] = {0, 1, 5, 6, 14, 15, 27, 28, 44, 45, 65, 66, 90, 91, 119, 120};
  const uint16_t u1_16[16] = {2, 4, 7, 13, 16, 26, 29, 43, 46, 64, 67, 89, 92, 118, 121, 150};
  const uint16_t u1_8[8] = {2, 4, 7, 13, 16, 26, 29, 42};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(ZVQZigzag4[k], z4[k]);
  for (int v = 0; v < 8; ++v) {
    EXPECT_EQ(ZVQZigzag8[v], u0[v]);
    EXPECT_EQ(ZVQZigzag8[8 + v], u1_8[v]);
  }
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(ZVQZigzag16[v], u0[v]);
    EXPECT_EQ(ZVQZigzag32[v], u0[v]);
    EXPECT_EQ(ZVQZigzag16[16 + v], u1_16[v]);
    if (v < 15) {
      EXPECT_EQ(ZVQZigzag32[32 + v], u1_16[v]);
    }
  }
  // (1, 15) is 150 at side 16 but 151 at side 32. After 136 earlier cells, diagonal 16 holds 15
  // cells at side 16 but 17 at side 32, where (1, 15) is 16th.
  EXPECT_EQ(ZVQZigzag32[32 + 15], 151);
  // Positions the worked examples of the larger sides name.
  EXPECT_EQ(ZVQZigzag16[8], 44);
  EXPECT_EQ(ZVQZigzag16[8 * 16], 36);
  EXPECT_EQ(ZVQZigzag16[8 * 16 + 8], 143);
  EXPECT_EQ(ZVQZigzag32[16], 152);
  EXPECT_EQ(ZVQZigzag32[16 * 32], 136);
  EXPECT_EQ(ZVQZigzag32[16 * 32 + 16], 543);
  EXPECT_EQ(ZVQZigzag32[8], 44);
}

TEST(TransformTables, ShiftsFollowTheirRanges) {
  for (const SideTables& s : kSides)
    for (int level = 0; level < s.rows; ++level)
      for (int u = 0; u < s.n; ++u)
        for (int v = 0; v < s.n; ++v) {
          // Layout is [level][u * n + v]. Shifts depend only on u + v, so the table must match its
          // transpose.
          const int32_t got = s.shifts[level * s.n * s.n + u * s.n + v];
          EXPECT_EQ(got, xform_ref::Shift(s.n, level, u, v)) << "N=" << s.n << " level=" << level;
          EXPECT_EQ(got, s.shifts[level * s.n * s.n + v * s.n + u]);  // symmetric
        }
  for (int level = 0; level < 6; ++level) EXPECT_EQ(ZVQShiftTable32[level][0], 6);
  // Side 16 at level 0 uses one range covering u + v from 0 to 30, so all 256 entries are 4.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(ZVQShiftTable16[0][k], 4);
}

TEST(TransformTables, ShiftRowLookupClamps) {
  struct Case {
    int32_t level, rows, row;
  };
  // A level at or above rows, or below 0, falls to the last row. For example, -1 with 6 rows gives
  // 5.
  const Case cases[] = {{0, 6, 0}, {5, 6, 5}, {6, 6, 5}, {255, 6, 5}, {-1, 6, 5},
                        {3, 5, 3}, {4, 5, 4}, {5, 5, 4}, {-1, 5, 4},  {INT32_MIN, 5, 4}};
  for (const Case& c : cases) EXPECT_EQ(ZVQShiftRow(c.level, c.rows), c.row) << c.level;
}

TEST(TransformTables, BlockLevelRule) {
  for (int quality = 0; quality <= 5; ++quality) {
    // Only state 1 under the per-size rule ignores quality and uses level 0.
    EXPECT_EQ(ZVQBlockLevel(ZVQLevelRule::kPerSize, 1, quality), 0);
    EXPECT_EQ(ZVQBlockLevel(ZVQLevelRule::kSplit, 1, quality), quality);
    for (uint8_t state : {2, 3, 4, 255}) {
      EXPECT_EQ(ZVQBlockLevel(ZVQLevelRule::kPerSize, state, quality), quality);
      EXPECT_EQ(ZVQBlockLevel(ZVQLevelRule::kSplit, state, quality), quality);
    }
  }
}

TEST(TransformTables, QuantiserTruncatesTowardZeroAndSaturates) {
  struct Case {
    int32_t c, shift;
    int8_t q;
  };
  // The quantiser divides by 2^(16 + shift) and truncates: 2^18 at shift 2 gives 1, one less gives
  // 0, and -(2^23 + 1) at shift 7 gives -1. 128 << 19 at shift 3 gives 128, which saturates to
  // 127.
  const Case cases[] = {{262143, 2, 0},
                        {262144, 2, 1},
                        {-262143, 2, 0},
                        {-262144, 2, -1},
                        {-8388609, 7, -1},
                        {8388607, 7, 0},
                        {-1, 2, 0},
                        {0, 5, 0},
                        // Beyond the byte: 128 and 131 saturate to 127, -129 to -128.
                        {128 << 19, 3, 127},
                        {131 << 21, 5, 127},
                        {-(129 << 18), 2, -128},
                        {(127 << 18) + 5, 2, 127},
                        {-(128 << 18), 2, -128},
                        {(1 << 29) - 1, 2, 127},
                        {-((1 << 29) - 1), 2, -128}};
  for (const Case& c : cases) EXPECT_EQ(ZVQQuantise(c.c, c.shift), c.q) << c.c << " >> " << c.shift;
}

TEST(TransformTables, DequantiserMultiplies) {
  struct Case {
    int8_t b;
    int32_t shift, value;
  };
  // The dequantiser returns b * 2^shift: -128 * 128 = -16384.
  const Case cases[] = {{-128, 7, -16384}, {127, 7, 16256}, {0, 2, 0}, {0, 7, 0}, {-1, 3, -8}, {1, 2, 4}};
  for (const Case& c : cases) EXPECT_EQ(ZVQDequantise(c.b, c.shift), c.value);
}

}  // namespace
