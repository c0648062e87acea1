// Handle creation, configuration geometry, buffer sizes, failure injection and setters.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "codec/zvq.h"
#include "codec/zvq_internal.h"

namespace {

// Expected geometry for one configuration, traced for {0, 20, 13}: block size 0 becomes 8, 20 wide
// needs 3 blocks (24 samples, xspan 24 - 20 = 4), 13 high needs 2 blocks (16 samples, yspan 3),
// and mapsize is 3 x 2 = 6 blocks.
struct GeometryCase {
  int matrix;
  int width;
  int height;
  int want_matrix;
  int bx, by, xspan, yspan;
  uint32_t mapsize;
};

class ZvqGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Configures with image format 44 and checks each buffer size as a formula of mapsize and the
// padded sample count; for 20x13 at 8, p = 24 x 16 = 384, work0_size = 4 x 384 + 4096 = 5632 and
// work_size = 1152 + 6 / 4 + 4184 = 5337.
TEST_P(ZvqGeometryTest, ConfigureSetsGeometryAndBufferSizes) {
  const GeometryCase& c = GetParam();
  ZVQHandle h = ZVQCreate();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQConfig(h, c.matrix, c.width, c.height, 44), 0);
  EXPECT_EQ(h->matrix, c.want_matrix);
  EXPECT_EQ(h->xspan, c.xspan);
  EXPECT_EQ(h->yspan, c.yspan);
  EXPECT_EQ(h->mapsize, c.mapsize);
  EXPECT_EQ(h->command, 1u);
  EXPECT_EQ(h->diff_type, 0u);
  EXPECT_EQ(h->length, (uint32_t)(c.width * c.height * 4));
  const ZVQGeometry& g = h->geometry;
  EXPECT_EQ(g.bx, c.bx);
  EXPECT_EQ(g.by, c.by);
  // The padded area: whole blocks in both directions, not the picture size.
  uint32_t p = (uint32_t)(c.bx * c.want_matrix) * (uint32_t)(c.by * c.want_matrix);
  EXPECT_EQ(g.samples, p);
  EXPECT_EQ(g.time_map_size, c.mapsize + 32);
  EXPECT_EQ(g.space_map_size, c.mapsize * 4 + 128);
  EXPECT_EQ(g.work0_size, 4 * p + 4096);
  EXPECT_EQ(g.work_size, 3 * p + c.mapsize / 4 + 4184);
  uint32_t n = 3 * p + c.mapsize / 4;
  // Only lower bounds here: work7 must hold n plus n / 508 plus 16 bytes of headroom and at least
  // as much as work_size.
  EXPECT_GE(g.work7_size, n + n / 508 + 16);
  EXPECT_GE(g.work7_size, g.work_size);
  // Every time_map entry, including the 32 past mapsize, starts at 1 after configuration.
  for (uint32_t i = 0; i < c.mapsize + 32; ++i) ASSERT_EQ(h->time_map[i], 1) << i;
  for (int i = 0; i < 8; ++i) ASSERT_NE(h->work[i], nullptr);
  // The last byte of work[3] must read zero right after configuration.
  EXPECT_EQ(h->work[3][g.work_size - 1], 0);
  ZVQDestroy(h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZvqGeometryTest,
                         ::testing::Values(GeometryCase{0, 20, 13, 8, 3, 2, 4, 3, 6},
                                           GeometryCase{32, 100, 70, 32, 4, 3, 28, 26, 12},
                                           GeometryCase{8, 1, 1, 8, 1, 1, 7, 7, 1},
                                           GeometryCase{16, 1, 1, 16, 1, 1, 15, 15, 1},
                                           GeometryCase{8, 64, 32, 8, 8, 4, 0, 0, 32},
                                           GeometryCase{16, 1920, 1080, 16, 120, 68, 0, 8, 8160},
                                           GeometryCase{8, 1366, 768, 8, 171, 96, 2, 0, 16416},
                                           GeometryCase{32, 4096, 4096, 32, 128, 128, 0, 0, 16384},
                                           GeometryCase{8, 4096, 1, 8, 512, 1, 0, 7, 512}));

TEST(ZvqConfigTest, RefusedArgumentsKeepOrClearTheConfiguration) {
  ZVQHandle h = ZVQCreate();
  ASSERT_EQ(ZVQConfig(h, 8, 64, 64, 0), 0);
  EXPECT_EQ(h->image_format, 44u);  // format 0 keeps the default
  // Kept to prove a refused call leaves the old buffers in place rather than reallocating them.
  uint8_t* work1 = h->work[1];
  // A refused block size changes nothing.
  EXPECT_EQ(ZVQConfig(h, 4, 10, 10, 44), -2);
  // Block sizes 4 and 12 are refused with -2; only 0, 8, 16 and 32 configure in these tests.
  EXPECT_EQ(ZVQConfig(h, 12, 10, 10, 44), -2);
  // 64x64 at block size 8 is 8 x 8 = 64 blocks, the first configuration still in force.
  EXPECT_EQ(h->mapsize, 64u);
  EXPECT_EQ(h->work[1], work1);
  // Negative and oversize pictures are refused before anything changes.
  for (auto wh : std::vector<std::pair<int, int>>{{-1, 8}, {8, -1}, {4097, 8}, {8, 4097}}) {
    EXPECT_EQ(ZVQConfig(h, 8, wh.first, wh.second, 44), ZVQ_CONFIG_ERR_SIZE);
    EXPECT_EQ(h->mapsize, 64u);
    EXPECT_EQ(h->width, 64);
  }
  // An unknown image format leaves the handle unconfigured.
  EXPECT_EQ(ZVQConfig(h, 8, 64, 64, 132), -3);
  EXPECT_EQ(h->mapsize, 0u);
  EXPECT_EQ(h->image_bits, 0u);
  EXPECT_EQ(h->time_map, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h->work[i], nullptr);
  // 63 maps to 0 bits in the format table, so it is refused the same way.
  EXPECT_EQ(ZVQConfig(h, 8, 64, 64, 63), -3);
  // 24-bit and frame-format codes are known to the format table.
  EXPECT_EQ(ZVQConfig(h, 8, 64, 64, 33), 0);
  EXPECT_EQ(h->image_bits, 24u);
  EXPECT_EQ(ZVQConfig(h, 8, 64, 64, 140), 0);
  // Width 0 configures nothing yet succeeds.
  EXPECT_EQ(ZVQConfig(h, 8, 0, 64, 44), 0);
  EXPECT_EQ(h->mapsize, 0u);
  ZVQDestroy(h);
}

TEST(ZvqConfigTest, SecondConfigureZeroesEveryBufferAndStartsANewStream) {
  ZVQHandle h = ZVQCreate();
  ASSERT_EQ(ZVQConfig(h, 8, 16, 16, 44), 0);
  // Dirty a work byte, the time map, the command and the diff type so the reconfigure must visibly
  // reset each.
  h->work[0][5] = 7;
  h->time_map[0] = 0;
  h->command = 0;
  h->diff_type = 8;
  ASSERT_EQ(ZVQConfig(h, 8, 16, 16, 44), 0);
  EXPECT_EQ(h->work[0][5], 0);
  EXPECT_EQ(h->time_map[0], 1);
  EXPECT_EQ(h->command, 1u);
  EXPECT_EQ(h->diff_type, 0u);
  ZVQDestroy(h);
}

// Codes at the edges of each band and just outside them: 9 to 32 give 16 bits, 33 to 38 give 24,
// 39 to 62 give 32, 136 gives 32, 140 gives 24, 141 to 143 give 12, and anything else, negatives
// included, gives 0.
TEST(ZvqConfigTest, FormatBitsTable) {
  const struct {
    int code;
    int bits;
  } cases[] = {{0, 0},    {8, 0},    {9, 16},   {32, 16}, {33, 24},  {38, 24}, {39, 32}, {44, 32},
               {62, 32},  {63, 0},   {132, 0},  {135, 0}, {136, 32}, {137, 0}, {139, 0}, {140, 24},
               {141, 12}, {142, 12}, {143, 12}, {144, 0}, {-1, 0},   {-140, 0}};
  for (const auto& c : cases) EXPECT_EQ(ZVQFormatBits(c.code), c.bits) << c.code;
}

// Each row gives the blue shift, bits per channel and red shift; red and blue at the same shift is
// refused with -1, and a null handle is refused too.
TEST(ZvqConfigTest, LayoutNamesTheImageFormat) {
  const struct {
    int blue, bits, red;
    int result;
    unsigned format;
  } cases[] = {{16, 8, 0, 0, 39}, {0, 8, 16, 0, 44}, {11, 5, 0, 0, 9}, {0, 5, 11, 0, 14},
               {10, 5, 0, 0, 15}, {0, 5, 10, 0, 20}, {0, 8, 8, -1, 0}};
  for (const auto& c : cases) {
    ZVQHandle h = ZVQCreate();
    EXPECT_EQ(ZVQConfigByLayout(h, 0, 32, 32, c.blue, c.bits, c.red), c.result);
    if (c.result == 0) {
      EXPECT_EQ(h->image_format, c.format);
    }
    ZVQDestroy(h);
  }
  EXPECT_EQ(ZVQConfigByLayout(nullptr, 0, 32, 32, 0, 8, 16), -1);
}

// Fails the k-th allocation and keeps the live ones, so a test sees leaks and
// dangling buffers directly (ASan sees them too).
struct FailingHeap {
  // -1 never fails; k lets k allocations succeed and fails the next one.
  static int countdown;
  static std::set<void*> live;
  static void* Alloc(size_t size) {
    // Post-decrement turns 0 into -1 on the failing call, so exactly one allocation fails per
    // countdown.
    if (countdown >= 0 && countdown-- == 0) return nullptr;
    void* p = malloc(size);
    live.insert(p);
    return p;
  }
  // Erased before freeing so the live set reflects only buffers the code still owns.
  static void Free(void* p) {
    live.erase(p);
    free(p);
  }
};
int FailingHeap::countdown = -1;
std::set<void*> FailingHeap::live;

TEST(ZvqConfigTest, FailedAllocationLeavesTheHandleUnconfiguredWithoutLeaks) {
  // Routes every allocation the codec makes, handle and buffers alike, through the failing heap.
  ZVQPlatformSetAllocator(FailingHeap::Alloc, FailingHeap::Free);
  // Allocation 0 is the handle; 1 time_map, 2 space_map, 3..10 the work buffers.
  const int want[] = {-4, -5, -6, -6, -6, -6, -6, -6, -6, -6};
  // want[k] is the code expected when the k-th allocation of the second configuration fails.
  for (int k = 0; k < 10; ++k) {
    FailingHeap::countdown = -1;
    ZVQHandle h = ZVQCreate();
    ASSERT_NE(h, nullptr);
    // A first geometry with live buffers, so a failing reconfigure must also release them.
    ASSERT_EQ(ZVQConfig(h, 8, 40, 24, 44), 0);  // an old geometry with buffers
    FailingHeap::countdown = k;
    EXPECT_EQ(ZVQConfig(h, 16, 200, 100, 44), want[k]) << k;
    EXPECT_EQ(h->mapsize, 0u);
    EXPECT_EQ(h->time_map, nullptr);
    EXPECT_EQ(h->space_map, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h->work[i], nullptr) << k << " " << i;
    // Any leaked old or half-built buffer would still sit in the live set.
    EXPECT_EQ(FailingHeap::live.size(), 1u) << "only the handle stays";
    // Encoding refuses an unconfigured handle.
    std::vector<uint8_t> img(200 * 100 * 4), out(200 * 100 * 4);
    EXPECT_EQ(ZVQEncodeFrame(h, img.data(), out.data(), 2, 140), -2);
    // Reset so the next ZVQCreate is not the one that fails.
    FailingHeap::countdown = -1;
    ZVQDestroy(h);
    EXPECT_TRUE(FailingHeap::live.empty());
  }
  // Failing the very first allocation makes creation itself return null.
  FailingHeap::countdown = 0;
  EXPECT_EQ(ZVQCreate(), nullptr);
  // Restores the default allocator for the tests that follow.
  ZVQPlatformSetAllocator(nullptr, nullptr);
}

TEST(ZvqSettersTest, FlagsAndPendingValues) {
  ZVQHandle h = ZVQCreate();
  // Clearing only the multi-core flag leaves 0x13, so the default is 0x13 plus that flag.
  EXPECT_EQ(h->flags.load(), ZVQ_FLAGS_DEFAULT);
  EXPECT_EQ(h->frame_format, 142u);
  EXPECT_EQ(h->quality, 2u);
  ZVQClearFlags(h, ZVQ_FLAG_MULTI_CORE);
  EXPECT_EQ(h->flags.load(), 0x13u);
  // Setting ORs bits in: 0x13 with PACE and 0x100 reads 0x133.
  ZVQSetFlags(h, ZVQ_FLAG_PACE | 0x100);
  EXPECT_EQ(h->flags.load(), 0x133u);

  // The pending values: the last valid call wins, whatever the last encoded
  // frame had (quality 3, format 142 here) and whatever was pending before
  // (a worker start leaves quality 2 pending).
  h->quality = 3;
  const struct {
    const char* what;
    bool format;
    unsigned pending;
    std::vector<unsigned> calls;
    std::vector<int> results;
    unsigned want;
  } table[] = {
      {"set and set back to the last encoded", false, 3, {5, 3}, {0, 0}, 3},
      {"the last encoded after a start", false, 2, {3}, {0}, 3},
      {"a level the quantiser lacks", false, 2, {4, 6}, {0, -2}, 4},
      {"format set back to the last encoded", true, 142, {140, 142}, {0, 0}, 142},
      {"the last encoded format over another pending", true, 141, {142}, {0}, 142},
      {"format 0", true, 141, {140, 0}, {0, -2}, 140},
  };
  // Each row seeds the pending atomic, makes its calls with their expected results, then checks
  // the value left pending; a refused call such as quality 6 or format 0 returns -2 and keeps the
  // earlier pending value.
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    // Binds to whichever pending field the row exercises.
    std::atomic<uint32_t>& pending = c.format ? h->next_format : h->next_quality;
    pending.store(c.pending);
    for (size_t i = 0; i < c.calls.size(); ++i)
      EXPECT_EQ(c.format ? ZVQSetEncodeFrameFormat(h, c.calls[i]) : ZVQSetEncodeQuality(h, c.calls[i]),
                c.results[i]);
    EXPECT_EQ(pending.load(), c.want);
  }

