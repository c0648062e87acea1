// Where the colour stages put every pixel: a slow per-pixel reference (pixel
// -> plane position, or not converted) against the fast converters, forward
// and inverse, with random images, planes and maps. Anything a converter
// writes outside the reference positions shows up as a changed random byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "codec/colour.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- independent pixel layouts: bit fields of a little-endian word, or byte indexes ----
struct Layout {
  // code is passed to the converters as their format argument; bytes is 2 for the bit-field
  // layouts and 4 for the byte-indexed ones, and Unpack and Pack branch on it.
  int code;
  int bytes;
  int rpos, gpos, bpos;  // bit shift (16-bit) or byte index (32-bit)
  int gbits;             // 16-bit only
  int fourth;            // 32-bit output: byte 3
};
// Each 2-byte entry places 5-bit red and blue at opposite ends of the word with 5 or 6 green bits.
// The 4-byte entries differ in red/blue byte order and in the byte 3 value that Pack writes.
const Layout kLayouts[] = {
    {9, 2, 0, 5, 11, 6, 0},    {14, 2, 11, 5, 0, 6, 0},   {15, 2, 0, 5, 10, 5, 0},
    {20, 2, 10, 5, 0, 5, 0},   {39, 4, 0, 1, 2, 0, 0xFF}, {44, 4, 2, 1, 0, 0, 0xFF},
    {51, 4, 0, 1, 2, 0, 0x00}, {56, 4, 2, 1, 0, 0, 0x00},
};

struct Rgb {
  int r, g, b;
};

// 16-bit fields are widened by shifting them to the top of a byte, so their low bits are zero: a
// 5-bit field of 31 gives 248, and a 6-bit green of 63 gives 252.
Rgb Unpack(const Layout& l, const uint8_t* p) {
  if (l.bytes == 4) return {p[l.rpos], p[l.gpos], p[l.bpos]};
  // The word is read little-endian from its two bytes, whatever the host byte order.
  const int v = p[0] | p[1] << 8;
  const int gmask = (1 << l.gbits) - 1;
  return {((v >> l.rpos) & 31) * 8, ((v >> l.gpos) & gmask) << (8 - l.gbits), ((v >> l.bpos) & 31) * 8};
}

