// Throughput of the block transform on corpus planes, every block marked (an
// absolute frame), as ratios to a plain separable matrix product of the same
// arithmetic in the same run (and that product's bytes are checked against
// the kernels'). Build in Release for numbers that mean anything:
// cmake -DCMAKE_BUILD_TYPE=Release ... && ninja transform_bench.
//
//   transform_bench [corpus-name] [quality]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/colour.h"
#include "codec/tiler32.h"
#include "codec/transform.h"
#include "codec/transform_tables.h"
#include "codec/zvq.h"
#include "bench_timing.h"
#include "test_paths.h"

namespace {

using orv_bench::SecondsPerRun;

// Holds one block size's tables, each pointing at its first element, so the reference passes can
// index them as flat n * n arrays.
struct SideTables {
  const int32_t* forward;
  const int32_t* inverse;
  // rows counts the rows of n * n entries, and it is passed to ZVQShiftRow to pick one row.
  const int32_t* shifts;  // row 0; rows of n * n
  int rows;
  const uint16_t* zigzag;
};

// Any n other than 4, 8 or 16 gets the 32 tables, so a size of 32 relies on the default case.
SideTables Tables(int n) {
  switch (n) {
    case 4:
      return {&ZVQForwardBasis4.row[0][0], &ZVQInverseBasis4.row[0][0], &ZVQShiftTable4.row[0][0], 5,
              ZVQZigzag4};
    case 8:
      return {&ZVQForwardBasis8.row[0][0], &ZVQInverseBasis8.row[0][0], &ZVQShiftTable8.row[0][0], 6,
              ZVQZigzag8};
    case 16:
      return {&ZVQForwardBasis16.row[0][0], &ZVQInverseBasis16.row[0][0], &ZVQShiftTable16.row[0][0], 6,
              ZVQZigzag16};
    default:
      return {&ZVQForwardBasis32.row[0][0], &ZVQInverseBasis32.row[0][0], &ZVQShiftTable32.row[0][0], 6,
              ZVQZigzag32};
  }
}

// The reference: both passes as plain N-term dot products, no folding.
void DirectForwardPlane(int n, const uint8_t* samples, int8_t* coefficients, const uint8_t* map,
                        int32_t bytes, int quality) {
  const SideTables t = Tables(n);
  std::vector<int32_t> a(n * n), c(n * n);
  // Each block is n * n contiguous bytes, so the block count is bytes / (n * n). With n 8 and
  // bytes 2073600 that is 32400 blocks.
  for (int32_t b = 0; b < bytes / (n * n); ++b) {
    // Blocks in state 0 are skipped, and their coefficients are left as they were.
    if (!map[b]) continue;
    const uint8_t* x = samples + b * n * n;
    // State 1 is quantised at level 0, and any other nonzero state at the requested quality.
    const int level = map[b] == 1 ? 0 : quality;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) {
        int32_t s = 0;
        // The first pass runs down the columns on samples centred by subtracting 128: a[k][j] =
        // sum over i of F[k][i] * (x[i][j] - 128).
        for (int i = 0; i < n; ++i) s += t.forward[k * n + i] * (x[i * n + j] - 128);
        a[k * n + j] = s;
      }
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v) {
        int32_t s = 0;
        // The second pass runs along the rows, c[u][v] = sum over j of F[v][j] * a[u][j], so that
        // c = F X F^T.
        for (int j = 0; j < n; ++j) s += t.forward[v * n + j] * a[u * n + j];
        c[u * n + v] = s;
      }
    const int32_t* shift = t.shifts + ZVQShiftRow(level, t.rows) * n * n;
    // Each coefficient gets its own shift, and the quantised value is written to position
    // zigzag[k] of the block.
    for (int k = 0; k < n * n; ++k) coefficients[b * n * n + t.zigzag[k]] = ZVQQuantise(c[k], shift[k]);
  }
}

