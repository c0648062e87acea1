// ZVQ inverse block transform: per-size kernels and their plane dispatch.
#include "codec/transform.h"

#include "codec/transform_block.h"

using zvq_xform::InversePlane;
using zvq_xform::PlaneBytes;
using zvq_xform::Quality;

namespace {

using PlaneFn = void (*)(const int8_t*, uint8_t*, const uint8_t*, PlaneBytes, Quality);

// Kernel of the full-size planes and of the 4:2:0 chroma planes by block size.
struct Dispatch {
  int32_t matrix;
  PlaneFn full;
  PlaneFn half;  // null: no 4:2:0 layout at this block size
};

constexpr Dispatch kDispatch[] = {
    {4, &InversePlane<4>, nullptr},
    {8, &InversePlane<8>, &InversePlane<4>},
    {16, &InversePlane<16>, &InversePlane<8>},
    {32, &InversePlane<32>, &InversePlane<16>},
};

const Dispatch* Find(int32_t matrix) {
  for (const Dispatch& d : kDispatch)
    if (d.matrix == matrix) return &d;
  return nullptr;
}

}  // namespace

int32_t ZVQInverseTransform444(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality,
                               uint8_t multi_core) {
  (void)multi_core;
  const Dispatch* d = Find(matrix);
  if (!d) return 0;
  for (int p = 0; p < 3; ++p) {
    const intptr_t offset = static_cast<intptr_t>(p) * S;
    d->full(coefficients + offset, planes + offset, time_map, PlaneBytes{S}, Quality{quality});
  }
  return 3 * S;
}

int32_t ZVQInverseTransform420(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality,
                               uint8_t multi_core) {
  (void)multi_core;
  const Dispatch* d = Find(matrix);
  if (!d || !d->half) return 0;
  const int32_t quarter = S / 4;
  const intptr_t c1 = S;
  const intptr_t c2 = static_cast<intptr_t>(S) + quarter;
  d->full(coefficients, planes, time_map, PlaneBytes{S}, Quality{quality});
  d->half(coefficients + c1, planes + c1, time_map, PlaneBytes{quarter}, Quality{quality});
  d->half(coefficients + c2, planes + c2, time_map, PlaneBytes{quarter}, Quality{quality});
  return S + S / 2;
}

void ZVQInverseDCT4(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                    int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<4>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQInverseDCT8(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                    int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<8>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQInverseDCT16(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<16>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQInverseDCT32(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<32>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}
