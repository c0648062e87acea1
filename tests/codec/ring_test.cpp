// The worker's byte ring and thread primitives: offsets and wrap, all-or-nothing
// units, close waking both sides without freeing memory under them, and a
// byte stream through small rings between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "codec/zvq_platform.h"
#include "codec/zvq_ring.h"
#include "codec/zvq_thread.h"

namespace {

std::vector<uint8_t> Bytes(int n, int first) {
  std::vector<uint8_t> v((size_t)n);
  for (int i = 0; i < n; ++i) v[(size_t)i] = (uint8_t)(first + i);
  return v;
}

struct RingCloser {
  ZVQRing* ring;
  ~RingCloser() { ZVQRingClose(ring); }
};

// One step of a script on a fresh ring: write or read n bytes, then the
// state it must leave.
struct Step {
  char op;  // 'w' or 'r'
  int n;
  int result;
  int read_offset;
  int write_offset;
  int used;
};

struct Script {
  const char* name;
  int size;
  std::vector<Step> steps;
};

TEST(ZvqRingTest, OffsetsAndWrapFollowTheScript) {
  const std::vector<Script> scripts = {
      // The 10-byte wrap: 4 bytes at 6..9 and 2 at 0..1, then a read across the end.
      {"wrap", 10, {{'w', 6, 6, 0, 6, 6}, {'r', 4, 4, 4, 6, 2}, {'w', 6, 6, 4, 2, 8}, {'r', 8, 8, 2, 2, 0}}},
      // A write that ends exactly at the end of the storage, then a read that does.
      {"exact end", 10, {{'w', 10, 10, 0, 0, 10}, {'r', 10, 10, 0, 0, 0}}},
      {"exact end after offset",
       10,
       {{'w', 3, 3, 0, 3, 3}, {'r', 3, 3, 3, 3, 0}, {'w', 7, 7, 3, 0, 7}, {'r', 7, 7, 0, 0, 0}}},
      // Units larger than the ring never pass and never wait.
      {"too large", 10, {{'w', 11, -1, 0, 0, 0}, {'r', 11, -1, 0, 0, 0}}},
      {"zero bytes", 10, {{'w', 0, 0, 0, 0, 0}, {'r', 0, 0, 0, 0, 0}}},
      {"negative", 10, {{'w', -1, -1, 0, 0, 0}, {'r', -1, -1, 0, 0, 0}}},
      {"one byte ring",
       1,
       {{'w', 1, 1, 0, 0, 1}, {'r', 1, 1, 0, 0, 0}, {'w', 1, 1, 0, 0, 1}, {'r', 1, 1, 0, 0, 0}}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    RingCloser c{ZVQRingCreate(s.size)};
    ASSERT_NE(c.ring, nullptr);
    std::vector<uint8_t> written, read;
    int next = 1;
    for (const Step& st : s.steps) {
      if (st.op == 'w') {
        std::vector<uint8_t> src = Bytes(st.n > 0 ? st.n : 0, next);
        EXPECT_EQ(ZVQRingWrite(c.ring, st.n, src.data()), st.result);
        if (st.result > 0) {
          written.insert(written.end(), src.begin(), src.end());
          next += st.n;
        }
      } else {
        std::vector<uint8_t> dst((size_t)(st.n > 0 ? st.n : 0) + 1, 0xEE);
        EXPECT_EQ(ZVQRingRead(c.ring, st.n, dst.data()), st.result);
        if (st.result > 0) read.insert(read.end(), dst.begin(), dst.begin() + st.n);
        EXPECT_EQ(dst.back(), 0xEE) << "read past n";
      }
      EXPECT_EQ(c.ring->read_offset, st.read_offset);
      EXPECT_EQ(c.ring->write_offset, st.write_offset);
      EXPECT_EQ(c.ring->used.load(), st.used);
    }
    EXPECT_EQ(read, std::vector<uint8_t>(written.begin(), written.begin() + (long)read.size()));
  }
}

TEST(ZvqRingTest, NullRingAndBadSizes) {
  uint8_t b[4] = {};
  EXPECT_EQ(ZVQRingRead(nullptr, 1, b), -1);
  EXPECT_EQ(ZVQRingWrite(nullptr, 1, b), -1);
  ZVQRingClose(nullptr);
  EXPECT_EQ(ZVQRingCreate(0), nullptr);
  EXPECT_EQ(ZVQRingCreate(-5), nullptr);
}

// Fails the allocation numbered fail_at (1 = first) and passes the rest to malloc.
std::atomic<int> g_alloc_count{0};
std::atomic<int> g_fail_at{0};
void* CountingAlloc(size_t n) {
  int k = ++g_alloc_count;
  return k == g_fail_at.load() ? nullptr : malloc(n);
}
void CountingFree(void* p) {
  free(p);
}

TEST(ZvqRingTest, CreateReleasesWhatItMadeWhenMemoryRunsOut) {
  for (int fail_at : {1, 2}) {  // the record, then the storage
    g_alloc_count = 0;
    g_fail_at = fail_at;
    ZVQPlatformSetAllocator(CountingAlloc, CountingFree);
    ZVQRing* r = ZVQRingCreate(16);
    ZVQPlatformSetAllocator(nullptr, nullptr);
    EXPECT_EQ(r, nullptr) << fail_at;  // LeakSanitizer reports what a failure left
    ZVQRingClose(r);
  }
}

// Waits (bounded) until flag is set, then a little longer so the other
// thread is most likely inside its wait; the results hold either way.
void LetItBlock(const std::atomic<bool>& flag) {
  for (int i = 0; i < 5000 && !flag.load(); ++i) ZVQThreadSleep(1);
  ZVQThreadSleep(50);
}

TEST(ZvqRingTest, CloseWakesABlockedReaderAndWriter) {
  struct Case {
    const char* name;
    bool reader;  // block a reader on an empty ring, else a writer on a full one
  };
  for (const Case& c : {Case{"reader", true}, Case{"writer", false}}) {
    SCOPED_TRACE(c.name);
    ZVQRing* ring = ZVQRingCreate(10);
    ASSERT_NE(ring, nullptr);
    uint8_t fill[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    if (!c.reader) {
      ASSERT_EQ(ZVQRingWrite(ring, 10, fill), 10);
    }
    // The blocked side holds the ring, as the worker's callers do, so the
    // close cannot free it under that side.
    ZVQRingRetain(ring);
    std::atomic<bool> started{false};
    std::atomic<int> result{99};
    std::thread t([&] {
      uint8_t b[4] = {};
      started = true;
      result = c.reader ? ZVQRingRead(ring, 4, b) : ZVQRingWrite(ring, 4, b);
      ZVQRingRelease(ring);
    });
    LetItBlock(started);
    ZVQRingClose(ring);
    t.join();
    EXPECT_EQ(result.load(), 0);
  }
}

TEST(ZvqRingTest, EveryCallOnAClosingRingReturnsZero) {
  ZVQRing* ring = ZVQRingCreate(10);
  ASSERT_NE(ring, nullptr);
  uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_EQ(ZVQRingWrite(ring, 4, b), 4);
  ZVQRingRetain(ring);
  ZVQRingClose(ring);
  EXPECT_EQ(ZVQRingRead(ring, 4, b), 0);  // even with the bytes there
  EXPECT_EQ(ZVQRingWrite(ring, 4, b), 0);
  EXPECT_EQ(ZVQRingRead(ring, 11, b), -1);
  ZVQRingRelease(ring);
}

TEST(ZvqRingTest, AReaderTakesWhatIsLeftAfterTheWriterIsGone) {
  ZVQRing* ring = ZVQRingCreate(16);
  ASSERT_NE(ring, nullptr);
  std::vector<uint8_t> src = Bytes(10, 1);
  ASSERT_EQ(ZVQRingWrite(ring, 10, src.data()), 10);
  ZVQRingEndWrites(ring);
  uint8_t b[8] = {};
  EXPECT_EQ(ZVQRingRead(ring, 6, b), 6);
  EXPECT_EQ(b[5], 6);
  EXPECT_EQ(ZVQRingRead(ring, 6, b), 0);  // 4 left: would have to wait for ever
  EXPECT_EQ(ZVQRingRead(ring, 4, b), 4);
  EXPECT_EQ(b[3], 10);
  ZVQRingClose(ring);

  // A reader already waiting wakes when the writer goes.
  ring = ZVQRingCreate(16);
  ASSERT_NE(ring, nullptr);
  std::atomic<bool> started{false};
  std::atomic<int> result{99};
  std::thread t([&] {
    uint8_t d[4];
    started = true;
    result = ZVQRingRead(ring, 4, d);
  });
  LetItBlock(started);
  ZVQRingEndWrites(ring);
  t.join();
  EXPECT_EQ(result.load(), 0);
  ZVQRingClose(ring);
}

// A long stream in uneven pieces through rings smaller than many pieces: the
// reader sees every byte once and in order, whatever the interleaving. Pieces
// stay within half the ring: a reader waiting for r bytes and a writer waiting
// for room for w bytes can both wait for ever once r + w > size + 1.
TEST(ZvqRingTest, StreamBetweenTwoThreadsArrivesIntact) {
  const int kBytes = 60000;
  std::vector<uint8_t> stream((size_t)kBytes);
  uint32_t seed = 12345;
  for (uint8_t& b : stream) {
    seed = seed * 1103515245u + 12345u;
    b = (uint8_t)(seed >> 16);
  }
  for (int size : {7, 10, 64, 4096}) {
    SCOPED_TRACE(size);
    ZVQRing* ring = ZVQRingCreate(size);
    ASSERT_NE(ring, nullptr);
    const int half = (size + 1) / 2;
    std::thread writer([&] {
      int pos = 0;
      uint32_t piece = 1;
      while (pos < kBytes) {
        int n = (int)(piece % (uint32_t)half) + 1;
        if (n > kBytes - pos) n = kBytes - pos;
        ASSERT_EQ(ZVQRingWrite(ring, n, stream.data() + pos), n);
        pos += n;
        piece = piece * 7 + 3;
      }
    });
    std::vector<uint8_t> got((size_t)kBytes);
    int pos = 0;
    uint32_t piece = 5;
    while (pos < kBytes) {
      int n = (int)(piece % (uint32_t)half) + 1;
      if (n > kBytes - pos) n = kBytes - pos;
      ASSERT_EQ(ZVQRingRead(ring, n, got.data() + pos), n);
      pos += n;
      piece = piece * 5 + 1;
    }
    writer.join();
    EXPECT_EQ(got, stream);
    EXPECT_EQ(ring->used.load(), 0);
    ZVQRingClose(ring);
  }
}

// Reports that it runs (-1), then waits until go holds a positive value and
// returns it.
unsigned long ZVQ_THREAD_CALL WaitForGo(void* param) {
  auto* go = static_cast<std::atomic<int>*>(param);
  int expected = 0;
  go->compare_exchange_strong(expected, -1);
  while (go->load() <= 0) ZVQThreadSleep(1);
  return (unsigned long)go->load();
}

TEST(ZvqThreadTest, WaitTimesOutThenReportsTheExitCode) {
  std::atomic<int> go{0};
  void* t = ZVQThreadCreate(WaitForGo, 0, &go, 0x100000);
  ASSERT_NE(t, nullptr);
  uint32_t code = 0;
  EXPECT_EQ(ZVQThreadWait(t, &code, 20), ZVQ_WAIT_TIMEOUT);
  go = 42;
  EXPECT_EQ(ZVQThreadWait(t, &code, ZVQ_WAIT_INFINITE), ZVQ_WAIT_OK);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ZVQThreadClose(t), 0);
}

TEST(ZvqThreadTest, NullThreadsAndRoutines) {
  EXPECT_EQ(ZVQThreadCreate(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(ZVQThreadWait(nullptr, nullptr, 0), ZVQ_WAIT_FAILED);
  EXPECT_EQ(ZVQThreadTerminate(nullptr), -1);
  EXPECT_EQ(ZVQThreadClose(nullptr), -1);
}

// Closing the handle of a running thread lets it go on; nothing of it is freed early.
TEST(ZvqThreadTest, CloseWhileRunning) {
  static std::atomic<int> go{0};
  go = 0;
  void* t = ZVQThreadCreate(WaitForGo, 0, &go, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ZVQThreadClose(t), 0);
  go = 1;
  ZVQThreadSleep(20);
}

TEST(ZvqThreadTest, TerminateEndsAThreadOnlyWhereTheSystemCan) {
  std::atomic<int> go{0};
  void* t = ZVQThreadCreate(WaitForGo, 0, &go, 0);
  ASSERT_NE(t, nullptr);
  // Ended during its start-up a thread could leave the runtime's own start-up
  // state half made; the worker is only ever ended long after its start.
  for (int i = 0; i < 5000 && go.load() == 0; ++i) ZVQThreadSleep(1);
  if (ZVQThreadCanTerminate()) {
    EXPECT_EQ(ZVQThreadTerminate(t), 0);
    uint32_t code = 99;
    EXPECT_EQ(ZVQThreadWait(t, &code, 5000), ZVQ_WAIT_OK);
    EXPECT_EQ(code, 0u);
  } else {
    EXPECT_EQ(ZVQThreadTerminate(t), -1);
    go = 1;
    EXPECT_EQ(ZVQThreadWait(t, nullptr, ZVQ_WAIT_INFINITE), ZVQ_WAIT_OK);
  }
  EXPECT_EQ(ZVQThreadClose(t), 0);
}

}  // namespace
