// The frame pipe: size arithmetic, wrap-around, blocking and closing, and a
// producer/consumer run whose frames are checked end to end.
#include "client/frame_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

struct CapacityCase {
  int width, height, frames, expected;
};

TEST(PipeCapacity, Table) {
  const CapacityCase cases[] = {
      {1280, 800, 0, 16384000},  // 0 frames means 4
      {1920, 1080, 4, 33177600}, {1920, 1080, 1, 8294400}, {1920, 1080, 258, 2139955200},
      {1920, 1080, 259, -1},  // one frame more passes INT_MAX
      {65536, 65536, 1, -1},  // width x height alone overflows 32 bits
      {46341, 46341, 1, -1},     {-1, 800, 1, -1},         {1280, -800, 1, -1},
      {1280, 800, -1, -1},       {0, 800, 4, 0},
  };
  for (const CapacityCase& c : cases) {
    EXPECT_EQ(PipeCapacityFor(c.width, c.height, c.frames), c.expected)
        << c.width << "x" << c.height << " frames " << c.frames;
  }
}

TEST(PipeCreate, RefusesNonPositiveCapacity) {
  EXPECT_EQ(PipeCreate(0), nullptr);
  EXPECT_EQ(PipeCreate(-5), nullptr);
  PipeDestroy(nullptr);  // ignored
}

struct WrapCase {
  int start;       // both offsets moved here first
  int n;           // bytes written and read back
  int end_offset;  // write and read offset afterwards
};

// A pipe of capacity 10 whose offsets stand at `start`: the n bytes land at
// start.. and wrap to 0..; both offsets end at end_offset.
TEST(PipeWrap, Table) {
  const WrapCase cases[] = {
      {8, 5, 3},   // 2 bytes at 8 and 9, 3 at 0 to 2
      {8, 2, 0},   // ends exactly at the end
      {0, 10, 0},  // the whole ring
      {3, 4, 7},   // no wrap
      {9, 10, 9},  // 1 byte at the end, 9 from the start
      {0, 1, 1},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " n " << c.n);
    PipeContext* p = PipeCreate(10);
    ASSERT_NE(p, nullptr);
    uint8_t scratch[10] = {};
    if (c.start > 0) {
      ASSERT_EQ(PipeWrite(p, scratch, c.start), c.start);
      ASSERT_EQ(PipeRead(p, scratch, c.start), c.start);
    }
    std::memset(p->buffer, 0xEE, 10);
    uint8_t in[10], out[10] = {};
    for (int i = 0; i < c.n; ++i) in[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(PipeWrite(p, in, c.n), c.n);
    EXPECT_EQ(p->write_offset, c.end_offset);
    EXPECT_EQ(p->fill, c.n);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(p->buffer[(c.start + i) % 10], in[i]) << "byte " << i;
    // Bytes outside the written span are untouched.
    for (int i = c.n; i < 10; ++i) EXPECT_EQ(p->buffer[(c.start + i) % 10], 0xEE);
    ASSERT_EQ(PipeRead(p, out, c.n), c.n);
    EXPECT_EQ(std::memcmp(in, out, c.n), 0);
    EXPECT_EQ(p->read_offset, c.end_offset);
    EXPECT_EQ(p->fill, 0);
    PipeDestroy(p);
  }
}

TEST(PipeArguments, RejectedWithoutWaiting) {
  PipeContext* p = PipeCreate(10);
  uint8_t buf[11] = {};
  // A full pipe would make a valid write wait; these must return at once.
  ASSERT_EQ(PipeWrite(p, buf, 10), 10);
  EXPECT_EQ(PipeWrite(p, buf, 11), -1);
  EXPECT_EQ(PipeWrite(p, buf, -1), -1);
  EXPECT_EQ(PipeWrite(nullptr, buf, 1), -1);
  ASSERT_EQ(PipeRead(p, buf, 10), 10);
  EXPECT_EQ(PipeRead(p, buf, 11), -1);
  EXPECT_EQ(PipeRead(p, buf, -1), -1);
  EXPECT_EQ(PipeRead(nullptr, buf, 1), -1);
  EXPECT_EQ(PipeWrite(p, buf, 0), 0);
  EXPECT_EQ(PipeRead(p, buf, 0), 0);
  PipeDestroy(p);
}