void Pack(const Layout& l, Rgb c, uint8_t* p) {
  if (l.bytes == 4) {
    p[l.rpos] = uint8_t(c.r), p[l.gpos] = uint8_t(c.g), p[l.bpos] = uint8_t(c.b);
    p[3] = uint8_t(l.fourth);
    return;
  }
  // Undoes Unpack's widening: red and blue keep their top 5 bits and green its top gbits bits. Any
  // word bits outside the three fields come out zero.
  const int v = (c.r / 8) << l.rpos | (c.g >> (8 - l.gbits)) << l.gpos | (c.b / 8) << l.bpos;
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

// Grey 128 in all channels sums to 384, and 384 * 21845 / 65536 truncates to 127, the Y that the
// hand-worked test expects.
int Y(Rgb c) {
  return (c.r + c.g + c.b) * 21845 / 65536;
}
// The bias of 510 keeps the numerator in 0..1020 for byte channels, so C1 and C2 stay in 0..255;
// grey gives 510 / 4 = 127.
int C1(Rgb c) {
  return (2 * c.r - c.g - c.b + 510) / 4;
}
int C2(Rgb c) {
  return (2 * c.b - c.g - c.r + 510) / 4;
}
int Clamp(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}
int K(int c) {
  return c * 87381 / 65536;
}
// Traced for Y, C1 and C2 all 127: K(127) = 169 and K(254) = 338, so r = 127 + 169 - 168 = 128, g
// = 127 - 338 + 339 = 128 and b = 128. Other triples can leave 0..255, hence Clamp.
Rgb FromYcc(int y, int c1, int c2) {
  return {Clamp(y + K(c1) - 168), Clamp(y - K(c1 + c2) + 339), Clamp(y + K(c2) - 168)};
}

// ---- the reference walk ----
enum Kind { kYcc444, kPlanar, kMean, kCorner, kDiagonal };
bool Is420(Kind k) {
  return k == kMean || k == kCorner || k == kDiagonal;
}

// Geometry for block size m: fx and fy count whole blocks, rw and rh are the leftovers, bx and by
// count blocks including a partial one, and s is one full-resolution plane padded to whole blocks.
// For 20x13 with m = 8 this gives fx 2, fy 1, rw 4, rh 5, bx 3, by 2 and s 384.
struct Pic {
  int w, h, m;
  int bx, by, fx, fy, rw, rh;
  size_t s;
  Pic(int w_, int h_, int m_) : w(w_), h(h_), m(m_) {
    fx = w / m, fy = h / m, rw = w % m, rh = h % m;
    bx = (w + m - 1) / m, by = (h + m - 1) / m;
    s = size_t(bx) * m * by * m;
  }
};

// Any nonzero map byte marks a block. In 4:2:0 kinds, a partial last column or row with an odd
// leftover is dropped too, so every 2x2 group lies inside the picture. i equals fx only when rw is
// nonzero. For 19x13, only blocks (0,0) and (1,0) remain.
bool Converted(const Pic& p, const uint8_t* map, bool sub, int i, int j) {
  if (!map[j * p.bx + i]) return false;
  if (sub && i == p.fx && p.rw % 2) return false;
  if (sub && j == p.fy && p.rh % 2) return false;
  return true;
}

// Position of block-local sample (lx, ly) of block (i, j) in a plane with
// tiles of n x n: the block's own tile, or in a partial bottom row the packed
// place after the blocks before it (rows of `rows` samples each).
size_t Position(const Pic& p, const uint8_t* map, bool sub, int i, int j, int lx, int ly, int n, int rows) {
  // In full block rows each block keeps a whole tile at its grid index, even a partial column: for
  // 20x13, block (2,0) starts at 128 with runs of 4 every 8.
  const size_t tile = size_t(n) * n;
  size_t base;
  if (j < p.fy) {
    base = (size_t(j) * p.bx + i) * tile;
  } else {
    // The partial bottom row is packed after the full rows. Each earlier block takes rows * n
    // samples if converted and a whole tile if not. For 24x12 with map 1,1,1,1,0,1, block (0,1)
    // starts at 192 and block (2,1) at 192 + 32 + 64 = 288.
    base = size_t(p.fy) * p.bx * tile;
    for (int k = 0; k < i; ++k) base += Converted(p, map, sub, k, j) ? size_t(rows) * n : tile;
  }
  return base + size_t(ly) * n + lx;
}

// The planes a forward conversion leaves when they held `planes` before.
Bytes ForwardReference(Kind kind, const Layout& l, const Pic& p, const uint8_t* img, const uint8_t* map,
                       Bytes planes) {
  // planes is a copy, so bytes the walk never touches keep their random values. Planar puts blue,
  // green and red at 0, s and 2s, and 4:4:4 puts Y, C1 and C2 there. 4:2:0 puts Y in s samples and
  // two s/4 chroma planes at s and s + s/4.
  const bool sub = Is420(kind);
  auto px = [&](int x, int y) { return Unpack(l, img + (size_t(y) * p.w + x) * l.bytes); };
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const int i = x / p.m, j = y / p.m, lx = x % p.m, ly = y % p.m;
      if (!Converted(p, map, sub, i, j)) continue;
      const size_t at = Position(p, map, sub, i, j, lx, ly, p.m, p.rh);
      const Rgb c = px(x, y);
      if (kind == kPlanar) {
        planes[at] = uint8_t(c.b), planes[p.s + at] = uint8_t(c.g), planes[2 * p.s + at] = uint8_t(c.r);
        continue;
      }
      planes[at] = uint8_t(Y(c));
      if (kind == kYcc444) {
        planes[p.s + at] = uint8_t(C1(c)), planes[2 * p.s + at] = uint8_t(C2(c));
        continue;
      }
      // Chroma is made once per 2x2 group, at its top-left pixel. m is even and Converted drops
      // odd partial blocks, so x + 1 and y + 1 lie in the picture.
      if (lx % 2 || ly % 2) continue;
      const Rgb tl = c, tr = px(x + 1, y), bl = px(x, y + 1), br = px(x + 1, y + 1);
      int c1, c2;
      if (kind == kMean) {
        const Rgb sum = {tl.r + tr.r + bl.r + br.r, tl.g + tr.g + bl.g + br.g, tl.b + tr.b + bl.b + br.b};
        // The sums of four pixels use four times the bias (2040) and four times the divisor (16).
        // Four grey 128 pixels give (1024 - 512 - 512 + 2040) / 16 = 127.
        c1 = (2 * sum.r - sum.g - sum.b + 2040) / 16;
        c2 = (2 * sum.b - sum.g - sum.r + 2040) / 16;
      } else {
        // Corner takes both chroma values from the bottom-right pixel; Diagonal takes C1 from the
        // top-left pixel and C2 from the bottom-right one.
        c1 = C1(kind == kCorner ? br : tl);
        c2 = C2(br);
      }
      // Chroma uses half-size tiles and half the leftover rows, so a partial bottom row packs the
      // same way as luma at quarter size.
      const size_t cat = Position(p, map, sub, i, j, lx / 2, ly / 2, p.m / 2, p.rh / 2);
      planes[p.s + cat] = uint8_t(c1);
      planes[p.s + p.s / 4 + cat] = uint8_t(c2);
    }
  }
  return planes;
}

