// Throughput of the colour stages and the block-edge filter on a corpus
// screen, every block marked (an absolute frame), as ratios to a memcpy of
// the same image in the same run. Build in Release for numbers that mean
// anything: cmake -DCMAKE_BUILD_TYPE=Release ... && ninja colour_bench.
//
//   colour_bench [corpus-name] [matrix]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/colour.h"
#include "codec/deblock.h"
#include "bench_timing.h"
#include "test_paths.h"

using orv_bench::SecondsPerRun;

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "text-1920x1080";
  const int m = argc > 2 ? std::atoi(argv[2]) : 8;
  orv_test::CorpusImage img;
  if (!orv_test::LoadCorpus(name, &img)) {
    std::fprintf(stderr, "cannot load corpus image %s (build target orv_corpus first)\n", name.c_str());
    return 1;
  }
  const int w = img.width, h = img.height;
  // The block counts round up, so the planes cover whole blocks. At 1920x1080 with m 16: bx = 120,
  // by = (1080 + 15) / 16 = 68, and s = 1920 * 1088.
  const int bx = (w + m - 1) / m, by = (h + m - 1) / m;
  const size_t s = size_t(bx) * m * by * m;
  // The map has one byte per block, and every byte is 1, so each stage handles every block as in
  // an absolute frame. Both buffers also carry spare bytes past their per-block size.
  std::vector<uint8_t> map(size_t(bx) * by + 32, 1), space(4 * size_t(bx) * by + 128);
  // planes holds three planes of s bytes each, padded to whole blocks. The image-sized buffers
  // hold BGRA pixels at the corpus size.
  std::vector<uint8_t> planes(3 * s), filtered(3 * s), out(img.bgra.size()), copy(img.bgra.size()),
      reference(img.bgra.size());
  const uint8_t* in = img.bgra.data();

  // The memcpy time measured here is the denominator of every ratio printed below.
  const double ref = SecondsPerRun([&] { std::memcpy(copy.data(), in, copy.size()); });
  // Stages run in table order and share the buffers through by-reference captures. An inverse or
  // deblock stage therefore reads whatever the forward stages left in planes.
  struct Stage {
    const char* name;
    std::function<void()> fn;
  } stages[] = {
      {"forward 444 (140)", [&] { ZVQImageToFrame444(in, planes.data(), map.data(), w, h, m, 44); }},
      {"forward 420 mean (142)", [&] { ZVQImageToFrame420Mean(in, planes.data(), map.data(), w, h, m, 44); }},
      {"forward 444 + copy (140)",
       [&] { ZVQImageToFrameCopy(140, in, planes.data(), map.data(), w, h, m, 44, reference.data()); }},
      {"forward 420 mean + copy",
       [&] { ZVQImageToFrameCopy(142, in, planes.data(), map.data(), w, h, m, 44, reference.data()); }},
      {"forward 420 corner (141)",
       [&] { ZVQImageToFrame420Corner(in, planes.data(), map.data(), w, h, m, 44); }},
      {"forward planar (132)", [&] { ZVQImageToPlanarBGR(in, planes.data(), map.data(), m, w, h, 44); }},
      {"inverse 444", [&] { ZVQFrame444ToImage(planes.data(), out.data(), map.data(), 0, w, h, m, 44); }},
      {"inverse 420", [&] { ZVQFrame420ToImage(planes.data(), out.data(), map.data(), 0, w, h, m, 44); }},
      {"inverse planar", [&] { ZVQPlanarBGRToImage(planes.data(), out.data(), map.data(), m, w, h, 44); }},
      {"deblock 444",
       [&] {
         // The deblock stages take the padded width and height, bx * m by by * m, because the
         // planes span whole blocks, not just the visible image.
         ZVQDeblock444(planes.data(), filtered.data(), map.data(), space.data(), bx * m, by * m, m, 0, 0);
       }},
      {"deblock 420",
       [&] {
         ZVQDeblock420(planes.data(), filtered.data(), map.data(), space.data(), bx * m, by * m, m, 0, 0);
       }},
  };
  std::printf("%s, %dx%d, matrix %d; memcpy of the image: %.3f ms\n", name.c_str(), w, h, m, ref * 1e3);
  std::printf("%-26s %10s %14s\n", "stage", "ms", "x memcpy time");
  for (const Stage& st : stages) {
    // Each stage gets its own warm-up and half-second timing. A stage at 3 ms against a 0.5 ms
    // memcpy prints 6.00.
    const double t = SecondsPerRun(st.fn);
    std::printf("%-26s %10.3f %14.2f\n", st.name, t * 1e3, t / ref);
  }
  return 0;
}
