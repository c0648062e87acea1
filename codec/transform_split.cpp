// ZVQ split transforms: block size 32, one, four or sixteen pieces a tile.
#include "codec/transform.h"

#include "codec/transform_block.h"

using zvq_xform::ForwardBlock;
using zvq_xform::InverseBlock;

namespace {

constexpr int32_t kTile = 1024;        // 32 x 32
constexpr int32_t kChromaTile = 256;   // 16 x 16

// Every piece of side N in a tile of `tile_bytes`, one after another.
template <int N>
void ForwardPieces(const uint8_t* tile, int8_t* coefficients, int32_t tile_bytes, int32_t level) {
  for (int32_t p = 0; p < tile_bytes; p += N * N) ForwardBlock<N>(tile + p, coefficients + p, level);
}

template <int N>
void InversePieces(const int8_t* coefficients, uint8_t* tile, int32_t tile_bytes, int32_t level) {
  for (int32_t p = 0; p < tile_bytes; p += N * N) InverseBlock<N>(coefficients + p, tile + p, level);
}

using ForwardFn = void (*)(const uint8_t*, int8_t*, int32_t, int32_t);
using InverseFn = void (*)(const int8_t*, uint8_t*, int32_t, int32_t);

// Piece sides by state: full-size tiles and 4:2:0 chroma tiles.
struct Split {
  ForwardFn forward_full, forward_half;
  InverseFn inverse_full, inverse_half;
};

constexpr Split kSplit[4] = {
    {nullptr, nullptr, nullptr, nullptr},  // unchanged: not coded
    {&ForwardPieces<32>, &ForwardPieces<16>, &InversePieces<32>, &InversePieces<16>},
    {&ForwardPieces<16>, &ForwardPieces<8>, &InversePieces<16>, &InversePieces<8>},
    {&ForwardPieces<8>, &ForwardPieces<4>, &InversePieces<8>, &InversePieces<4>},
};

// The split of a block state, or null for a block that is not coded.
const Split* SplitOf(uint8_t state) { return (state >= 1 && state <= 3) ? &kSplit[state] : nullptr; }

int32_t Tiles(int32_t S) { return S >= kTile ? S / kTile : 0; }

}  // namespace

int32_t ZVQForwardSplitTransform444(const uint8_t* tiles, int8_t* coefficients,
                                    const uint8_t* time_map, int32_t S, int32_t quality,
                                    uint8_t /*multi_core*/) {
  const int32_t n = Tiles(S);
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    for (int p = 0; p < 3; ++p) {
      const intptr_t at = static_cast<intptr_t>(p) * S + static_cast<intptr_t>(b) * kTile;
      split->forward_full(tiles + at, coefficients + at, kTile, quality);
    }
  }
  return 3 * S;
}

int32_t ZVQForwardSplitTransform420(const uint8_t* tiles, int8_t* coefficients,
                                    const uint8_t* time_map, int32_t S, int32_t quality,
                                    uint8_t /*multi_core*/) {
  const int32_t n = Tiles(S);
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + S / 4;
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    const intptr_t y = static_cast<intptr_t>(b) * kTile;
    const intptr_t c = static_cast<intptr_t>(b) * kChromaTile;
    split->forward_full(tiles + y, coefficients + y, kTile, quality);
    split->forward_half(tiles + c1 + c, coefficients + c1 + c, kChromaTile, quality);
    split->forward_half(tiles + c2 + c, coefficients + c2 + c, kChromaTile, quality);
  }
  return S + S / 2;
}

int32_t ZVQInverseSplitTransform444(const int8_t* coefficients, uint8_t* tiles,
                                    const uint8_t* time_map, int32_t S, int32_t quality,
                                    uint8_t /*multi_core*/) {
  const int32_t n = Tiles(S);
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    for (int p = 0; p < 3; ++p) {
      const intptr_t at = static_cast<intptr_t>(p) * S + static_cast<intptr_t>(b) * kTile;
      split->inverse_full(coefficients + at, tiles + at, kTile, quality);
    }
  }
  return 3 * S;
}

int32_t ZVQInverseSplitTransform420(const int8_t* coefficients, uint8_t* tiles,
                                    const uint8_t* time_map, int32_t S, int32_t quality,
                                    uint8_t /*multi_core*/) {
  const int32_t n = Tiles(S);
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + S / 4;
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    const intptr_t y = static_cast<intptr_t>(b) * kTile;
    const intptr_t c = static_cast<intptr_t>(b) * kChromaTile;
    split->inverse_full(coefficients + y, tiles + y, kTile, quality);
    split->inverse_half(coefficients + c1 + c, tiles + c1 + c, kChromaTile, quality);
    split->inverse_half(coefficients + c2 + c, tiles + c2 + c, kChromaTile, quality);
  }
  return S + S / 2;
}
