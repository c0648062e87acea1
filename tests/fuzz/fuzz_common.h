// Input layouts shared by the fuzz targets and their seed writer.
#pragma once

#include <stdint.h>
#include <stdlib.h>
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

// Hostile input makes the codec log every refusal: millions of lines a
// run. Fuzzing is about the sanitizers, so the log is switched off.
inline void QuietCodecLog() {
#ifdef _WIN32
  _putenv("LOG_LEVEL=-1");
#else
  setenv("LOG_LEVEL", "-1", 1);
#endif
}

}  // namespace zvq_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvq_fuzz::QuietCodecLog();
  return 0;
}