// The image an inverse conversion leaves when it held `image` before.
Bytes InverseReference(Kind kind, const Layout& l, const Pic& p, const uint8_t* planes, const uint8_t* map,
                       Bytes image) {
  // image is a copy, so pixels of unconverted blocks keep their prior bytes. Every pixel of a
  // 4:2:0 group reads that group's one chroma pair.
  const bool sub = Is420(kind);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const int i = x / p.m, j = y / p.m, lx = x % p.m, ly = y % p.m;
      if (!Converted(p, map, sub, i, j)) continue;
      const size_t at = Position(p, map, sub, i, j, lx, ly, p.m, p.rh);
      Rgb c;
      if (kind == kPlanar) {
        c = {planes[2 * p.s + at], planes[p.s + at], planes[at]};
      } else if (kind == kYcc444) {
        c = FromYcc(planes[at], planes[p.s + at], planes[2 * p.s + at]);
      } else {
        const size_t cat = Position(p, map, sub, i, j, lx / 2, ly / 2, p.m / 2, p.rh / 2);
        c = FromYcc(planes[at], planes[p.s + cat], planes[p.s + p.s / 4 + cat]);
      }
      // Pack rewrites every byte of the pixel, including byte 3 of the 4-byte layouts, so those
      // bytes are compared as well.
      Pack(l, c, &image[(size_t(y) * p.w + x) * l.bytes]);
    }
  }
  return image;
}

// ---- the converters under test, by kind ----
int RunForward(Kind k, const uint8_t* img, uint8_t* planes, const uint8_t* map, const Pic& p, int fmt) {
  // The planar converters take m before width and height, unlike the others.
  switch (k) {
    case kYcc444:
      return ZVQImageToFrame444(img, planes, map, p.w, p.h, p.m, fmt);
    case kPlanar:
      return ZVQImageToPlanarBGR(img, planes, map, p.m, p.w, p.h, fmt);
    case kMean:
      return ZVQImageToFrame420Mean(img, planes, map, p.w, p.h, p.m, fmt);
    case kCorner:
      return ZVQImageToFrame420Corner(img, planes, map, p.w, p.h, p.m, fmt);
    case kDiagonal:
      return ZVQImageToFrame420Diagonal(img, planes, map, p.w, p.h, p.m, fmt);
  }
  return -1;
}

// All three 4:2:0 kinds share one inverse, just as the reference's 4:2:0 inverse ignores how
// chroma was formed.
int RunInverse(Kind k, const uint8_t* planes, uint8_t* img, const uint8_t* map, const Pic& p, int fmt) {
  switch (k) {
    case kYcc444:
      return ZVQFrame444ToImage(planes, img, map, 0, p.w, p.h, p.m, fmt);
    case kPlanar:
      return ZVQPlanarBGRToImage(planes, img, map, p.m, p.w, p.h, fmt);
    default:
      return ZVQFrame420ToImage(planes, img, map, 1, p.w, p.h, p.m, fmt);
  }
}

// The sizes mix one-block pictures, exact multiples and odd and even leftovers, so each branch of
// Converted and Position runs with m of 8, 16 and 32.
const int kSizes[][2] = {{1, 1},   {6, 4},   {9, 1},   {16, 13}, {19, 13},
                         {20, 13}, {20, 14}, {22, 16}, {24, 12}, {70, 66}};
const Kind kKinds[] = {kYcc444, kPlanar, kMean, kCorner, kDiagonal};
const char* const kKindNames[] = {"140", "132", "142", "141", "143"};

