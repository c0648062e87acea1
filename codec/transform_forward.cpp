// ZVQ forward block transform: per-size kernels and their plane dispatch.
#include "codec/transform.h"

#include "codec/transform_block.h"
#include "codec/transform_dispatch.h"
#include "codec/zvq_simd.h"

using zvq_xform::ForwardPlane;
using zvq_xform::PlaneBytes;
using zvq_xform::Quality;

namespace {

// The 8x8 and 4x4 walks, the encoder's own road, run on the fastest kernels
// the processor has (zvq_simd.h), which give the bytes of ForwardPlane.
void FastPlane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, PlaneBytes bytes,
                Quality quality) {
  // The kernel takes a count of 8x8 blocks, not bytes: 64 bytes a block, so 4096 bytes give 64
  // blocks. A byte count of zero or below gives no blocks, and a tail shorter than 64 bytes is
  // left untouched.
  ZVQActiveKernels()->forward_plane8(samples, coefficients, time_map, bytes.value > 0 ? bytes.value / 64 : 0,
                                     quality.value);
}

void FastPlane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, PlaneBytes bytes,
                Quality quality) {
  // The same conversion for 4x4 blocks, 16 bytes each: 1024 bytes give 64 blocks, and zero or a
  // negative count gives none.
  ZVQActiveKernels()->forward_plane4(samples, coefficients, time_map, bytes.value > 0 ? bytes.value / 16 : 0,
                                     quality.value);
}

// Each half kernel is the side below the full one, since a 4:2:0 chroma plane has a quarter of the
// luma bytes. Side 4 has no half kernel, so the 4:2:0 walk returns 0 for it. Any matrix not listed
// here, say 12, gives 0 from both walks.
constexpr zvq_xform::PlaneDispatch<uint8_t, int8_t> kDispatch[] = {
    {4, &FastPlane4, nullptr},
    {8, &FastPlane8, &FastPlane4},
    {16, &ForwardPlane<16>, &FastPlane8},
    {32, &ForwardPlane<32>, &ForwardPlane<16>},
};

}  // namespace

// The multi-core byte is ignored and the planes are walked on the calling thread. For S = 4096 the
// result is 12288, or 0 for an unlisted matrix.
int32_t ZVQForwardTransform444(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return zvq_xform::DispatchPlanes444(kDispatch, matrix, planes, coefficients, time_map, S, quality);
}

// For S = 4096 the result is 4096 + 2048 = 6144. Matrix 4 returns 0 and writes nothing.
int32_t ZVQForwardTransform420(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t /*multi_core*/) {
  return zvq_xform::DispatchPlanes420(kDispatch, matrix, planes, coefficients, time_map, S, quality);
}

// plane_size is a byte count. It goes to the same vector kernel the 4x4 plane walk uses.
void ZVQForwardDCT4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t /*multi_core*/) {
  FastPlane4(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQForwardDCT8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t /*multi_core*/) {
  FastPlane8(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

// Sides 16 and 32 have no vector kernel here and run the template ForwardPlane.
void ZVQForwardDCT16(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  ForwardPlane<16>(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}

void ZVQForwardDCT32(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t /*multi_core*/) {
  ForwardPlane<32>(samples, coefficients, time_map, PlaneBytes{plane_size}, Quality{quality});
}
