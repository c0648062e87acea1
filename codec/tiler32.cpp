// ZVQ matrix-32 block tiler (see tiler32.h).
#include "codec/tiler32.h"

#include <string.h>

namespace {

// Plane layout of one call: where each plane starts and how long its tiles are.
struct PlaneSet {
  // Count of whole M x M blocks in the padded picture; every plane walks the same count and
  // time_map entries.
  int32_t blocks;
  intptr_t offset[3];
  int32_t tile[3];
};

// Example: M = 32, PW = 64, PH = 32 gives S = 2048 and two blocks; 4:2:0 puts the planes at 0,
// 2048 and 2560 with tiles of 1024, 256 and 256.
PlaneSet Layout(int32_t M, int32_t PW, int32_t PH, bool is420) {
  PlaneSet set{};
  const int32_t S = PW * PH;
  const int32_t T = M * M;
  set.blocks = (PW / M) * (PH / M);
  set.offset[0] = 0;
  set.offset[1] = S;
  set.offset[2] = is420 ? static_cast<intptr_t>(S) + S / 4 : 2 * static_cast<intptr_t>(S);
  set.tile[0] = T;
  set.tile[1] = set.tile[2] = is420 ? T / 4 : T;
  return set;
}

// The same tile positions in both buffers: one copy per plane of every
// marked block.
void CopyMarked(const uint8_t* from, uint8_t* to, const uint8_t* time_map, const PlaneSet& set) {
  for (int32_t b = 0; b < set.blocks; ++b) {
    // A block whose state is 0 is skipped, so its bytes in the destination keep their values.
    if (time_map[b] == 0) continue;
    for (int p = 0; p < 3; ++p) {
      // Source and destination use the same offset because the planes are already stored tile by
      // tile.
      const intptr_t at = set.offset[p] + static_cast<intptr_t>(b) * set.tile[p];
      memcpy(to + at, from + at, static_cast<size_t>(set.tile[p]));
    }
  }
}

int32_t Move(const uint8_t* from, uint8_t* to, const uint8_t* time_map, int32_t M, int32_t PW, int32_t PH,
             bool is420) {
  // A PW or PH of 0 passes this check but yields zero blocks and a result of 0.
  if (M <= 0 || PW < 0 || PH < 0) return 0;
  CopyMarked(from, to, time_map, Layout(M, PW, PH, is420));
  const int32_t S = PW * PH;
  // The byte count of the whole plane set, whatever the time map holds: S = 2048 gives 3072
  // (4:2:0) or 6144 (4:4:4).
  return is420 ? S + S / 2 : 3 * S;
}

}  // namespace

int32_t ZVQTileBlocks444(const uint8_t* planes, uint8_t* tiles, const uint8_t* time_map, int32_t M,
                         int32_t PW, int32_t PH) {
  return Move(planes, tiles, time_map, M, PW, PH, false);
}

int32_t ZVQTileBlocks420(const uint8_t* planes, uint8_t* tiles, const uint8_t* time_map, int32_t M,
                         int32_t PW, int32_t PH) {
  return Move(planes, tiles, time_map, M, PW, PH, true);
}

int32_t ZVQUntileBlocks444(const uint8_t* tiles, uint8_t* planes, const uint8_t* time_map, int32_t M,
                           int32_t PW, int32_t PH) {
  // Untiling is the same copy with source and destination swapped.
  return Move(tiles, planes, time_map, M, PW, PH, false);
}

int32_t ZVQUntileBlocks420(const uint8_t* tiles, uint8_t* planes, const uint8_t* time_map, int32_t M,
                           int32_t PW, int32_t PH) {
  return Move(tiles, planes, time_map, M, PW, PH, true);
}