// Maps: every block, none, and random states (0 about half the time).
std::vector<Bytes> Maps(const Pic& p, std::mt19937& rng) {
  // Each picture gets five maps with one byte per block in row-major order: all 1, all 0, and
  // three random maps in which four of the eight states are 0.
  const size_t n = size_t(p.bx) * p.by;
  std::vector<Bytes> maps = {Bytes(n, 1), Bytes(n, 0)};
  const uint8_t states[] = {0, 0, 0, 0, 1, 2, 3, 255};
  for (int r = 0; r < 3; ++r) {
    Bytes m(n);
    for (auto& v : m) v = states[rng() % 8];
    maps.push_back(m);
  }
  return maps;
}

void Randomise(Bytes* b, std::mt19937& rng) {
  for (auto& v : *b) v = uint8_t(rng());
}

TEST(ColourWalk, FastConvertersMatchPerPixelReference) {
  // A fixed seed makes every random image, plane set and map the same on each run.
  std::mt19937 rng(20240601);
  for (int m : {8, 16, 32}) {
    for (const auto& size : kSizes) {
      const Pic p(size[0], size[1], m);
      for (const Bytes& map : Maps(p, rng)) {
        for (const Layout& l : kLayouts) {
          for (size_t k = 0; k < 5; ++k) {
            const Kind kind = kKinds[k];
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " M" << m << " frame "
                                            << kKindNames[k] << " image " << l.code);
            // 4:2:0 holds s luma samples plus two quarter-size chroma planes, s + s/2 in all; the
            // other kinds hold 3s.
            const size_t plane_bytes = Is420(kind) ? p.s + p.s / 2 : 3 * p.s;
            Bytes img(size_t(p.w) * p.h * l.bytes), planes(plane_bytes);
            Randomise(&img, rng);
            Randomise(&planes, rng);

            // The reference works on a copy taken before the converter overwrites planes in place,
            // and the converter must return the full plane buffer size.
            const Bytes want_planes = ForwardReference(kind, l, p, img.data(), map.data(), planes);
            ASSERT_EQ(RunForward(kind, img.data(), planes.data(), map.data(), p, l.code), int(plane_bytes));
            ASSERT_EQ(planes, want_planes) << "forward";

            // New random planes give the inverse arbitrary Y/C1/C2 triples it never saw from the
            // forward pass, which exercises Clamp.
            Randomise(&planes, rng);
            const Bytes want_img = InverseReference(kind, l, p, planes.data(), map.data(), img);
            ASSERT_EQ(RunInverse(kind, planes.data(), img.data(), map.data(), p, l.code), int(img.size()));
            ASSERT_EQ(img, want_img) << "inverse";
          }
        }
      }
    }
  }
}

// Written positions worked out by hand for a few pictures, as an outside
// check on the reference above.
struct Span {
  int plane;                     // 0 Y (or blue), 1 C1, 2 C2
  int first, count, step, reps;  // reps runs of `count` samples, `step` apart
};

// map has one byte per 8x8 block; each span in written is relative to the start of its own plane.
struct LayoutCase {
  const char* what;
  Kind kind;
  int w, h;
  Bytes map;
  std::vector<Span> written;
};

