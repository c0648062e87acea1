// Frames as hostile input: a stream of frames through one decoder, each with
// exactly the frame's bytes and an image of exactly the picture's size.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codec/zvq.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVQHandle h = ZVQCreate();
  if (!h) return 0;
  if (size > 0 && (data[0] & 1)) ZVQClearFlags(h, ZVQ_FLAG_DEBLOCK);
  if (size > 0 && (data[0] & 2)) ZVQSetDecodeImageFormat(h, ZVQ_FRAME_420_MEAN);
  size_t at = 0;
  for (int frames = 0; frames < 8 && size - at >= ZVQ_HEADER_SIZE; ++frames) {
    ZVQFrameHeader hd;
    ZVQHeaderUnchain(data + at, reinterpret_cast<uint32_t*>(&hd), ZVQ_HEADER_SIZE);
    size_t length = size - at;
    if ((uint64_t)hd.pack_length + ZVQ_HEADER_SIZE < length) length = ZVQ_HEADER_SIZE + hd.pack_length;
    if (hd.width > 0 && hd.height > 0 && (int64_t)hd.width * hd.height > zvq_fuzz::kMaxPixels) break;
    size_t pixels = hd.width > 0 && hd.height > 0 ? (size_t)hd.width * (size_t)hd.height : 1;
    std::vector<uint8_t> frame(data + at, data + at + length);
    std::vector<uint8_t> image(pixels * 4);
    int quality = -1;
    ZVQDecodeFrameEx(h, frame.data(), (uint32_t)frame.size(), image.data(), (uint32_t)image.size(), &quality);
    at += length;
  }
  ZVQDestroy(h);
  return 0;
}
