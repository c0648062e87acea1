// Writes seed corpora from encoder output: OUTDIR/decode (frame streams at
// every frame format and block size), OUTDIR/lz and OUTDIR/rle (payloads).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/zvq.h"
#include "codec/zvq_compress.h"
#include "fuzz_common.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns false if the open fails, the write is short or the close fails; the file is closed even
// after a short write.
bool Write(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// Deterministic and free of randomness: the seed shifts blue and the stripe phase, and green only
// takes 0, 100 or 200.
Bytes Picture(int w, int h, int seed) {
  Bytes img((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * 7 + seed * 31);
      p[1] = (uint8_t)((x / 9 + y / 7 + seed) % 3 * 100);
      p[2] = (uint8_t)(y * 5);
      p[3] = 0xFF;
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zvq_fuzz_seeds OUTDIR (with decode/, lz/, rle/ inside)\n");
    return 2;
  }
  const std::string dir = argv[1];
  int count = 0;
  // m is passed to ZVQConfig as its second argument; 33x17 does not divide evenly by 16.
  const struct { int w, h, m; } sizes[] = {{40, 24, 8}, {33, 17, 16}, {64, 64, 32}, {24, 24, 8}};
  for (const auto& s : sizes) {
    // Each size and format pair gets its own handle and stream, giving 4 × 5 = 20 decode seeds.
    for (unsigned format : {132u, 140u, 141u, 142u, 143u}) {
      ZVQHandle h = ZVQCreate();
      if (ZVQConfig(h, s.m, s.w, s.h, ZVQ_IMAGE_B8G8R8A8) != 0) return 1;
      Bytes stream, out(ZVQMaxFrameSize(h));
      Bytes img = Picture(s.w, s.h, 1);
      for (int i = 0; i < 3; ++i) {
        // Flips 40 blue bytes per frame so successive frames differ: for 24x24, k = 1 and i = 1
        // touch pixel 20.
        for (int k = 0; k < 40; ++k) img[(size_t)((k * 13 + i * 7) % (s.w * s.h)) * 4] ^= (uint8_t)(i + 1);
        // Quality runs 0, 1, 2 over the three frames; a frame that fails to encode is left out of
        // the stream.
        int n = ZVQEncodeFrameEx(h, img.data(), out.data(), (uint32_t)out.size(), i % 3, format);
        if (n <= 0) continue;
        stream.insert(stream.end(), out.begin(), out.begin() + n);
      }
      Write(dir + "/decode/seed-" + std::to_string(count++), stream);
      ZVQDestroy(h);
    }
  }
  // Payload-like data through both compressors, behind the length prefix.
  for (int i = 0; i < 12; ++i) {
    Bytes plain = Picture(16 + i * 8, 8 + i, i);
    // Every third input has its first half zeroed so the compressors meet long runs.
    if (i % 3 == 0) std::fill(plain.begin(), plain.begin() + plain.size() / 2, 0);
    // The cap keeps the length within the two-byte prefix's 65535.
    if (plain.size() > 60000) plain.resize(60000);
    const int32_t n = (int32_t)plain.size();
    // For i = 0 the 16x8 picture is 512 bytes, so lz gets 524 bytes and rle gets 516.
    Bytes lz((size_t)n + 12), rle((size_t)(n + n / 508 + 3));
    int32_t a = ZVQCompressLZ(plain.data(), lz.data(), n, (int32_t)lz.size());
    int32_t b = ZVQCompressRLE(plain.data(), rle.data(), n, (int32_t)rle.size());
    // Little-endian, matching how ExpectedOf reads it back.
    Bytes prefix = {(uint8_t)n, (uint8_t)(n >> 8)};
    if (a > 0) {
      Bytes seed = prefix;
      seed.insert(seed.end(), lz.begin(), lz.begin() + a);
      Write(dir + "/lz/seed-" + std::to_string(i), seed);
    }
    Bytes seed = prefix;
    seed.insert(seed.end(), rle.begin(), rle.begin() + b);
    Write(dir + "/rle/seed-" + std::to_string(i), seed);
  }
  return 0;
}