void DirectInversePlane(int n, const int8_t* coefficients, uint8_t* samples, const uint8_t* map,
                        int32_t bytes, int quality) {
  const SideTables t = Tables(n);
  std::vector<int32_t> c(n * n), a(n * n);
  for (int32_t b = 0; b < bytes / (n * n); ++b) {
    if (!map[b]) continue;
    const int level = map[b] == 1 ? 0 : quality;
    const int32_t* shift = t.shifts + ZVQShiftRow(level, t.rows) * n * n;
    // The coefficients are read back through the same zigzag mapping the forward pass wrote them
    // with.
    for (int k = 0; k < n * n; ++k) c[k] = ZVQDequantise(coefficients[b * n * n + t.zigzag[k]], shift[k]);
    for (int u = 0; u < n; ++u)
      for (int j = 0; j < n; ++j) {
        int32_t s = 0;
        // a[u][j] = sum over v of inverse[v][j] * c[u][v], which combines each row of
        // coefficients.
        for (int v = 0; v < n; ++v) s += t.inverse[v * n + j] * c[u * n + v];
        a[u * n + j] = s;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        uint32_t s = 0;
        for (int u = 0; u < n; ++u)
          s += static_cast<uint32_t>(t.inverse[u * n + i]) * static_cast<uint32_t>(a[u * n + j]);
        // Flipping the top bit, shifting and subtracting 32768 gives the signed sum shifted right
        // by 16 with rounding down. For example, 0x00050000 gives 5 and then 133, and 0xFFFF0000
        // gives -1 and then 127.
        int32_t v = static_cast<int32_t>((s ^ 0x80000000u) >> 16) - 32768 + 128;
        // Clamps the sample to 0..255.
        samples[b * n * n + i * n + j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "text-1920x1080";
  const int quality = argc > 2 ? std::atoi(argv[2]) : 2;
  orv_test::CorpusImage img;
  if (!orv_test::LoadCorpus(name, &img)) {
    std::fprintf(stderr, "cannot load corpus image %s (build target orv_corpus first)\n", name.c_str());
    return 1;
  }
  std::printf("%s, quality %d, blocks in state 3 (coded at the quality)\n", name.c_str(), quality);
  std::printf("%-34s %10s %10s %8s\n", "stage", "ms", "direct ms", "ratio");
  for (int m : {8, 16, 32}) {
    const int w = img.width, h = img.height;
    const int bx = (w + m - 1) / m, by = (h + m - 1) / m;
    // s is the padded size of one plane. At 1920x1080 with m 16 it is 1920 * 1088 = 2088960.
    const int32_t s = bx * m * by * m;
    // The map starts at 1 only so that the colour conversions below fill every block.
    std::vector<uint8_t> map(size_t(bx) * by + 32, 1);
    std::vector<uint8_t> p444(3 * size_t(s)), p420(3 * size_t(s)), back(3 * size_t(s)),
        back_ref(3 * size_t(s));
    std::vector<int8_t> coef(3 * size_t(s)), coef_ref(3 * size_t(s));
    ZVQImageToFrame444(img.bgra.data(), p444.data(), map.data(), w, h, m, ZVQ_IMAGE_B8G8R8A8);
    ZVQImageToFrame420Mean(img.bgra.data(), p420.data(), map.data(), w, h, m, ZVQ_IMAGE_B8G8R8A8);
    // After the conversion every block is set to state 3, so the transforms quantise at the given
    // quality.
    std::fill(map.begin(), map.end(), 3);
    // In 4:2:0 each chroma plane holds a quarter of the luma bytes, for example 518400 when s is
    // 2073600.
    const int32_t q4 = s / 4;
    std::vector<int8_t> coded(3 * size_t(s));
    // The coefficients that the inverse stages decode are made once here, outside any timing.
    ZVQForwardTransform444(m, p444.data(), coded.data(), map.data(), s, quality, 0);
    // The 8x8 pieces of the split read as a plane of 8x8 blocks, one state each.
    std::vector<uint8_t> map8(size_t(s) / 64, 3);

    // got and want are the kernel's and the reference's outputs, and they are compared over bytes.
    struct Stage {
      std::string name;
      std::function<void()> kernel, direct;
      const void *got, *want;
      size_t bytes;
    };
    std::vector<Stage> stages;
    if (m < 32) {
      stages.push_back(
          {"forward 444 m" + std::to_string(m),
           [&] { ZVQForwardTransform444(m, p444.data(), coef.data(), map.data(), s, quality, 0); },
           [&] {
             for (int p = 0; p < 3; ++p)
               DirectForwardPlane(m, p444.data() + p * s, coef_ref.data() + p * s, map.data(), s, quality);
           },
           coef.data(), coef_ref.data(), 3 * size_t(s)});
      stages.push_back(
          {"forward 420 m" + std::to_string(m),
           [&] { ZVQForwardTransform420(m, p420.data(), coef.data(), map.data(), s, quality, 0); },
           [&] {
             DirectForwardPlane(m, p420.data(), coef_ref.data(), map.data(), s, quality);
             // The chroma planes use block size m / 2 on q4 bytes, which is s / m^2 blocks, the
             // same count as luma. That is why one map serves all three planes.
             DirectForwardPlane(m / 2, p420.data() + s, coef_ref.data() + s, map.data(), q4, quality);
             DirectForwardPlane(m / 2, p420.data() + s + q4, coef_ref.data() + s + q4, map.data(), q4,
                                quality);
           },
           coef.data(), coef_ref.data(), size_t(s) + s / 2});
      stages.push_back(
          {"inverse 444 m" + std::to_string(m),
           [&] { ZVQInverseTransform444(m, coded.data(), back.data(), map.data(), s, quality, 0); },
           [&] {
             for (int p = 0; p < 3; ++p)
               DirectInversePlane(m, coded.data() + p * s, back_ref.data() + p * s, map.data(), s, quality);
           },
           back.data(), back_ref.data(), 3 * size_t(s)});
    } else {
      stages.push_back(
          {"split 444 m32 (state 3: 8x8)",
           [&] { ZVQForwardSplitTransform444(p444.data(), coef.data(), map.data(), s, quality, 0); },
           [&] {
             for (int p = 0; p < 3; ++p)
               DirectForwardPlane(8, p444.data() + p * s, coef_ref.data() + p * s, map8.data(), s, quality);
           },
           coef.data(), coef_ref.data(), 3 * size_t(s)});
      // State 2 quantises at the quality and transforms whole 32x32 blocks. The map is captured by
      // shared_ptr because these lambdas run after this block's scope has ended.
      auto light = std::make_shared<std::vector<uint8_t>>(map.size(), 2);
      stages.push_back(
          {"forward 444 m32 (32x32 pieces)",
           [&, light] { ZVQForwardTransform444(32, p444.data(), coef.data(), light->data(), s, quality, 0); },
           [&, light] {
             for (int p = 0; p < 3; ++p)
               DirectForwardPlane(32, p444.data() + p * s, coef_ref.data() + p * s, light->data(), s,
                                  quality);
           },
           coef.data(), coef_ref.data(), 3 * size_t(s)});
    }
    for (Stage& st : stages) {
      const double k = SecondsPerRun(st.kernel);
      const double d = SecondsPerRun(st.direct);
      // Each side runs once more right before the comparison, so the two buffers hold this stage's
      // outputs from the same input.
      st.kernel();
      st.direct();
      const bool same = std::memcmp(st.got, st.want, st.bytes) == 0;
      // The ratio is direct time over kernel time: a 12 ms reference against a 3 ms kernel prints
      // 4.00.
      std::printf("%-34s %10.2f %10.2f %8.2f%s\n", st.name.c_str(), k * 1e3, d * 1e3, d / k,
                  same ? "" : "  MISMATCH");
    }
  }
  return 0;
}
