// Pack format 2 decompression of arbitrary streams into an exactly sized
// buffer; then the input round-trips through the compressor.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "codec/zvq_compress.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < zvq_fuzz::kLengthPrefix) return 0;
  const int32_t expected = zvq_fuzz::ExpectedOf(data);
  std::vector<uint8_t> stream(data + zvq_fuzz::kLengthPrefix, data + size);
  std::vector<uint8_t> out((size_t)expected);
  int32_t r = ZVQDecompressLZ(stream.data(), (int32_t)stream.size(), out.data(), expected, expected);
  if (r != expected && r != -1) abort();

  std::vector<uint8_t> packed(stream.size() + 12);
  int32_t n = ZVQCompressLZ(stream.data(), packed.data(), (int32_t)stream.size(), (int32_t)packed.size());
  if (n > 0) {
    // The same stream in a destination of exactly its length; one byte less
    // gives 0 and nothing written past it.
    std::vector<uint8_t> exact((size_t)n + 1, 0xEE);
    if (ZVQCompressLZ(stream.data(), exact.data(), (int32_t)stream.size(), n) != n ||
        memcmp(exact.data(), packed.data(), (size_t)n) != 0 || exact[(size_t)n] != 0xEE)
      abort();
    std::fill(exact.begin(), exact.end(), 0xEE);
    if (ZVQCompressLZ(stream.data(), exact.data(), (int32_t)stream.size(), n - 1) != 0 ||
        exact[(size_t)n - 1] != 0xEE || exact[(size_t)n] != 0xEE)
      abort();
    std::vector<uint8_t> back(stream.size());
    packed.resize((size_t)n);
    if (ZVQDecompressLZ(packed.data(), n, back.data(), (int32_t)back.size(), (int32_t)back.size()) !=
            (int32_t)stream.size() ||
        back != stream)
      abort();
  }
  return 0;
}
