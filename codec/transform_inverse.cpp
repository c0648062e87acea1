// ZVQ inverse block transform: per-size kernels and their plane dispatch.
#include "codec/transform.h"

#include "codec/transform_block.h"
#include "codec/transform_dispatch.h"

using zvq_xform::InversePlane;
using zvq_xform::PlaneBytes;
using zvq_xform::Quality;

namespace {

// Every side runs the template InversePlane, with no vector kernels. As in the forward table, the
// half kernel is the next smaller side, and side 4 has no 4:2:0 layout.
constexpr zvq_xform::PlaneDispatch<int8_t, uint8_t> kDispatch[] = {
    {4, &InversePlane<4>, nullptr},
    {8, &InversePlane<8>, &InversePlane<4>},
    {16, &InversePlane<16>, &InversePlane<8>},
    {32, &InversePlane<32>, &InversePlane<16>},
};

}  // namespace

// Writes three planes of S sample bytes from the coefficients and returns 3 * S, for example 12288
// for S = 4096. An unlisted matrix returns 0 and writes nothing.
int32_t ZVQInverseTransform444(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return zvq_xform::DispatchPlanes444(kDispatch, matrix, coefficients, planes, time_map, S, quality);
}

// Returns S + S / 2, for example 6144 for S = 4096. It returns 0 for matrix 4 or an unlisted
// matrix, and then no plane is written.
int32_t ZVQInverseTransform420(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return zvq_xform::DispatchPlanes420(kDispatch, matrix, coefficients, planes, time_map, S, quality);
}

// plane_size is passed through unchanged as a byte count. The multi-core byte is ignored here as
// in every entry point of this file.
void ZVQInverseDCT4(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<4>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQInverseDCT8(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<8>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQInverseDCT16(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<16>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}

// The same direct call for side 32, with no check on the matrix and no table lookup.
void ZVQInverseDCT32(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  InversePlane<32>(coefficients, samples, time_map, PlaneBytes{plane_size}, Quality{quality});
}
