// Block-edge filter: worked line values in every band direction, the border
// and map rules, and a raster-coordinate reference on random planes.
#include "codec/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- raster <-> tiles (block b's N x N tile at b x N x N) ----
Bytes ToTiles(const Bytes& raster, int w, int h, int n) {
  Bytes t(raster.size());
  const int bx = w / n;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t b = size_t(y / n) * bx + x / n;
      t[b * n * n + (y % n) * n + x % n] = raster[size_t(y) * w + x];
    }
  }
  return t;
}

Bytes ToRaster(const Bytes& tiles, int w, int h, int n) {
  Bytes r(tiles.size());
  const int bx = w / n;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t b = size_t(y / n) * bx + x / n;
      r[size_t(y) * w + x] = tiles[b * n * n + (y % n) * n + x % n];
    }
  }
  return r;
}

using Plane = void (*)(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*, int, int);
void Blocks4(const uint8_t* s, uint8_t* d, const uint8_t* t, uint8_t* m, int w, int h) {
  ZVQDeblockBlocks4(s, d, t, m, w, h, 0);
}
void Blocks8(const uint8_t* s, uint8_t* d, const uint8_t* t, uint8_t* m, int w, int h) {
  ZVQDeblockBlocks8(s, d, t, m, w, h, 1);
}
void Blocks16(const uint8_t* s, uint8_t* d, const uint8_t* t, uint8_t* m, int w, int h) {
  ZVQDeblockBlocks16(s, d, t, m, w, h, 0);
}
void Blocks32(const uint8_t* s, uint8_t* d, const uint8_t* t, uint8_t* m, int w, int h) {
  ZVQDeblockBlocks32(s, d, t, m, w, h, 1);
}

Plane Routine(int n, bool view) {
  switch (n) {
    case 4:
      return view ? ZVQDeblockView4 : Blocks4;
    case 8:
      return view ? ZVQDeblockView8 : Blocks8;
    case 16:
      return view ? ZVQDeblockView16 : Blocks16;
    default:
      return view ? ZVQDeblockView32 : Blocks32;
  }
}

int Depth(int n) {
  return n == 32 ? 8 : n == 16 ? 4 : 1;
}

// ---- worked lines: one line of a band of the centre block of a 3x3 grid ----
struct LineCase {
  int n;
  bool view;
  int neighbour;
  std::vector<int> src, want;  // from the edge inward
};

const LineCase kLines[] = {
    {16, false, 100, {130, 128, 126, 124}, {115, 124, 125, 124}},
    {16, false, 131, {100, 90, 140, 100}, {115, 96, 140, 100}},
    {16, true, 100, {120, 120, 120, 120}, {127, 121, 120, 120}},
    {16, true, 200, {10, 10, 10, 10}, {255, 10, 10, 10}},
    {16, true, 50, {50, 60, 70, 200}, {50, 57, 66, 200}},  // equal: kept, chain from it
    {32, false, 100, {130, 128, 126, 124, 122, 120, 118, 116}, {115, 124, 125, 124, 122, 120, 118, 116}},
    {4, false, 131, {100}, {107}},
    {4, false, 132, {100}, {100}},
    {4, true, 131, {100}, {107}},   // the 4x4 routine smooths in view mode
    {8, false, 131, {100}, {115}},  // differ by 31
    {8, false, 132, {100}, {100}},  // differ by 32
    {8, false, 100, {100}, {100}},
    {8, true, 131, {100}, {127}},
    {8, true, 132, {100}, {255}},
    {8, true, 100, {100}, {100}},
};

enum Side { kTop, kBottom, kLeft, kRight };

// Raster coordinates of sample k of the line in the middle of `side` of the
// centre block, and of the neighbour pixel across that edge.
void LinePoint(Side side, int n, int k, int* x, int* y) {
  const int mid = n + n / 2;
  switch (side) {
    case kTop:
      *x = mid, *y = n + k;
      break;
    case kBottom:
      *x = mid, *y = 2 * n - 1 - k;
      break;
    case kLeft:
      *x = n + k, *y = mid;
      break;
    case kRight:
      *x = 2 * n - 1 - k, *y = mid;
      break;
  }
}

