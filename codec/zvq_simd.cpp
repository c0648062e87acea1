// The scalar kernel table and the one-time choice of the table in use.
#include "codec/zvq_simd.h"

#include <string.h>

#include <atomic>

#include "codec/colour_pixel.h"
#include "codec/transform_block.h"
#include "codec/zvq_platform.h"

namespace {

void ScalarPlane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
                  int32_t quality) {
  // Each 8x8 tile is 64 samples, so 100 blocks give a plane span of 6400 bytes.
  zvq_xform::ForwardPlane<8>(samples, coefficients, time_map, zvq_xform::PlaneBytes{blocks * 64},
                             zvq_xform::Quality{quality});
}

void ScalarPlane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
                  int32_t quality) {
  // A 4x4 tile is 16 samples, so the span is blocks x 16.
  zvq_xform::ForwardPlane<4>(samples, coefficients, time_map, zvq_xform::PlaneBytes{blocks * 16},
                             zvq_xform::Quality{quality});
}

inline zvq_colour::Rgb Load32(const uint8_t* p, int red_first) {
  // With red_first unset, red is read from byte 2 and blue from byte 0; green stays at byte 1.
  return red_first ? zvq_colour::Rgb{p[0], p[1], p[2]} : zvq_colour::Rgb{p[2], p[1], p[0]};
}

void ScalarYcc444(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, size_t S, int row) {
  using namespace zvq_colour;
  // Each pass moves one pixel row down by stride bytes and one tile row down by row samples; C1
  // and C2 sit one and two whole planes (S) behind Y.
  for (int j = 0; j < 8; ++j, pixels += stride, y += row) {
    for (int i = 0; i < 8; ++i) {
      const Rgb c = Load32(pixels + 4 * i, red_first);
      y[i] = uint8_t(Luma(c.r, c.g, c.b));
      y[S + i] = uint8_t(RedDiff(c.r, c.g, c.b));
      y[2 * S + i] = uint8_t(BlueDiff(c.r, c.g, c.b));
    }
  }
}

void ScalarYcc420(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1, uint8_t* c2,
                  int row) {
  using namespace zvq_colour;
  // Each pass covers a 2x2 group row, so pixels and y step two rows, while the half-size chroma
  // tiles step one chroma row of row / 2.
  for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride, y += 2 * row, c1 += row / 2, c2 += row / 2) {
    for (int gx = 0; gx < 4; ++gx) {
      const Rgb a = Load32(pixels + 8 * gx, red_first), b = Load32(pixels + 8 * gx + 4, red_first);
      const Rgb c = Load32(pixels + stride + 8 * gx, red_first);
      const Rgb d = Load32(pixels + stride + 8 * gx + 4, red_first);
      y[2 * gx] = uint8_t(Luma(a.r, a.g, a.b));
      y[2 * gx + 1] = uint8_t(Luma(b.r, b.g, b.b));
      y[row + 2 * gx] = uint8_t(Luma(c.r, c.g, c.b));
      y[row + 2 * gx + 1] = uint8_t(Luma(d.r, d.g, d.b));
      // The sums of the group's four pixels (at most 4 x 255 = 1020 each) give one C1 and one C2
      // sample for the whole group.
      const int sr = a.r + b.r + c.r + d.r, sg = a.g + b.g + c.g + d.g, sb = a.b + b.b + c.b + d.b;
      c1[gx] = uint8_t(RedDiffSum(sr, sg, sb));
      c2[gx] = uint8_t(BlueDiffSum(sr, sg, sb));
    }
  }
}

// The reference is brought up to date in place, so the next call counts only pixels changed since
// this one.
uint32_t ScalarSync32(uint32_t* reference, const uint32_t* image, size_t width, int cols, int rows) {
  uint32_t count = 0;
  for (int y = 0; y < rows; ++y, reference += width, image += width) {
    // Most rows of a screen do not change: compare the segment whole first.
    if (memcmp(reference, image, (size_t)cols * 4) == 0) continue;
    for (int x = 0; x < cols; ++x) {
      if (reference[x] != image[x]) {
        reference[x] = image[x];
        ++count;
      }
    }
  }
  return count;
}

const ZVQKernels kScalar = {
    "scalar", ScalarPlane8, ScalarPlane4, ScalarYcc444, ScalarYcc420, ScalarSync32,
};

// Kernel levels from the narrowest; a table's name is its level.
const char* const kLevels[] = {"scalar", "sse2", "ssse3", "avx2"};
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

// Only a is lowered, so b must be lowercase; "AVX2" matches "avx2".
bool SameName(const char* a, const char* b) {  // ASCII, case ignored
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

int LevelOf(const char* name) {
  for (int i = 0; i < kLevelCount; ++i)
    if (SameName(name, kLevels[i])) return i;
  // kLevelCount is above every level, so an unknown name removes no table.
  return kLevelCount;  // unknown: no limit
}

const ZVQKernels* Choose() {
  char limit[16];
  // ZVQGetEnv leaves limit empty when the variable is unset or longer than 15 characters, which
  // picks the widest table.
  ZVQGetEnv("ZVQ_KERNELS", limit, sizeof(limit));
  return ZVQChooseKernels(limit);
}

}  // namespace

const ZVQKernels* ZVQChooseKernels(const char* limit) {
  const ZVQKernels* tables[kLevelCount];
  const int n = ZVQAvailableKernels(tables, kLevelCount);
  const int level = limit && *limit ? LevelOf(limit) : kLevelCount;
  // Slot 0 holds the scalar table whenever capacity is at least 1, so pick is never null.
  const ZVQKernels* pick = tables[0];
  for (int i = 0; i < n; ++i)
    if (LevelOf(tables[i]->name) <= level) pick = tables[i];
  return pick;
}

const ZVQKernels* ZVQScalarKernels(void) {
  return &kScalar;
}

int ZVQAvailableKernels(const ZVQKernels** tables, int capacity) {
  int n = 0;
  if (n < capacity) tables[n++] = &kScalar;
  const ZVQKernels* sse2 = ZVQSse2Kernels();
  if (sse2 && n < capacity) tables[n++] = sse2;
#if defined(__i386__) || defined(__x86_64__)
  // The CPU feature data must be set up before the supports checks below can read it.
  __builtin_cpu_init();  // the choice may come before the runtime's own start-up code
  const ZVQKernels* ssse3 = ZVQSsse3Kernels();
  // The table order must follow kLevels, because the chooser takes the last table that fits.
  if (ssse3 && n < capacity && __builtin_cpu_supports("ssse3")) tables[n++] = ssse3;
  const ZVQKernels* avx2 = ZVQAvx2Kernels();
  if (avx2 && n < capacity && __builtin_cpu_supports("avx2")) tables[n++] = avx2;
#endif
  return n;
}

namespace {
// Chosen at the first call; replaced only by ZVQUseKernels.
std::atomic<const ZVQKernels*> g_active{nullptr};
}  // namespace

const ZVQKernels* ZVQActiveKernels(void) {
  const ZVQKernels* k = g_active.load(std::memory_order_acquire);
  // Two first callers may both run Choose, and the later store wins.
  if (!k) {
    k = Choose();
    g_active.store(k, std::memory_order_release);
  }
  return k;
}

void ZVQUseKernels(const ZVQKernels* kernels) {
  // A null argument reads ZVQ_KERNELS again, so a limit set since start-up takes effect.
  g_active.store(kernels ? kernels : Choose(), std::memory_order_release);
}

const char* ZVQSimdName(void) {
  return ZVQActiveKernels()->name;
}
