// The GIF layout reader on hostile pictures: the header, every frame the walk
// finds, each frame's own file, and the count against the walk. The input
// lies in a block of exactly its size, so a read past it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ui/controls/gif_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> picture(data, data + size);
  const uint8_t* p = picture.data();
  GifHeader h;
  if (!GifReadHeader(p, size, &h)) return 0;
  if (h.blocksOffset > size || h.blocksOffset != 13 + h.globalTableSize) abort();

  size_t offset = h.blocksOffset;
  GifFrameInfo f;
  int frames = 0;
  while (GifNextFrame(p, size, &offset, &f)) {
    if (f.start < h.blocksOffset || f.start >= f.end || f.end > size || offset != f.end) abort();
    if (f.disposal < 0 || f.disposal > 7 || f.delay < -1 || f.delay > 65535) abort();
    std::vector<uint8_t> file(GifFrameFileSize(h, f));
    GifWriteFrameFile(p, h, f, file.data());
    if (memcmp(file.data(), p, h.blocksOffset) != 0 || file.back() != 0x3B) abort();
    // The frame file is itself a picture with exactly this one frame.
    GifHeader fh;
    if (!GifReadHeader(file.data(), file.size(), &fh) || GifCountFrames(file.data(), file.size(), fh) != 1)
      abort();
    ++frames;
  }
  if (GifCountFrames(p, size, h) != frames) abort();
  (void)GifFrameWaitMs(f.delay);
  return 0;
}