void WaitUntilInside(PipeContext* p, int count) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(p->lock);
      if (p->inside == count) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(PipeBlocking, WriterWaitsForRoomReaderForBytes) {
  PipeContext* p = PipeCreate(10);
  uint8_t buf[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(PipeWrite(p, buf, 6), 6);
  std::atomic<int> wrote{-100};
  std::thread writer([&] { wrote = PipeWrite(p, buf, 8); });
  WaitUntilInside(p, 1);
  EXPECT_EQ(wrote.load(), -100);  // 6 + 8 > 10: still waiting
  uint8_t out[10];
  ASSERT_EQ(PipeRead(p, out, 6), 6);  // room for 8 now
  writer.join();
  EXPECT_EQ(wrote.load(), 8);

  ASSERT_EQ(PipeRead(p, out, 8), 8);
  std::atomic<int> got{-100};
  std::thread reader([&] { got = PipeRead(p, out, 4); });
  WaitUntilInside(p, 1);
  EXPECT_EQ(got.load(), -100);
  ASSERT_EQ(PipeWrite(p, buf, 3), 3);  // not enough yet
  ASSERT_EQ(PipeWrite(p, buf + 3, 1), 1);
  reader.join();
  EXPECT_EQ(got.load(), 4);
  EXPECT_EQ(std::memcmp(out, buf, 4), 0);
  PipeDestroy(p);
}

// Destroying a pipe that a reader and then a writer wait in wakes them with 0
// and frees it only after they have left (ASan catches a use after free).
TEST(PipeBlocking, DestroyReleasesWaitersFirst) {
  for (int side = 0; side < 2; ++side) {
    PipeContext* p = PipeCreate(16);
    uint8_t buf[16] = {};
    if (side == 1) {
      ASSERT_EQ(PipeWrite(p, buf, 16), 16);  // full: a writer waits
    }
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = side == 0 ? PipeRead(p, buf, 8) : PipeWrite(p, buf, 8); });
    WaitUntilInside(p, 1);
    PipeDestroy(p);
    waiter.join();
    EXPECT_EQ(result.load(), 0) << (side == 0 ? "reader" : "writer");
  }
}

TEST(PipeBlocking, ClosedPipeAnswersZero) {
  PipeContext* p = PipeCreate(16);
  uint8_t buf[8] = {};
  ASSERT_EQ(PipeWrite(p, buf, 8), 8);
  PipeClose(p);
  EXPECT_EQ(PipeWrite(p, buf, 8), 0);
  EXPECT_EQ(PipeRead(p, buf, 8), 0);  // bytes held are not handed out any more
  EXPECT_EQ(PipeWrite(p, buf, 17), -1);
  PipeDestroy(p);
}

// A bounded read: it gives up when the bytes do not all come in time,
// taking nothing, and otherwise behaves as PipeRead (bytes that come during
// the wait, a close, bad arguments).
TEST(PipeBlocking, ReadWithinGivesUpAfterItsTime) {
  PipeContext* p = PipeCreate(16);
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PipeReadWithin(p, out, 4, 50), PIPE_TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_EQ(PipeWrite(p, buf, 3), 3);
  EXPECT_EQ(PipeReadWithin(p, out, 4, 20), PIPE_TIMED_OUT);  // 3 of 4 bytes: none taken
  EXPECT_EQ(PipeReadWithin(p, out, 3, 0), 3);
  EXPECT_EQ(std::memcmp(out, buf, 3), 0);

  std::thread writer([&] {
    WaitUntilInside(p, 1);
    PipeWrite(p, buf, 4);
  });
  EXPECT_EQ(PipeReadWithin(p, out, 4, 10000), 4);  // the bytes came during the wait
  writer.join();
  EXPECT_EQ(PipeReadWithin(p, out, 17, 10), -1);
  EXPECT_EQ(PipeReadWithin(nullptr, out, 1, 10), -1);

  std::thread closer([&] {
    WaitUntilInside(p, 1);
    PipeClose(p);
  });
  EXPECT_EQ(PipeReadWithin(p, out, 4, 10000), 0);
  closer.join();
  PipeDestroy(p);
}

uint32_t Fnv(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// One writer and one reader move frames of sizes that do not divide the
// capacity, so nearly every frame wraps somewhere; the reader checks each
// frame's sequence number and checksum.
TEST(PipeStress, ProducerConsumerChecksums) {
  const int kCapacity = 10007;
  const int kSizes[] = {4096, 17, 3001, 8, 9999, 1, 512};
  const int kFrames = 3000;
  PipeContext* p = PipeCreate(kCapacity);
  ASSERT_NE(p, nullptr);

  auto fill_frame = [](int seq, int size, std::vector<uint8_t>* f) {
    f->resize(size);
    uint32_t x = 0x9E3779B9u * (seq + 1);
    for (int i = 0; i < size; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      (*f)[i] = static_cast<uint8_t>(x);
    }
    if (size >= 4) std::memcpy(f->data(), &seq, 4);
  };

  std::vector<uint32_t> sent(kFrames), received(kFrames);
  std::thread producer([&] {
    std::vector<uint8_t> f;
    for (int seq = 0; seq < kFrames; ++seq) {
      const int size = kSizes[seq % 7];
      fill_frame(seq, size, &f);
      sent[seq] = Fnv(f.data(), f.size());
      ASSERT_EQ(PipeWrite(p, f.data(), size), size);
    }
  });
  std::vector<uint8_t> f(kCapacity);
  int out_of_order = 0;
  for (int seq = 0; seq < kFrames; ++seq) {
    const int size = kSizes[seq % 7];
    ASSERT_EQ(PipeRead(p, f.data(), size), size);
    if (size >= 4) {
      int got;
      std::memcpy(&got, f.data(), 4);
      if (got != seq) ++out_of_order;
    }
    received[seq] = Fnv(f.data(), size);
  }
  producer.join();
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(sent, received);
  EXPECT_EQ(p->fill, 0);
  PipeDestroy(p);
}

}  // namespace