// For 6x4 Diagonal the single partial block sits in the bottom row, so Y takes 4 rows of 6 at
// stride 8 and each chroma plane 2 rows of 3 at stride 4. For 9x1 both leftovers are odd, so
// nothing is written.
const LayoutCase kLayoutCases[] = {
    {"444 20x13 all marked",
     kYcc444,
     20,
     13,
     Bytes(6, 1),
     {{0, 0, 128, 0, 1},
      {0, 128, 4, 8, 8},
      {0, 192, 80, 0, 1},
      {0, 272, 4, 8, 5},
      {1, 0, 128, 0, 1},
      {1, 128, 4, 8, 8},
      {1, 192, 80, 0, 1},
      {1, 272, 4, 8, 5},
      {2, 0, 128, 0, 1},
      {2, 128, 4, 8, 8},
      {2, 192, 80, 0, 1},
      {2, 272, 4, 8, 5}}},
    {"444 24x12 map 1,1,1,1,0,1",
     kYcc444,
     24,
     12,
     Bytes{1, 1, 1, 1, 0, 1},
     {{0, 0, 224, 0, 1},
      {0, 288, 32, 0, 1},
      {1, 0, 224, 0, 1},
      {1, 288, 32, 0, 1},
      {2, 0, 224, 0, 1},
      {2, 288, 32, 0, 1}}},
    {"420 20x14 all marked",
     kMean,
     20,
     14,
     Bytes(6, 1),
     {{0, 0, 128, 0, 1},
      {0, 128, 4, 8, 8},
      {0, 192, 96, 0, 1},
      {0, 288, 4, 8, 6},
      {1, 0, 32, 0, 1},
      {1, 32, 2, 4, 4},
      {1, 48, 24, 0, 1},
      {1, 72, 2, 4, 3},
      {2, 0, 32, 0, 1},
      {2, 32, 2, 4, 4},
      {2, 48, 24, 0, 1},
      {2, 72, 2, 4, 3}}},
    {"420 24x12 map 1,1,1,1,0,1",
     kCorner,
     24,
     12,
     Bytes{1, 1, 1, 1, 0, 1},
     {{0, 0, 224, 0, 1},
      {0, 288, 32, 0, 1},
      {1, 0, 56, 0, 1},
      {1, 72, 8, 0, 1},
      {2, 0, 56, 0, 1},
      {2, 72, 8, 0, 1}}},
    {"420 6x4 corner only", kDiagonal, 6, 4, Bytes{1}, {{0, 0, 6, 8, 4}, {1, 0, 3, 4, 2}, {2, 0, 3, 4, 2}}},
    {"420 16x13: bottom row odd",
     kMean,
     16,
     13,
     Bytes(4, 1),
     {{0, 0, 128, 0, 1}, {1, 0, 32, 0, 1}, {2, 0, 32, 0, 1}}},
    {"420 19x13: both odd",
     kMean,
     19,
     13,
     Bytes(6, 1),
     {{0, 0, 128, 0, 1}, {1, 0, 32, 0, 1}, {2, 0, 32, 0, 1}}},
    {"420 9x1: nothing", kMean, 9, 1, Bytes(2, 1), {}},
    {"132 24x12 map 1,1,1,1,0,1",
     kPlanar,
     24,
     12,
     Bytes{1, 1, 1, 1, 0, 1},
     {{0, 0, 224, 0, 1},
      {0, 288, 32, 0, 1},
      {1, 0, 224, 0, 1},
      {1, 288, 32, 0, 1},
      {2, 0, 224, 0, 1},
      {2, 288, 32, 0, 1}}},
};

TEST(ColourWalk, WrittenPositionsAtBlockSize8) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.what);
    const Pic p(c.w, c.h, 8);
    const bool sub = Is420(c.kind);
    // plane_size bounds each span within its own plane, and plane_at moves it to that plane's
    // offset in the converter's buffer.
    const size_t plane_size[3] = {p.s, sub ? p.s / 4 : p.s, sub ? p.s / 4 : p.s};
    const size_t plane_at[3] = {0, p.s, sub ? p.s + p.s / 4 : 2 * p.s};
    std::vector<bool> want(sub ? p.s + p.s / 2 : 3 * p.s, false);
    for (const Span& s : c.written) {
      for (int r = 0; r < s.reps; ++r) {
        for (int k = 0; k < s.count; ++k) {
          // Spans with a single run give step 0, so only first and count matter.
          const size_t at = size_t(s.first) + size_t(r) * s.step + k;
          ASSERT_LT(at, plane_size[s.plane]);
          want[plane_at[s.plane] + at] = true;
        }
      }
    }
    // Two runs with complementary fills: a written byte differs in one of them.
    Bytes img(size_t(c.w) * c.h * 4, 0x80);
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
      Bytes planes(want.size(), fill);
      // Format 44 is a 4-byte layout, matching img's 4 bytes per pixel; only a positive return is
      // required here.
      ASSERT_GT(RunForward(c.kind, img.data(), planes.data(), c.map.data(), p, 44), 0);
      for (size_t i = 0; i < planes.size(); ++i) {
        if (!want[i]) {
          EXPECT_EQ(planes[i], fill) << "written at " << i;
        }
      }
      // Grey 0x80: Y 127, chroma 127, planar 128 in every written sample.
      for (size_t i = 0; i < planes.size(); ++i) {
        if (want[i]) {
          // Neither fill equals 127 or 128, so a sample the converter should write but skips fails
          // in both runs.
          EXPECT_EQ(planes[i], c.kind == kPlanar ? 0x80 : 127) << "not written at " << i;
        }
      }
    }
  }
}

}  // namespace