TEST(Deblock, WorkedLinesInEveryBand) {
  for (const LineCase& c : kLines) {
    for (Side side : {kTop, kBottom, kLeft, kRight}) {
      // The centre block marked, or unmarked with only the facing neighbour marked.
      for (bool centre_marked : {true, false}) {
        SCOPED_TRACE(testing::Message() << "N " << c.n << " view " << c.view << " n " << c.neighbour
                                        << " side " << side << " marked " << centre_marked);
        const int n = c.n, w = 3 * n;
        Bytes raster(size_t(w) * w, 0);
        int x, y;
        LinePoint(side, n, -1, &x, &y);
        raster[size_t(y) * w + x] = uint8_t(c.neighbour);
        for (size_t k = 0; k < c.src.size(); ++k) {
          LinePoint(side, n, int(k), &x, &y);
          raster[size_t(y) * w + x] = uint8_t(c.src[k]);
        }
        Bytes tmap(9, 0);
        const int facing[] = {1, 7, 3, 5};
        if (centre_marked)
          tmap[4] = 2;
        else
          tmap[facing[side]] = 3;
        Bytes smap(9, 0xEE), dst(raster.size(), 0xEE);
        Routine(n, c.view)(ToTiles(raster, w, w, n).data(), dst.data(), tmap.data(), smap.data(), w, w);
        const Bytes out = ToRaster(dst, w, w, n);
        ASSERT_EQ(int(c.src.size()), Depth(n));
        for (size_t k = 0; k < c.src.size(); ++k) {
          LinePoint(side, n, int(k), &x, &y);
          EXPECT_EQ(out[size_t(y) * w + x], c.want[k]) << "position " << k;
        }
        EXPECT_EQ(smap[4], 2 + !centre_marked);
      }
    }
  }
}

// ---- the raster reference ----
struct Ref {
  int w, h, n, d;
  bool paint;  // view mode at N >= 8
  const Bytes& src;
  Bytes& dst;

  int S(int x, int y) const { return src[size_t(y) * w + x]; }
  void Line(int nb, int x, int y, int dx, int dy) {
    int v = S(x, y);
    const int diff = std::abs(v - nb);
    if (paint)
      v = diff == 0 ? v : diff < 32 ? 127 : 255;
    else if (diff < 32)
      v = n == 4 ? (nb + 3 * v) / 4 : (nb + v) / 2;
    dst[size_t(y) * w + x] = uint8_t(v);
    for (int k = 1; k < d; ++k) {
      const int xk = S(x + k * dx, y + k * dy);
      v = std::abs(xk - v) < 32 ? (v + 3 * xk) / 4 : xk;
      dst[size_t(y + k * dy) * w + x + k * dx] = uint8_t(v);
    }
  }
  void Top(int x0, int y0) {
    for (int c = 0; c < n; ++c) Line(S(x0 + c, y0 - 1), x0 + c, y0, 0, 1);
  }
  void Bottom(int x0, int y0) {
    for (int c = 0; c < n; ++c) Line(S(x0 + c, y0 + n), x0 + c, y0 + n - 1, 0, -1);
  }
  void Left(int x0, int y) { Line(S(x0 - 1, y), x0, y, 1, 0); }
  void Right(int x0, int y) { Line(S(x0 + n, y), x0 + n - 1, y, -1, 0); }

  void Run(const uint8_t* tmap, uint8_t* smap) {
    const int bx = w / n, by = h / n;
    for (int j = 0; j < by; ++j) {
      for (int i = 0; i < bx; ++i) {
        const int b = j * bx + i, x0 = i * n, y0 = j * n;
        if (smap) smap[b] = tmap[b];
        const bool border = i == 0 || j == 0 || i == bx - 1 || j == by - 1;
        if (tmap[b]) {
          for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) dst[size_t(y0 + y) * w + x0 + x] = uint8_t(S(x0 + x, y0 + y));
          }
          if (border) continue;
          Top(x0, y0);
          for (int r = 0; r < n; ++r) Left(x0, y0 + r), Right(x0, y0 + r);
          Bottom(x0, y0);
          continue;
        }
        if (border) continue;
        struct {
          int state;
          int side;
        } around[] = {
            {tmap[b - bx], kTop}, {tmap[b + bx], kBottom}, {tmap[b - 1], kLeft}, {tmap[b + 1], kRight}};
        for (const auto& a : around) {
          if (!a.state) continue;
          if (smap) smap[b] = uint8_t(a.state);
          if (a.side == kTop) Top(x0, y0);
          if (a.side == kBottom) Bottom(x0, y0);
          for (int r = 0; r < n && a.side == kLeft; ++r) Left(x0, y0 + r);
          for (int r = 0; r < n && a.side == kRight; ++r) Right(x0, y0 + r);
        }
      }
    }
  }
};