  // Zero is refused for both decode setters; a nonzero value is stored straight into the handle.
  EXPECT_EQ(ZVQSetDecodeImageFormat(h, 0), -2);
  EXPECT_EQ(ZVQSetDecodeImageFormat(h, 39), 0);
  EXPECT_EQ(h->image_format, 39u);
  EXPECT_EQ(ZVQSetDecodeImageBits(h, 0), -2);
  EXPECT_EQ(ZVQSetDecodeImageBits(h, 16), 0);
  EXPECT_EQ(h->image_bits, 16u);

  // Nonzero so the reset has something to clear.
  h->diff_type = 8;
  EXPECT_EQ(ZVQResetEncoder(h), 0);
  EXPECT_EQ(h->diff_type, 0u);
  EXPECT_EQ(ZVQStop(h), 0);
  ZVQDestroy(h);
}

// Every call returning a code gives -1 for a null handle; the void ones must simply return.
TEST(ZvqSettersTest, NullHandleIsRefusedEverywhere) {
  EXPECT_EQ(ZVQConfig(nullptr, 8, 8, 8, 44), -1);
  EXPECT_EQ(ZVQResetEncoder(nullptr), -1);
  EXPECT_EQ(ZVQSetEncodeQuality(nullptr, 1), -1);
  EXPECT_EQ(ZVQSetEncodeFrameFormat(nullptr, 140), -1);
  EXPECT_EQ(ZVQSetDecodeImageFormat(nullptr, 44), -1);
  EXPECT_EQ(ZVQSetDecodeImageBits(nullptr, 32), -1);
  EXPECT_EQ(ZVQStop(nullptr), -1);
  EXPECT_EQ(ZVQEncodeFrame(nullptr, nullptr, nullptr, 2, 140), -1);
  EXPECT_EQ(ZVQEncodeAbsoluteFrame(nullptr, nullptr), -1);
  EXPECT_EQ(ZVQDecodeFrame(nullptr, nullptr, nullptr, nullptr), -1);
  ZVQSetFlags(nullptr, 1);
  ZVQClearFlags(nullptr, 1);
  ZVQDestroy(nullptr);
}

// The engine's calls: create, configure at block size 0, clear the multi-core flag, destroy.
TEST(ZvqSettersTest, EngineLifeCycle) {
  ZVQHandle h = ZVQCreate();
  // Block size 0 here ends up as matrix 8, as checked below.
  ASSERT_EQ(ZVQConfig(h, 0, 1280, 800, ZVQ_IMAGE_B8G8R8A8), 0);
  ZVQClearFlags(h, ZVQ_FLAG_MULTI_CORE);
  EXPECT_EQ(h->flags.load(), 0x13u);
  EXPECT_EQ(h->matrix, 8);
  EXPECT_EQ(ZVQStop(h), 0);
  ZVQDestroy(h);
}

}  // namespace
