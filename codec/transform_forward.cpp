// ZVQ forward block transform: per-size kernels and their plane dispatch.
#include "codec/transform.h"

#include "codec/transform_block.h"
#include "codec/zvq_simd.h"

using zvq_xform::ForwardPlane;
using zvq_xform::PlaneBytes;
using zvq_xform::Quality;

namespace {

using PlaneFn = void (*)(const uint8_t*, int8_t*, const uint8_t*, PlaneBytes, Quality);

// The 8x8 and 4x4 walks, the encoder's own road, run on the fastest kernels
// the processor has (zvq_simd.h), which give the bytes of ForwardPlane.
void FastPlane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                PlaneBytes bytes, Quality quality) {
  ZVQActiveKernels()->forward_plane8(samples, coefficients, time_map,
                                     bytes.value > 0 ? bytes.value / 64 : 0, quality.value);
}

void FastPlane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                PlaneBytes bytes, Quality quality) {
  ZVQActiveKernels()->forward_plane4(samples, coefficients, time_map,
                                     bytes.value > 0 ? bytes.value / 16 : 0, quality.value);
}

// Kernel of the full-size planes and of the 4:2:0 chroma planes by block size.
struct Dispatch {
  int32_t matrix;
  PlaneFn full;
  PlaneFn half;  // null: no 4:2:0 layout at this block size
};

constexpr Dispatch kDispatch[] = {
    {4, &FastPlane4, nullptr},
    {8, &FastPlane8, &FastPlane4},
    {16, &ForwardPlane<16>, &FastPlane8},
    {32, &ForwardPlane<32>, &ForwardPlane<16>},
};

const Dispatch* Find(int32_t matrix) {
  for (const Dispatch& d : kDispatch)
    if (d.matrix == matrix) return &d;
  return nullptr;
}

}  // namespace

int32_t ZVQForwardTransform444(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality,
                               uint8_t multi_core) {
  (void)multi_core;
  const Dispatch* d = Find(matrix);
  if (!d) return 0;
  for (int p = 0; p < 3; ++p) {
    const intptr_t offset = static_cast<intptr_t>(p) * S;
    d->full(planes + offset, coefficients + offset, time_map, PlaneBytes{S}, Quality{quality});
  }
  return 3 * S;
}

int32_t ZVQForwardTransform420(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality,
                               uint8_t multi_core) {
  (void)multi_core;
  const Dispatch* d = Find(matrix);
  if (!d || !d->half) return 0;
  const int32_t quarter = S / 4;
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + quarter;
  d->full(planes, coefficients, time_map, PlaneBytes{S}, Quality{quality});
  d->half(planes + c1, coefficients + c1, time_map, PlaneBytes{quarter}, Quality{quality});
  d->half(planes + c2, coefficients + c2, time_map, PlaneBytes{quarter}, Quality{quality});
  return S + S / 2;
}

void ZVQForwardDCT4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                    int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  FastPlane4(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQForwardDCT8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                    int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  FastPlane8(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQForwardDCT16(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  ForwardPlane<16>(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQForwardDCT32(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  ForwardPlane<32>(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}