TEST(Deblock, MatchesRasterReferenceOnRandomPlanes) {
  std::mt19937 rng(31337);
  const int grids[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {4, 3}, {6, 5}};
  for (int n : {4, 8, 16, 32}) {
    for (bool view : {false, true}) {
      for (const auto& g : grids) {
        for (int round = 0; round < 4; ++round) {
          SCOPED_TRACE(testing::Message() << "N " << n << " view " << view << " grid " << g[0] << "x" << g[1]
                                          << " round " << round);
          const int w = g[0] * n, h = g[1] * n, blocks = g[0] * g[1];
          Bytes src(size_t(w) * h), prior(src.size());
          for (auto& v : src) v = uint8_t(rng() % 64);  // neighbours differ by more and less than 32
          for (auto& v : prior) v = uint8_t(rng());
          Bytes tmap(blocks);
          for (auto& v : tmap) v = round == 0 ? 1 : uint8_t(rng() % 2 ? 0 : 1 + rng() % 3);
          Bytes want_dst = prior, want_map(blocks, 0xEE);
          Ref{w, h, n, Depth(n), view && n != 4, src, want_dst}.Run(tmap.data(), want_map.data());

          Bytes dst = ToTiles(prior, w, h, n), smap(blocks + 8, 0xEE);
          Routine(n, view)(ToTiles(src, w, h, n).data(), dst.data(), tmap.data(), smap.data(), w, h);
          EXPECT_EQ(ToRaster(dst, w, h, n), want_dst);
          EXPECT_EQ(Bytes(smap.begin(), smap.begin() + blocks), want_map);
          EXPECT_EQ(smap[blocks], 0xEE) << "space_map written past the grid";
          if (round == 0) {
            EXPECT_EQ(Bytes(smap.begin(), smap.begin() + blocks), tmap);
          }
        }
      }
    }
  }
}

// Fixed cases the reference above shares its reading with.
TEST(Deblock, BorderAndMapRules) {
  const int n = 8, w = 4 * n;
  Bytes raster(size_t(w) * w);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) raster[size_t(y) * w + x] = uint8_t(100 + (x / n) * 10 + (y / n));
  }
  const Bytes src = ToTiles(raster, w, w, n);
  auto run = [&](const Bytes& tmap, Bytes* smap) {
    Bytes dst(src.size(), 0xEE);
    smap->assign(16, 0xEE);
    ZVQDeblockBlocks8(src.data(), dst.data(), tmap.data(), smap->data(), w, w, 0);
    return ToRaster(dst, w, w, n);
  };
  auto at = [&](const Bytes& r, int x, int y) { return int(r[size_t(y) * w + x]); };

  // Unmarked border block 0 beside marked interior block 5: never written nor marked.
  Bytes tmap(16, 0), smap;
  tmap[5] = 1;
  Bytes out = run(tmap, &smap);
  EXPECT_EQ(at(out, 0, 0), 0xEE);
  EXPECT_EQ(at(out, 7, 7), 0xEE);
  EXPECT_EQ(smap[0], 0);
  EXPECT_EQ(smap[1], 0);  // border row
  EXPECT_EQ(smap[6], 1);  // interior, left neighbour marked
  EXPECT_EQ(smap[9], 1);  // interior, upper neighbour marked
  // Block 5's top-left corner: the left band (toward 100) stands over the top
  // band (toward 110): (111 + 101) / 2.
  EXPECT_EQ(at(out, 8, 8), 106);
  // Block 5's top edge away from the corners: (111 + 110) / 2.
  EXPECT_EQ(at(out, 12, 8), 110);

  // Marked border block 1 beside marked interior block 5: 1 keeps its edge.
  tmap.assign(16, 0);
  tmap[1] = 2, tmap[5] = 1;
  out = run(tmap, &smap);
  EXPECT_EQ(at(out, 12, 7), 110);
  EXPECT_EQ(at(out, 12, 8), 110);  // block 5's top edge smoothed toward it

  // Unmarked interior block 5 with marked up (state 2) and left (state 3)
  // neighbours: the left neighbour's state; its top band except column 0,
  // which holds the left band's value.
  tmap.assign(16, 0);
  tmap[1] = 2, tmap[4] = 3;
  out = run(tmap, &smap);
  EXPECT_EQ(smap[5], 3);
  EXPECT_EQ(at(out, 8, 8), (111 + 101) / 2);  // left band
  EXPECT_EQ(at(out, 9, 8), (111 + 110) / 2);  // top band
  EXPECT_EQ(at(out, 8, 9), (111 + 101) / 2);
  EXPECT_EQ(at(out, 9, 9), 0xEE);  // inside: not written
}

