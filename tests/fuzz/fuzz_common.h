// Input layouts shared by the fuzz targets and their seed writer.
#pragma once

#include <stdint.h>
#include <string.h>

namespace zvq_fuzz {

// Decompressor inputs: a 2-byte little-endian expected length, then the stream.
constexpr size_t kLengthPrefix = 2;

inline int32_t ExpectedOf(const uint8_t* data) {
  return (int32_t)(data[0] | data[1] << 8);
}

// Decode inputs: frames one after another, each 88 + pack_length bytes.
// Pictures larger than this are skipped to keep each run fast.
constexpr int32_t kMaxPixels = 320 * 240;

}  // namespace zvq_fuzz
