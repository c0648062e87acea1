// Pack format 1 decompression of arbitrary streams into an exactly sized
// buffer; then the input round-trips through the compressor.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "codec/zvq_compress.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs too short to hold the length prefix are skipped; the prefix sets the output capacity
  // and the remaining bytes are the stream.
  if (size < zvq_fuzz::kLengthPrefix) return 0;
  const int32_t capacity = zvq_fuzz::ExpectedOf(data);
  std::vector<uint8_t> stream(data + zvq_fuzz::kLengthPrefix, data + size);
  std::vector<uint8_t> out((size_t)capacity);
  int32_t r = ZVQDecompressRLE(stream.data(), (int32_t)stream.size(), out.data(), capacity);
  // A result above the capacity means the decoder reports more bytes than the buffer holds.
  if (r > capacity) abort();

  const int32_t n = (int32_t)stream.size();
  // For n = 1016 the area is 1016 + 2 + 3 = 1021 bytes.
  std::vector<uint8_t> packed((size_t)(n + n / 508 + 3));
  int32_t m = ZVQCompressRLE(stream.data(), packed.data(), n, (int32_t)packed.size());
  if (m <= 0) abort();
  std::vector<uint8_t> back((size_t)n);
  if (ZVQDecompressRLE(packed.data(), m, back.data(), n) != n || back != stream) abort();
  return 0;
}