TEST(Deblock, DispatchersAndRefusals) {
  const int pw = 48, ph = 32, s = pw * ph;
  std::mt19937 rng(5);
  Bytes src(3 * s);
  for (auto& v : src) v = uint8_t(rng() % 64);
  Bytes tmap(6 * 4, 1);  // the grid of matrix 8, larger than needed for 16 and 32

  for (int m : {8, 16, 32}) {
    for (int view : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "matrix " << m << " view " << view);
      // 4:4:4: three planes, each the per-size routine; space_map from the first only.
      Bytes dst(3 * s, 0xEE), smap(32, 0xEE);
      ASSERT_EQ(ZVQDeblock444(src.data(), dst.data(), tmap.data(), smap.data(), pw, ph, m, view, 1), 3 * s);
      Bytes want(3 * s, 0xEE), want_map(32, 0xEE);
      for (int p = 0; p < 3; ++p) {
        Routine(m, view)(src.data() + p * s, want.data() + p * s, tmap.data(),
                         p == 0 ? want_map.data() : nullptr, pw, ph);
      }
      EXPECT_EQ(dst, want);
      EXPECT_EQ(smap, want_map);
      // multi_core changes nothing.
      Bytes dst0(3 * s, 0xEE), smap0(32, 0xEE);
      ZVQDeblock444(src.data(), dst0.data(), tmap.data(), smap0.data(), pw, ph, m, view, 0);
      EXPECT_EQ(dst0, dst);
      EXPECT_EQ(smap0, smap);

      // 4:2:0: chroma planes of a quarter size with half the block size (4x4 at
      // matrix 8, which smooths in view mode too).
      Bytes dst420(s + s / 2, 0xEE), smap420(32, 0xEE);
      ASSERT_EQ(ZVQDeblock420(src.data(), dst420.data(), tmap.data(), smap420.data(), pw, ph, m, view, 0),
                s + s / 2);
      Bytes want420(s + s / 2, 0xEE);
      Routine(m, view)(src.data(), want420.data(), tmap.data(), nullptr, pw, ph);
      Routine(m / 2, view)(src.data() + s, want420.data() + s, tmap.data(), nullptr, pw / 2, ph / 2);
      Routine(m / 2, view)(src.data() + s + s / 4, want420.data() + s + s / 4, tmap.data(), nullptr, pw / 2,
                           ph / 2);
      EXPECT_EQ(dst420, want420);
      EXPECT_EQ(smap420, want_map);
    }
  }
  for (int m : {0, 4, 12, 64}) {
    SCOPED_TRACE(m);
    Bytes dst(3 * s, 0xEE), smap(32, 0xEE);
    EXPECT_EQ(ZVQDeblock444(src.data(), dst.data(), tmap.data(), smap.data(), pw, ph, m, 0, 0), 0);
    EXPECT_EQ(ZVQDeblock420(src.data(), dst.data(), tmap.data(), smap.data(), pw, ph, m, 1, 0), 0);
    EXPECT_EQ(dst, Bytes(3 * s, 0xEE));
    EXPECT_EQ(smap, Bytes(32, 0xEE));
  }
}

// At matrix 8 in view mode the luma edges are painted and the chroma (4x4)
// edges smoothed.
TEST(Deblock, ViewPaintsLumaOnlyAtMatrix8) {
  const int pw = 24, ph = 24, s = pw * ph;
  Bytes raster(s + s / 2);
  // Luma: centre block 120, the rest 100; chroma: centre 4x4 block 120, rest 100.
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) raster[size_t(y) * pw + x] = (x / 8 == 1 && y / 8 == 1) ? 120 : 100;
  }
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < ph / 2; ++y) {
      for (int x = 0; x < pw / 2; ++x) {
        raster[s + p * s / 4 + size_t(y) * (pw / 2) + x] = (x / 4 == 1 && y / 4 == 1) ? 120 : 100;
      }
    }
  }
  Bytes src(s + s / 2);
  const Bytes luma = ToTiles(Bytes(raster.begin(), raster.begin() + s), pw, ph, 8);
  const Bytes c1 = ToTiles(Bytes(raster.begin() + s, raster.begin() + s + s / 4), pw / 2, ph / 2, 4);
  std::copy(luma.begin(), luma.end(), src.begin());
  std::copy(c1.begin(), c1.end(), src.begin() + s);
  std::copy(c1.begin(), c1.end(), src.begin() + s + s / 4);
  Bytes tmap(9, 1), smap(9), dst(src.size(), 0);
  ASSERT_EQ(ZVQDeblock420(src.data(), dst.data(), tmap.data(), smap.data(), pw, ph, 8, 1, 0), s + s / 2);
  const size_t centre = 4 * 64;
  EXPECT_EQ(dst[centre + 3], 127);              // luma top edge: differ by 20 -> painted
  EXPECT_EQ(dst[centre + 9], 120);              // luma inside
  EXPECT_EQ(dst[s + 4 * 16 + 1], 115);          // chroma top edge: (100 + 3 x 120) / 4
  EXPECT_EQ(dst[s + s / 4 + 4 * 16 + 2], 115);  // in C2 as well
}

}  // namespace
