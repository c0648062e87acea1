#include "zvq_blockmap.h"

#include <string.h>

#include <initializer_list>

#include "zvq.h"
#include "zvq_simd.h"

namespace {

// Counts and copies the differing pixels of one row segment. The segment is
// compared whole first: most rows of a screen do not change.
template <typename Pixel>
inline uint32_t SyncSegment(Pixel* ref, const Pixel* img, int n) {
  if (memcmp(ref, img, (size_t)n * sizeof(Pixel)) == 0) return 0;
  uint32_t count = 0;
  for (int x = 0; x < n; ++x) {
    Pixel a, b;
    memcpy(&a, img + x, sizeof a);
    memcpy(&b, ref + x, sizeof b);
    uint32_t differs = a != b;
    count += differs;
    if (differs) memcpy(ref + x, &a, sizeof a);
  }
  return count;
}

inline uint8_t NextState(uint32_t changed, uint8_t previous, uint32_t heavy) {
  if (changed >= heavy) return ZVQ_BLOCK_HEAVY;
  if (changed > 0 || previous == ZVQ_BLOCK_MEDIUM || previous == ZVQ_BLOCK_HEAVY) return ZVQ_BLOCK_LIGHT;
  return ZVQ_BLOCK_UNCHANGED;
}

// Differing pixels of one block; 32-bit blocks go through the vector
// kernels of zvq_simd.h, which give the same count and the same copies.
struct BlockSync {
  const ZVQKernels* kernels;
  uint32_t operator()(uint32_t* ref, const uint32_t* img, size_t width, int32_t cols, int32_t rows) const {
    return kernels->sync_block32(ref, img, width, cols, rows);
  }
  uint32_t operator()(uint16_t* ref, const uint16_t* img, size_t width, int32_t cols, int32_t rows) const {
    uint32_t changed = 0;
    for (int32_t y = 0; y < rows; ++y)
      changed += SyncSegment(ref + (size_t)y * width, img + (size_t)y * width, cols);
    return changed;
  }
};

template <typename Pixel>
int32_t Detect(Pixel* ref, const Pixel* img, uint8_t* time_map, int32_t width, int32_t height, int32_t m) {
  const BlockSync sync{ZVQActiveKernels()};
  const int32_t bx = width / m + (width % m ? 1 : 0);
  const int32_t by = height / m + (height % m ? 1 : 0);
  const uint32_t heavy = (uint32_t)(m * m / 2);
  int32_t marked = 0;
  for (int32_t j = 0; j < by; ++j) {
    const int32_t y0 = j * m;
    const int32_t rows = height - y0 < m ? height - y0 : m;
    uint8_t* band_states = time_map + (size_t)j * (size_t)bx;
    // A band of block rows is one run of memory in both buffers. Most bands
    // of a screen do not change, and one compare of the whole band runs at
    // the speed of memory, where the block walk pays for every block.
    const size_t band = (size_t)y0 * (size_t)width;
    if (memcmp(ref + band, img + band, (size_t)rows * (size_t)width * sizeof(Pixel)) == 0) {
      for (int32_t i = 0; i < bx; ++i) {
        band_states[i] = NextState(0, band_states[i], heavy);
        marked += band_states[i] != ZVQ_BLOCK_UNCHANGED;
      }
      continue;
    }
    for (int32_t i = 0; i < bx; ++i) {
      const int32_t x0 = i * m;
      const int32_t cols = width - x0 < m ? width - x0 : m;
      const size_t at = (size_t)y0 * (size_t)width + (size_t)x0;
      const uint32_t changed = sync(ref + at, img + at, (size_t)width, cols, rows);
      uint8_t* state = band_states + i;
      *state = NextState(changed, *state, heavy);
      marked += *state != ZVQ_BLOCK_UNCHANGED;
    }
  }
  return marked;
}

// What coding a whole partial bottom row for the tail counts in steps of the
// moved coefficient: a row of a wide picture is hundreds of blocks, a step or
// two of one coefficient is corrected by the next frame.
constexpr int32_t kRowCost = 3;

// Whether byte x names the tail as needs asks; *row_added when the partial
// bottom row becomes coded for it.
bool Names(const ZVQTailNeeds& n, uint8_t x, bool* row_added) {
  bool row_on = false, row_off = false;
  for (uint32_t t = 0; t < n.count; ++t) {
    const uint8_t field = (uint8_t)((x >> (2 * t)) & 3);
    if (!(n.allowed[t] >> field & 1)) return false;
    if (n.in_row[t]) (field ? row_on : row_off) = true;
  }
  if (row_on && row_off) return false;
  if (row_off && n.row_coded) return false;
  *row_added = row_on && !n.row_coded;
  return true;
}

}  // namespace

ZVQTailPlan ZVQPlanTail(const ZVQTailNeeds* needs, int32_t value, uint8_t prev) {
  ZVQTailPlan best{value, {0, 0, 0}, 0};
  int32_t best_score = -1;
  for (int32_t d = 0; d < 256 && (best_score < 0 || d < best_score); ++d) {
    for (int32_t v : {value - d, value + d}) {
      if (v < -128 || v > 127) continue;
      const uint8_t x = (uint8_t)((uint8_t)v ^ prev);
      bool row_added = false;
      if (!Names(*needs, x, &row_added)) continue;
      const int32_t score = d + (row_added ? kRowCost : 0);
      if (best_score >= 0 && score >= best_score) continue;
      best_score = score;
      best.value = v;
      best.row_added = row_added ? 1 : 0;
      for (uint32_t t = 0; t < 3; ++t) best.states[t] = t < needs->count ? (uint8_t)((x >> (2 * t)) & 3) : 0;
    }
  }
  return best;
}

int ZVQTailNamedBy(const ZVQTailNeeds* needs, uint8_t x) {
  bool row_added = false;
  return Names(*needs, x, &row_added) && !row_added ? 1 : 0;
}

int32_t ZVQDetectChanges(uint8_t* reference, const uint8_t* image, uint8_t* time_map, int32_t width,
                         int32_t height, int32_t matrix, uint32_t image_bits) {
  if (width <= 0 || height <= 0 || matrix <= 0) return 0;
  if (image_bits == 32)
    return Detect(reinterpret_cast<uint32_t*>(reference), reinterpret_cast<const uint32_t*>(image), time_map,
                  width, height, matrix);
  if (image_bits == 16)
    return Detect(reinterpret_cast<uint16_t*>(reference), reinterpret_cast<const uint16_t*>(image), time_map,
                  width, height, matrix);
  return 0;
}

uint32_t ZVQPackMap(const uint8_t* time_map, uint8_t* packed, uint32_t mapsize) {
  const uint32_t n = mapsize / 4;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* s = time_map + 4 * k;
    packed[k] = (uint8_t)((s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6);
  }
  return n;
}

uint32_t ZVQUnpackMap(uint8_t* time_map, const uint8_t* packed, uint32_t mapsize) {
  for (uint32_t b = 0; b < mapsize; ++b) time_map[b] = (uint8_t)((packed[b / 4] >> (2 * (b % 4))) & 3);
  return mapsize / 4;
}
