// ZVQ split transforms: block size 32, one, four or sixteen pieces a tile.
#include "codec/transform.h"

#include "codec/transform_block.h"

using zvq_xform::ForwardBlock;
using zvq_xform::InverseBlock;

namespace {

constexpr int32_t kTile = 1024;       // 32 x 32
constexpr int32_t kChromaTile = 256;  // 16 x 16

// Every piece of side N in a tile of `tile_bytes`, one after another.
template <int N>
void ForwardPieces(const uint8_t* tile, int8_t* coefficients, int32_t tile_bytes, int32_t level) {
  for (int32_t p = 0; p < tile_bytes; p += N * N) ForwardBlock<N>(tile + p, coefficients + p, level);
}

template <int N>
void InversePieces(const int8_t* coefficients, uint8_t* tile, int32_t tile_bytes, int32_t level) {
  for (int32_t p = 0; p < tile_bytes; p += N * N) InverseBlock<N>(coefficients + p, tile + p, level);
}

// Piece walks of one direction: full-size tiles and 4:2:0 chroma tiles.
template <typename In, typename Out>
struct Pieces {
  void (*full)(const In*, Out*, int32_t, int32_t);
  void (*half)(const In*, Out*, int32_t, int32_t);
};

// Piece sides by state.
struct Split {
  Pieces<uint8_t, int8_t> forward;
  Pieces<int8_t, uint8_t> inverse;
};

constexpr Split kSplit[4] = {
    {{nullptr, nullptr}, {nullptr, nullptr}},  // unchanged: not coded
    {{&ForwardPieces<32>, &ForwardPieces<16>}, {&InversePieces<32>, &InversePieces<16>}},
    {{&ForwardPieces<16>, &ForwardPieces<8>}, {&InversePieces<16>, &InversePieces<8>}},
    {{&ForwardPieces<8>, &ForwardPieces<4>}, {&InversePieces<8>, &InversePieces<4>}},
};

// The split of a block state, or null for a block that is not coded.
const Split* SplitOf(uint8_t state) {
  return (state >= 1 && state <= 3) ? &kSplit[state] : nullptr;
}

int32_t Tiles(int32_t S) {
  return S >= kTile ? S / kTile : 0;
}

// Three planes of S bytes, tile by tile, in the direction kDir picks.
template <typename In, typename Out, Pieces<In, Out> Split::*kDir>
int32_t Walk444(const In* in, Out* out, const uint8_t* time_map, int32_t S, int32_t quality) {
  const int32_t n = Tiles(S);
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    const Pieces<In, Out>& pieces = split->*kDir;
    for (int p = 0; p < 3; ++p) {
      const intptr_t at = static_cast<intptr_t>(p) * S + static_cast<intptr_t>(b) * kTile;
      pieces.full(in + at, out + at, kTile, quality);
    }
  }
  return 3 * S;
}

// A luma plane of S bytes and two chroma planes of S / 4, a tile of each at
// a time.
template <typename In, typename Out, Pieces<In, Out> Split::*kDir>
int32_t Walk420(const In* in, Out* out, const uint8_t* time_map, int32_t S, int32_t quality) {
  const int32_t n = Tiles(S);
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + S / 4;
  for (int32_t b = 0; b < n; ++b) {
    const Split* split = SplitOf(time_map[b]);
    if (!split) continue;
    const Pieces<In, Out>& pieces = split->*kDir;
    const intptr_t y = static_cast<intptr_t>(b) * kTile;
    const intptr_t c = static_cast<intptr_t>(b) * kChromaTile;
    pieces.full(in + y, out + y, kTile, quality);
    pieces.half(in + c1 + c, out + c1 + c, kChromaTile, quality);
    pieces.half(in + c2 + c, out + c2 + c, kChromaTile, quality);
  }
  return S + S / 2;
}

}  // namespace

int32_t ZVQForwardSplitTransform444(const uint8_t* tiles, int8_t* coefficients, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return Walk444<uint8_t, int8_t, &Split::forward>(tiles, coefficients, time_map, S, quality);
}

int32_t ZVQForwardSplitTransform420(const uint8_t* tiles, int8_t* coefficients, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return Walk420<uint8_t, int8_t, &Split::forward>(tiles, coefficients, time_map, S, quality);
}

int32_t ZVQInverseSplitTransform444(const int8_t* coefficients, uint8_t* tiles, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return Walk444<int8_t, uint8_t, &Split::inverse>(coefficients, tiles, time_map, S, quality);
}

int32_t ZVQInverseSplitTransform420(const int8_t* coefficients, uint8_t* tiles, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return Walk420<int8_t, uint8_t, &Split::inverse>(coefficients, tiles, time_map, S, quality);
}
