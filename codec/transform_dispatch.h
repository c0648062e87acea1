// ZVQ block transform, inside view: the per-size plane kernels behind the
// 4:4:4 and 4:2:0 plane walks, shared by the forward and the inverse
// transforms. Not part of the codec's interface.
#ifndef ORV_CODEC_TRANSFORM_DISPATCH_H
#define ORV_CODEC_TRANSFORM_DISPATCH_H

#include <stdint.h>

#include "codec/transform_block.h"

namespace zvq_xform {

// Kernel of the full-size planes and of the 4:2:0 chroma planes of one block
// size; In and Out are the byte types a direction reads and writes.
template <typename In, typename Out>
struct PlaneDispatch {
  using PlaneFn = void (*)(const In*, Out*, const uint8_t*, PlaneBytes, Quality);
  int32_t matrix;
  PlaneFn full;
  PlaneFn half;  // null: no 4:2:0 layout at this block size
};

template <typename In, typename Out, int K>
const PlaneDispatch<In, Out>* FindDispatch(const PlaneDispatch<In, Out> (&table)[K], int32_t matrix) {
  for (const PlaneDispatch<In, Out>& d : table)
    if (d.matrix == matrix) return &d;
  return nullptr;
}

// Three planes of S bytes each; 0 for a block size the table does not hold.
template <typename In, typename Out, int K>
int32_t DispatchPlanes444(const PlaneDispatch<In, Out> (&table)[K], int32_t matrix, const In* in, Out* out,
                          const uint8_t* time_map, int32_t S, int32_t quality) {
  const PlaneDispatch<In, Out>* d = FindDispatch(table, matrix);
  if (!d) return 0;
  for (int p = 0; p < 3; ++p) {
    const intptr_t offset = static_cast<intptr_t>(p) * S;
    d->full(in + offset, out + offset, time_map, PlaneBytes{S}, Quality{quality});
  }
  return 3 * S;
}

// A luma plane of S bytes and two chroma planes of S / 4; 0 for a block size
// without a 4:2:0 layout.
template <typename In, typename Out, int K>
int32_t DispatchPlanes420(const PlaneDispatch<In, Out> (&table)[K], int32_t matrix, const In* in, Out* out,
                          const uint8_t* time_map, int32_t S, int32_t quality) {
  const PlaneDispatch<In, Out>* d = FindDispatch(table, matrix);
  if (!d || !d->half) return 0;
  const int32_t quarter = S / 4;
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + quarter;
  d->full(in, out, time_map, PlaneBytes{S}, Quality{quality});
  d->half(in + c1, out + c1, time_map, PlaneBytes{quarter}, Quality{quality});
  d->half(in + c2, out + c2, time_map, PlaneBytes{quarter}, Quality{quality});
  return S + S / 2;
}

}  // namespace zvq_xform

#endif  // ORV_CODEC_TRANSFORM_DISPATCH_H
