// The worker-thread mode: frames and images equal to direct encodes and
// decodes under the same clock, the workers' exit codes, buffers that streams
// cannot overrun, and stops that neither hang nor free memory in use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/zvq.h"
#include "test_env.h"
#include "codec/zvq_internal.h"
#include "codec/zvq_log.h"
#include "codec/zvq_platform.h"
#include "codec/zvq_ring.h"
#include "codec/zvq_thread.h"
#include "codec/zvq_worker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- injected clock: a tick the test sets, sleeps that cost nothing unless
// one of them is told to block for real ----
struct TestClock {
  std::atomic<uint32_t> tick{1000};
  std::atomic<uint32_t> block_ms{0};
  std::atomic<uint32_t> block_real_ms{0};
  std::atomic<bool> blocked{false};
};
TestClock g_clock;

uint32_t ClockTick(void*) {
  return g_clock.tick.load();
}
void ClockSleep(void*, uint32_t ms) {
  if (ms != 0 && ms == g_clock.block_ms.load()) {
    g_clock.blocked = true;
    ZVQThreadSleep(g_clock.block_real_ms.load());
  }
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    ZVQThreadSleep(1);
  }
  return done();
}

// Runs fn on its own thread and reports whether it returned within ms; a call
// that hangs fails the test instead of hanging it.
bool RunBounded(std::function<void()> fn, int ms) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn, done] {
    fn();
    *done = true;
  });
  if (WaitFor([&] { return done->load(); }, ms)) {
    t.join();
    return true;
  }
  t.detach();
  return false;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

const int kW = 60;  // not whole blocks: the padding paths run too
const int kH = 44;
const int kImageBytes = kW * kH * 4;

// A screen-like picture: light background, rows of dark "glyphs" and a
// coloured window whose place and content depend on the scene number.
Bytes Picture(int scene) {
  Bytes img((size_t)kImageBytes);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &img[(size_t)(y * kW + x) * 4];
      uint32_t hsh = (uint32_t)(x / 3) * 2654435761u ^ (uint32_t)(y / 6) * 40503u;
      bool glyph = (y % 6) < 4 && (hsh >> 13 & 3) == 0;
      uint8_t v = glyph ? 30 : 235;
      p[0] = v;
      p[1] = v;
      p[2] = v;
      p[3] = 0;
      int wx = 5 + scene * 7 % 30, wy = 3 + scene * 5 % 20;
      if (x >= wx && x < wx + 22 && y >= wy && y < wy + 15) {
        p[0] = (uint8_t)(40 + scene * 30 + x * 3);
        p[1] = (uint8_t)(120 + y * 2);
        p[2] = (uint8_t)(200 - scene * 11);
      }
    }
  }
  return img;
}

// What the worker is fed, image by image, with the settings to use for it.
struct Pass {
  int scene;
  int quality;
  unsigned frame_format;
};

// Scene 2 three times: heavily changed blocks are coded once more, then the
// third finds nothing changed and gives no frame.
const std::vector<Pass> kPasses = {
    {0, 2, ZVQ_FRAME_420_MEAN}, {1, 2, ZVQ_FRAME_420_MEAN}, {2, 2, ZVQ_FRAME_420_MEAN},
    {2, 2, ZVQ_FRAME_420_MEAN}, {2, 2, ZVQ_FRAME_420_MEAN}, {3, 2, ZVQ_FRAME_444},
    {4, 3, ZVQ_FRAME_444},      {5, 2, ZVQ_FRAME_444},
};

ZVQHandle MakeEncoder() {
  ZVQHandle h = ZVQCreate();
  if (h && ZVQConfig(h, 0, kW, kH, ZVQ_IMAGE_B8G8R8A8) != 0) {
    ZVQDestroy(h);
    return nullptr;
  }
  return h;
}

std::vector<Bytes> EncodeDirect(const std::vector<Pass>& passes) {
  std::vector<Bytes> frames;
  ZVQHandle h = MakeEncoder();
  EXPECT_NE(h, nullptr);
  if (!h) return frames;
  Bytes out(ZVQMaxFrameSize(h));
  for (const Pass& p : passes) {
    Bytes img = Picture(p.scene);
    int r = ZVQEncodeFrame(h, img.data(), out.data(), p.quality, p.frame_format);
    EXPECT_GE(r, 0);
    if (r > 0) frames.emplace_back(out.begin(), out.begin() + r);
  }
  ZVQDestroy(h);
  return frames;
}

struct Decoded {
  std::vector<int> results;   // every decode's result, 0 for skipped frames
  std::vector<Bytes> images;  // the image after every decode that gave one
};

Decoded DecodeDirect(const std::vector<Bytes>& frames) {
  Decoded d;
  ZVQHandle h = MakeEncoder();
  EXPECT_NE(h, nullptr);
  if (!h) return d;
  Bytes image((size_t)kImageBytes, 0);
  for (const Bytes& f : frames) {
    int r = ZVQDecodeFrameEx(h, f.data(), (uint32_t)f.size(), image.data(), (uint32_t)image.size(), nullptr);
    EXPECT_GE(r, 0);
    d.results.push_back(r);
    if (r > 0) d.images.push_back(image);
  }
  ZVQDestroy(h);
  return d;
}

int WorkerResult(ZVQHandle h) {
  return h->worker_result.load();
}
bool WorkerEnded(ZVQHandle h) {
  return WaitFor([h] { return h->running.load() == 0; }, 20000);
}

// ---- callbacks ----
struct ImageFeed {
  ZVQHandle handle = nullptr;
  std::vector<Pass> passes;
  size_t next = 0;
  bool apply_settings = false;  // call the setters before each image, as an application would
  std::atomic<int> largest_request{0};
  int stall_ms = 0;  // sleep inside the callback (a stuck source)
  bool write_after_stall = false;
  std::atomic<bool> entered{false};
};

int ReadImage(void* ctx, void* buffer, int n) {
  auto* f = static_cast<ImageFeed*>(ctx);
  if (n > f->largest_request) f->largest_request = n;
  f->entered = true;
  if (f->stall_ms) {
    ZVQThreadSleep((uint32_t)f->stall_ms);
    // Writing into the worker's buffer after the stall shows any buffer
    // that a stop released too early.
    if (f->write_after_stall) memset(buffer, 0x5A, (size_t)n);
    return 0;
  }
  if (f->next >= f->passes.size()) return 0;
  const Pass& p = f->passes[f->next++];
  if (f->apply_settings) {
    ZVQSetEncodeQuality(f->handle, (unsigned)p.quality);
    ZVQSetEncodeFrameFormat(f->handle, p.frame_format);
  }
  Bytes img = Picture(p.scene);
  if ((int)img.size() != n) return -1;
  memcpy(buffer, img.data(), (size_t)n);
  return n;
}

struct Sink {
  std::vector<Bytes> units;
  int fail_with = 0;  // non-zero: refuse every unit with this result
};

int WriteUnit(void* ctx, void* buffer, int n) {
  auto* s = static_cast<Sink*>(ctx);
  if (s->fail_with) return s->fail_with;
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  s->units.emplace_back(b, b + n);
  return n;
}

struct ByteFeed {
  Bytes bytes;
  size_t pos = 0;
  std::atomic<int> largest_request{0};
  bool endless = false;  // past the bytes, fill every request with zeros
};

int ReadBytes(void* ctx, void* buffer, int n) {
  auto* f = static_cast<ByteFeed*>(ctx);
  if (n > f->largest_request) f->largest_request = n;
  if (n >= 0 && f->endless && f->pos >= f->bytes.size()) {
    memset(buffer, 0, (size_t)n);
    return n;
  }
  if (n < 0 || (size_t)n > f->bytes.size() - f->pos) return 0;
  memcpy(buffer, f->bytes.data() + f->pos, (size_t)n);
  f->pos += (size_t)n;
  return n;
}

Bytes Join(const std::vector<Bytes>& units) {
  Bytes all;
  for (const Bytes& u : units) all.insert(all.end(), u.begin(), u.end());
  return all;
}

// The frame with one header word replaced and the checksum made right, so
// that only that word is wrong; header_only drops the payload.
const int kPackFormatWord = 18;
const int kPackLengthWord = 19;
Bytes WithWord(const Bytes& frame, int word, uint32_t value, bool header_only) {
  uint32_t words[ZVQ_HEADER_WORDS];
  ZVQHeaderUnchain(frame.data(), words, ZVQ_HEADER_SIZE);
  words[word] = value;
  words[21] = 0;
  uint8_t plain[ZVQ_HEADER_SIZE];
  memcpy(plain, words, sizeof plain);  // both builds are little-endian
  words[21] = ZVQHeaderChecksum(plain, ZVQ_HEADER_SIZE);
  Bytes out = header_only ? Bytes(ZVQ_HEADER_SIZE) : frame;
  ZVQHeaderChain(out.data(), words, ZVQ_HEADER_SIZE);
  return out;
}

class ZvqWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock.tick = 1000;
    g_clock.block_ms = 0;
    g_clock.block_real_ms = 0;
    g_clock.blocked = false;
    ZVQPlatformSetClock(ClockTick, ClockSleep, nullptr);
  }
  void TearDown() override { ZVQPlatformSetClock(nullptr, nullptr, nullptr); }
};

// ---- equality with the direct calls ----

TEST_F(ZvqWorkerTest, EncoderCallbackFramesEqualDirectFrames) {
  const std::vector<Bytes> direct = EncodeDirect(kPasses);
  ASSERT_EQ(direct.size(), kPasses.size() - 1);  // the repeated scene gave none

  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ImageFeed feed;
  feed.handle = h;
  feed.passes = kPasses;
  feed.apply_settings = true;
  Sink sink;
  ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &feed, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WorkerEnded(h));
  EXPECT_EQ(WorkerResult(h), ZVQ_ENCODER_ERR_INPUT);  // the feed ran dry
  EXPECT_EQ(ZVQStop(h), 0);
  ASSERT_EQ(sink.units.size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(sink.units[i], direct[i]) << "frame " << i;
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, EncoderRingFramesEqualDirectFrames) {
  std::vector<Pass> passes;
  for (Pass p : kPasses) {  // settings stay: the ring gives no point to change them at
    p.quality = 2;
    p.frame_format = ZVQ_FRAME_420_MEAN;
    passes.push_back(p);
  }
  const std::vector<Bytes> direct = EncodeDirect(passes);
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  std::thread feeder([&] {
    for (const Pass& p : passes) {
      Bytes img = Picture(p.scene);
      EXPECT_EQ(ZVQPutImage(h, img.data(), (int)img.size()), (int)img.size());
    }
  });
  Bytes buffer(ZVQMaxFrameSize(h));
  for (size_t i = 0; i < direct.size(); ++i) {
    int r = ZVQGetFrame(h, buffer.data());
    ASSERT_EQ(r, (int)direct[i].size()) << "frame " << i;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + r), direct[i]) << "frame " << i;
  }
  feeder.join();
  EXPECT_EQ(ZVQStop(h), 0);
  uint8_t one[ZVQ_HEADER_SIZE];
  EXPECT_EQ(ZVQPutImage(h, one, 1), -1);  // no rings after a stop
  EXPECT_EQ(ZVQGetFrame(h, one), -1);
  ZVQDestroy(h);
}

// A stream with a lost frame and a later absolute frame: the skipped relative
// frames put nothing into the ring, and the next get takes the next image.
std::vector<Bytes> StreamWithLoss() {
  std::vector<Bytes> frames;
  ZVQHandle h = MakeEncoder();
  EXPECT_NE(h, nullptr);
  if (!h) return frames;
  Bytes out(ZVQMaxFrameSize(h));
  for (int scene = 0; scene < 7; ++scene) {
    if (scene == 5) ZVQResetEncoder(h);  // absolute again, same stream
    Bytes img = Picture(scene);
    int r = ZVQEncodeFrame(h, img.data(), out.data(), 2, ZVQ_FRAME_420_MEAN);
    EXPECT_GT(r, 0);
    if (r > 0 && scene != 2) frames.emplace_back(out.begin(), out.begin() + r);
  }
  ZVQDestroy(h);
  return frames;
}

TEST_F(ZvqWorkerTest, DecoderRingImagesEqualDirectDecodes) {
  const std::vector<Bytes> frames = StreamWithLoss();
  const Decoded direct = DecodeDirect(frames);
  ASSERT_EQ(direct.results.size(), 6u);
  EXPECT_EQ(direct.results[2], 0);  // out of sequence after the loss
  ASSERT_EQ(direct.images.size(), 4u);

  ZVQHandle h = MakeEncoder();  // configured, so its buffers fit the stream
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  std::thread feeder([&] {
    for (const Bytes& f : frames) {
      // Pieces of uneven size: the ring is a byte stream.
      int half = (int)f.size() / 3;
      EXPECT_EQ(ZVQPutFrame(h, f.data(), half), half);
      EXPECT_EQ(ZVQPutFrame(h, f.data() + half, (int)f.size() - half), (int)f.size() - half);
    }
  });
  Bytes image((size_t)kImageBytes);
  for (size_t i = 0; i < direct.images.size(); ++i) {
    ASSERT_EQ(ZVQGetImage(h, image.data()), kImageBytes) << "image " << i;
    EXPECT_EQ(image, direct.images[i]) << "image " << i;
  }
  feeder.join();
  EXPECT_EQ(ZVQStop(h), 0);
  ZVQDestroy(h);
}

// Images from the ring: a picture larger than the handle as it was started
// is skipped, never copied into the caller's buffer of the documented size;
// an image format equal to the frame format yields the padded planes, also
// when the picture is not a whole number of blocks.
TEST_F(ZvqWorkerTest, DecoderRingImagesFitTheBufferTheCallerWasToldOf) {
  struct Case {
    int w, h;        // the stream's picture
    int cw, ch;      // the handle's picture at start
    unsigned image;  // the decoder's image format
    int want;        // what each get returns
  };
  const Case cases[] = {
      {40, 40, 32, 32, ZVQ_IMAGE_B8G8R8A8, -3},
      {32, 32, 32, 32, ZVQ_IMAGE_B8G8R8A8, 32 * 32 * 4},
      {36, 20, 36, 20, ZVQ_FRAME_420_MEAN, 40 * 24 * 3 / 2},
      {36, 20, 36, 20, ZVQ_IMAGE_B8G8R8A8, 36 * 20 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " image " + std::to_string(c.image));
    ZVQHandle enc = ZVQCreate();
    ASSERT_EQ(ZVQConfig(enc, 8, c.w, c.h, ZVQ_IMAGE_B8G8R8A8), 0);
    std::vector<Bytes> frames;
    Bytes img((size_t)c.w * c.h * 4, 0x40), out(ZVQMaxFrameSize(enc));
    for (int i = 0; i < 3; ++i) {
      img[(size_t)i * 4] ^= 0xFF;
      int r = ZVQEncodeFrame(enc, img.data(), out.data(), 2, ZVQ_FRAME_420_MEAN);
      ASSERT_GT(r, 0);
      frames.emplace_back(out.begin(), out.begin() + r);
    }
    ZVQDestroy(enc);

    ZVQHandle h = ZVQCreate();
    ASSERT_EQ(ZVQConfig(h, 8, c.cw, c.ch, c.image), 0);
    ASSERT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 1 << 20), 0);
    for (const Bytes& f : frames) ASSERT_EQ(ZVQPutFrame(h, f.data(), (int)f.size()), (int)f.size());
    const size_t documented =
        c.image == ZVQ_FRAME_420_MEAN ? (size_t)40 * 24 * 3 / 2 : (size_t)c.cw * c.ch * 4;
    for (size_t i = 0; i < frames.size(); ++i) {
      Bytes image(documented);  // exactly what the interface asks for, on the heap
      EXPECT_EQ(ZVQGetImage(h, image.data()), c.want) << "image " << i;
    }
    EXPECT_EQ(ZVQStop(h), 0);
    ZVQDestroy(h);
  }
}

TEST_F(ZvqWorkerTest, DecoderCallbackImagesEqualDirectDecodes) {
  const std::vector<Bytes> frames = StreamWithLoss();
  const Decoded direct = DecodeDirect(frames);
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ByteFeed feed;
  feed.bytes = Join(frames);
  Sink sink;
  ASSERT_EQ(ZVQStartDecoder(h, ReadBytes, &feed, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WorkerEnded(h));
  EXPECT_EQ(WorkerResult(h), ZVQ_DECODER_ERR_HEADER_CALLBACK);  // the feed ran dry
  // The callback gets every decode's image, an empty one for a skipped frame.
  ASSERT_EQ(sink.units.size(), direct.results.size());
  size_t next_image = 0;
  for (size_t i = 0; i < sink.units.size(); ++i) {
    ASSERT_EQ((int)sink.units[i].size(), direct.results[i]) << "frame " << i;
    if (direct.results[i] > 0) {
      EXPECT_EQ(sink.units[i], direct.images[next_image]) << "frame " << i;
      ++next_image;
    }
  }
  ZVQStop(h);
  ZVQDestroy(h);
}

// What a get finds after the worker ended by itself: the units already in the
// ring, then a failure instead of a wait for ever.
TEST_F(ZvqWorkerTest, GetTakesWhatIsLeftAfterTheWorkerEnded) {
  std::vector<Pass> passes(kPasses.begin(), kPasses.begin() + 3);
  for (Pass& p : passes) p.frame_format = ZVQ_FRAME_420_MEAN;
  const std::vector<Bytes> direct = EncodeDirect(passes);
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ImageFeed feed;
  feed.passes = passes;
  // An out ring that holds every frame, so the worker ends before anything is read.
  ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &feed, nullptr, nullptr, 0, 4 * kImageBytes), 0);
  ASSERT_TRUE(WorkerEnded(h));
  Bytes buffer(ZVQMaxFrameSize(h));
  for (const Bytes& f : direct) {
    ASSERT_EQ(ZVQGetFrame(h, buffer.data()), (int)f.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + (long)f.size()), f);
  }
  EXPECT_TRUE(RunBounded([&] { EXPECT_EQ(ZVQGetFrame(h, buffer.data()), -2); }, 10000));
  ZVQStop(h);
  ZVQDestroy(h);
}

// ---- exit codes and bounds ----

struct EncoderFailure {
  const char* name;
  int expected;
  std::function<void(ZVQHandle, ImageFeed*, Sink*, int* out_ring_size, bool* ring_out)> arrange;
};

TEST_F(ZvqWorkerTest, EncoderWorkerEndsWithItsCode) {
  const std::vector<EncoderFailure> cases = {
      {"input runs dry", ZVQ_ENCODER_ERR_INPUT,
       [](ZVQHandle, ImageFeed* f, Sink*, int*, bool*) { f->passes.clear(); }},
      // Image bits raised after configure make an image longer than the
      // input buffer: refused, never read into it.
      {"image larger than its buffer", ZVQ_ENCODER_ERR_INPUT,
       [](ZVQHandle h, ImageFeed*, Sink*, int*, bool*) { ZVQSetDecodeImageBits(h, 64); }},
      {"encode fails", ZVQ_ENCODER_ERR_ENCODE,
       [](ZVQHandle h, ImageFeed* f, Sink*, int*, bool*) {
         f->apply_settings = true;
         f->passes[0].frame_format = 133;  // the setter takes it, the driver refuses it
         f->handle = h;
       }},
      {"write callback refuses", ZVQ_ENCODER_ERR_OUTPUT,
       [](ZVQHandle, ImageFeed*, Sink* s, int*, bool*) { s->fail_with = -1; }},
      {"frame larger than the out ring", ZVQ_ENCODER_ERR_OUTPUT,
       [](ZVQHandle, ImageFeed*, Sink*, int* size, bool* ring) {
         *size = 100;
         *ring = true;
       }},
  };
  for (const EncoderFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ZVQHandle h = MakeEncoder();
    ASSERT_NE(h, nullptr);
    ImageFeed feed;
    feed.passes = kPasses;
    Sink sink;
    int out_ring_size = 0;
    bool ring_out = false;
    c.arrange(h, &feed, &sink, &out_ring_size, &ring_out);
    ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &feed, ring_out ? nullptr : WriteUnit, ring_out ? nullptr : &sink,
                              0, out_ring_size),
              0);
    ASSERT_TRUE(WorkerEnded(h));
    EXPECT_EQ(WorkerResult(h), c.expected);
    EXPECT_LE(feed.largest_request.load(), (int)h->in_buffer_size);
    EXPECT_EQ(ZVQStop(h), 0);
    ZVQDestroy(h);
  }
}

struct DecoderFailure {
  const char* name;
  int expected;
  bool by_ring;
  std::function<Bytes(const std::vector<Bytes>&)> stream;
  int write_result;  // non-zero: the write callback refuses with this
  int out_ring_size;
  bool endless;  // the source fills whatever is asked of it
};

TEST_F(ZvqWorkerTest, DecoderWorkerEndsWithItsCode) {
  const std::vector<Bytes> frames = StreamWithLoss();
  ASSERT_GE(frames.size(), 2u);
  auto first_cut = [](size_t keep) {
    return [keep](const std::vector<Bytes>& f) { return Bytes(f[0].begin(), f[0].begin() + (long)keep); };
  };
  const std::vector<DecoderFailure> cases = {
      {"header cut short", ZVQ_DECODER_ERR_HEADER_CALLBACK, false, first_cut(50), 0, 0, false},
      {"payload cut short", ZVQ_DECODER_ERR_PAYLOAD_CALLBACK, false,
       [](const std::vector<Bytes>& f) { return Bytes(f[0].begin(), f[0].end() - 1); }, 0, 0, false},
      {"header checksum wrong", ZVQ_DECODER_ERR_HEADER, false,
       [](const std::vector<Bytes>& f) {
         Bytes b = f[0];
         b[40] ^= 0x10;
         return b;
       },
       0, 0, false},
      // A stream may name up to 64 MiB of payload; the worker's buffer holds
      // the configured picture's largest frame.
      // A source that fills every request would overrun the buffer if asked.
      {"pack_length beyond the buffer", ZVQ_DECODER_ERR_HEADER, false,
       [](const std::vector<Bytes>& f) { return WithWord(f[0], kPackLengthWord, ZVQ_MAX_LENGTH, true); }, 0,
       0, true},
      {"pack_length beyond the buffer, ring", ZVQ_DECODER_ERR_HEADER, true,
       [](const std::vector<Bytes>& f) { return WithWord(f[0], kPackLengthWord, ZVQ_MAX_LENGTH, true); }, 0,
       0, false},
      {"decode fails", ZVQ_DECODER_ERR_DECODE, false,
       [](const std::vector<Bytes>& f) { return WithWord(f[0], kPackFormatWord, 3, false); }, 0, 0, false},
      {"write callback refuses", ZVQ_DECODER_ERR_OUTPUT_CALLBACK, false,
       [](const std::vector<Bytes>& f) { return f[0]; }, -1, 0, false},
      {"image larger than the out ring", ZVQ_DECODER_ERR_OUTPUT_RING, true,
       [](const std::vector<Bytes>& f) { return f[0]; }, 0, 1000, false},
  };
  for (const DecoderFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ZVQHandle h = MakeEncoder();
    ASSERT_NE(h, nullptr);
    ByteFeed feed;
    feed.bytes = c.stream(frames);
    feed.endless = c.endless;
    Sink sink;
    sink.fail_with = c.write_result;
    const bool ring_out = c.out_ring_size != 0;
    ASSERT_EQ(ZVQStartDecoder(h, c.by_ring ? nullptr : ReadBytes, c.by_ring ? nullptr : &feed,
                              ring_out ? nullptr : WriteUnit, ring_out ? nullptr : &sink, 0, c.out_ring_size),
              0);
    if (c.by_ring) {
      EXPECT_EQ(ZVQPutFrame(h, feed.bytes.data(), (int)feed.bytes.size()), (int)feed.bytes.size());
    }
    ASSERT_TRUE(WorkerEnded(h));
    EXPECT_EQ(WorkerResult(h), c.expected);
    EXPECT_LE(feed.largest_request.load(), (int)h->in_buffer_size);
    if (ring_out) {
      // Nothing came out, and the worker's end leaves no reader waiting.
      Bytes image((size_t)kImageBytes);
      EXPECT_TRUE(RunBounded([&] { EXPECT_EQ(ZVQGetImage(h, image.data()), -2); }, 10000));
    }
    EXPECT_EQ(ZVQStop(h), 0);
    ZVQDestroy(h);
  }
}

// After the worker failed, puts end with 0 once the ring is full instead of
// waiting for a reader that is gone.
TEST_F(ZvqWorkerTest, PutsDoNotWaitForAWorkerThatEnded) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  Sink sink;
  sink.fail_with = -1;
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, WriteUnit, &sink, 0, 0), 0);
  Bytes img = Picture(0);
  EXPECT_TRUE(RunBounded(
      [&] {
        int last = 1;
        for (int i = 0; i < 8 && last != 0; ++i) last = ZVQPutImage(h, img.data(), kImageBytes);
        EXPECT_EQ(last, 0);
      },
      20000));
  EXPECT_EQ(WorkerResult(h), ZVQ_ENCODER_ERR_OUTPUT);
  ZVQStop(h);
  ZVQDestroy(h);
}

// A decoder started before configure has 4096-byte buffers: it decodes a
// frame that fits and refuses, unharmed, one that does not.
TEST_F(ZvqWorkerTest, UnconfiguredDecoderRefusesFramesLargerThanItsBuffer) {
  const std::vector<Bytes> frames = StreamWithLoss();
  ZVQHandle h = ZVQCreate();
  ASSERT_NE(h, nullptr);
  ByteFeed feed;
  feed.bytes = frames[0];
  Sink sink;
  ASSERT_EQ(ZVQStartDecoder(h, ReadBytes, &feed, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WorkerEnded(h));
  EXPECT_EQ(h->in_buffer_size, 4096u);
  if (frames[0].size() > 4096) {
    EXPECT_EQ(WorkerResult(h), ZVQ_DECODER_ERR_HEADER);
  } else {
    // The frame fits, the image (kW x kH x 4 bytes) does not.
    EXPECT_EQ(WorkerResult(h), ZVQ_DECODER_ERR_DECODE);
  }
  EXPECT_EQ(feed.largest_request.load() <= 4096, true);
  ZVQStop(h);
  ZVQDestroy(h);
}

// ---- starts ----

std::atomic<int> g_alloc_count{0};
std::atomic<int> g_fail_at{0};
void* CountingAlloc(size_t n) {
  int k = ++g_alloc_count;
  return k == g_fail_at.load() ? nullptr : malloc(n);
}
void CountingFree(void* p) {
  free(p);
}

TEST_F(ZvqWorkerTest, NullHandleIsRefused) {
  uint8_t b[ZVQ_HEADER_SIZE] = {};
  EXPECT_EQ(ZVQStartEncoder(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(ZVQStartDecoder(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(ZVQPutImage(nullptr, b, 1), -1);
  EXPECT_EQ(ZVQPutFrame(nullptr, b, 1), -1);
  EXPECT_EQ(ZVQGetFrame(nullptr, b), -1);
  EXPECT_EQ(ZVQGetImage(nullptr, b), -1);
}

TEST_F(ZvqWorkerTest, EncoderStartNeedsAConfiguredHandleAndAllocatesNothingWithout) {
  ZVQHandle h = ZVQCreate();
  ASSERT_NE(h, nullptr);
  g_alloc_count = 0;
  g_fail_at = 0;
  ZVQPlatformSetAllocator(CountingAlloc, CountingFree);
  EXPECT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), ZVQ_START_ERR_STATE);
  ZVQPlatformSetAllocator(nullptr, nullptr);
  EXPECT_EQ(g_alloc_count.load(), 0);
  EXPECT_EQ(h->thread, nullptr);
  EXPECT_EQ(h->in_ring, nullptr);
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, DefaultSizesHoldTheWorstUnit) {
  // 8 x 8 pixels of format 44: length 256, B = 4352.
  ZVQHandle h = ZVQCreate();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQConfig(h, 0, 8, 8, ZVQ_IMAGE_B8G8R8A8), 0);
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(h->in_buffer_size, 4352u);
  EXPECT_EQ(h->in_ring->size, 2 * 4352);
  EXPECT_EQ(h->out_ring->size, 544);  // (B / 16) x 2 already holds the largest 8 x 8 frame
  EXPECT_GE(h->out_buffer_size, ZVQMaxFrameSize(h));
  ZVQStop(h);

  // At a full screen the largest frame is far beyond (B / 16) x 2.
  ASSERT_EQ(ZVQConfig(h, 0, 1920, 1080, ZVQ_IMAGE_B8G8R8A8), 0);
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(h->out_ring->size, (int)ZVQMaxFrameSize(h));
  EXPECT_GE(h->out_buffer_size, ZVQMaxFrameSize(h));
  ZVQStop(h);

  // Explicit ring sizes are kept; callbacks leave their direction without a ring.
  ASSERT_EQ(ZVQConfig(h, 0, 8, 8, ZVQ_IMAGE_B8G8R8A8), 0);
  Sink sink;
  ASSERT_EQ(ZVQStartDecoder(h, nullptr, nullptr, WriteUnit, &sink, 1234, 999), 0);
  EXPECT_EQ(h->in_ring->size, 1234);
  EXPECT_EQ(h->out_ring, nullptr);
  uint8_t b[ZVQ_HEADER_SIZE] = {};
  EXPECT_EQ(ZVQGetImage(h, b), -1);
  ZVQStop(h);
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, BothCallbacksLeaveNoRing) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ImageFeed feed;  // no passes: the worker ends at once
  Sink sink;
  ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &feed, WriteUnit, &sink, 0, 0), 0);
  uint8_t b[ZVQ_HEADER_SIZE] = {};
  EXPECT_EQ(ZVQPutImage(h, b, 1), -1);
  EXPECT_EQ(ZVQGetFrame(h, b), -1);
  ZVQStop(h);
  ZVQDestroy(h);
}

// The setters exist for a running encoder worker and may be called from any
// thread; ThreadSanitizer watches them against the worker's encodes.
TEST_F(ZvqWorkerTest, SettersOnAnotherThreadWhileTheWorkerEncodes) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    const unsigned formats[] = {ZVQ_FRAME_420_MEAN, ZVQ_FRAME_444};
    for (unsigned i = 0; !done.load(); ++i) {
      EXPECT_EQ(ZVQSetEncodeQuality(h, i % 6), 0);
      EXPECT_EQ(ZVQSetEncodeFrameFormat(h, formats[i / 7 % 2]), 0);
    }
  });
  Bytes buffer(ZVQMaxFrameSize(h));
  for (int scene = 0; scene < 12; ++scene) {
    Bytes img = Picture(scene % 4);
    ASSERT_EQ(ZVQPutImage(h, img.data(), kImageBytes), kImageBytes);
    ASSERT_GT(ZVQGetFrame(h, buffer.data()), 0) << scene;
  }
  done.store(true);
  setter.join();
  EXPECT_EQ(ZVQStop(h), 0);
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, FailedStartLeavesNothingBehind) {
  // Allocation order of a start: in_buffer, out_buffer, in_ring (record,
  // storage), out_ring (record, storage).
  const struct {
    int fail_at;
    int expected;
  } cases[] = {{1, -3}, {2, -4}, {3, -5}, {4, -5}, {5, -6}, {6, -6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    ZVQHandle h = MakeEncoder();
    ASSERT_NE(h, nullptr);
    ZVQSetEncodeQuality(h, 4);
    g_alloc_count = 0;
    g_fail_at = c.fail_at;
    ZVQPlatformSetAllocator(CountingAlloc, CountingFree);
    int r = ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ZVQPlatformSetAllocator(nullptr, nullptr);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(h->thread, nullptr);
    EXPECT_EQ(h->in_ring, nullptr);
    EXPECT_EQ(h->out_ring, nullptr);
    EXPECT_EQ(h->in_buffer, nullptr);
    EXPECT_EQ(h->out_buffer, nullptr);
    EXPECT_EQ(h->stop.load(), 0);
    EXPECT_EQ(h->next_quality.load(), 2u);
    EXPECT_EQ(h->running.load(), 0);
    ZVQDestroy(h);  // LeakSanitizer reports what a failure left
  }
}

TEST_F(ZvqWorkerTest, DecoderStartRefusesARunningWorkerAndEncoderStartReplacesIt) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), ZVQ_START_ERR_STATE);
  EXPECT_NE(h->in_ring, nullptr);  // the running decoder was left alone

  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  const std::vector<Bytes> direct = EncodeDirect({{0, 2, ZVQ_FRAME_420_MEAN}});
  Bytes img = Picture(0);
  ASSERT_EQ(ZVQPutImage(h, img.data(), kImageBytes), kImageBytes);
  Bytes buffer(ZVQMaxFrameSize(h));
  ASSERT_EQ(ZVQGetFrame(h, buffer.data()), (int)direct[0].size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + (long)direct[0].size()), direct[0]);
  ZVQStop(h);

  // A worker that ended by itself does not block the next decoder start.
  ImageFeed dry;
  Sink sink;
  ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &dry, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WorkerEnded(h));
  EXPECT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  ZVQStop(h);
  ZVQDestroy(h);
}

// ---- stop ----

TEST_F(ZvqWorkerTest, StopWithoutWorkerNeedsNoLock) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  h->lock.Lock();  // an encode in progress elsewhere
  int first = 99, second = 99;
  EXPECT_TRUE(RunBounded(
      [&] {
        first = ZVQStop(h);
        second = ZVQStop(h);
      },
      5000));
  h->lock.Unlock();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(h->stop.load(), 255);
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, StopEndsAnIdleWorkerAtOnce) {
  for (bool encoder : {true, false}) {
    SCOPED_TRACE(encoder ? "encoder" : "decoder");
    ZVQHandle h = MakeEncoder();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(encoder ? ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0)
                      : ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0),
              0);
    ZVQThreadSleep(30);  // let it reach its wait on the empty ring
    auto t0 = Clock::now();
    EXPECT_EQ(ZVQStop(h), 0);
    // Woken at the request, not ended after the one-second wait.
    EXPECT_LT(Seconds(t0), 0.5);
    EXPECT_EQ(h->running.load(), 0);
    EXPECT_EQ(h->thread, nullptr);
    ZVQDestroy(h);
  }
}

TEST_F(ZvqWorkerTest, StopWakesACallerWaitingInAGet) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  std::atomic<bool> started{false};
  std::atomic<int> result{99};
  std::thread reader([&] {
    Bytes buffer(ZVQMaxFrameSize(h));
    started = true;
    result = ZVQGetFrame(h, buffer.data());
  });
  WaitFor([&] { return started.load(); }, 5000);
  ZVQThreadSleep(30);
  EXPECT_EQ(ZVQStop(h), 0);  // frees the rings while the reader may be inside one
  reader.join();
  EXPECT_EQ(result.load(), -2);
  ZVQDestroy(h);
}

// A source stuck in its callback: Windows ends the worker after about a
// second and the handle stays usable; elsewhere stop waits for the callback,
// and frees nothing the callback still writes into.
TEST_F(ZvqWorkerTest, StopWithACallbackThatDoesNotReturn) {
  const bool forced = ZVQThreadCanTerminate() != 0;
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ImageFeed feed;
  feed.stall_ms = forced ? 5000 : 1300;
  feed.write_after_stall = true;
  Sink sink;
  ASSERT_EQ(ZVQStartEncoder(h, ReadImage, &feed, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return feed.entered.load(); }, 10000));
  auto t0 = Clock::now();
  EXPECT_EQ(ZVQStop(h), 0);
  double took = Seconds(t0);
  EXPECT_EQ(h->running.load(), 0);
  if (forced) {
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 4.0);
  } else {
    EXPECT_GE(took, 1.0);
  }
  // Usable afterwards: nothing holds its lock, and a new worker runs.
  Bytes img = Picture(0), out(ZVQMaxFrameSize(h));
  EXPECT_TRUE(RunBounded(
      [&] { EXPECT_GT(ZVQEncodeFrame(h, img.data(), out.data(), 2, ZVQ_FRAME_420_MEAN), 0); }, 5000));
  ASSERT_EQ(ZVQStartEncoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  Bytes next = Picture(1);
  EXPECT_EQ(ZVQPutImage(h, next.data(), kImageBytes), kImageBytes);
  EXPECT_GT(ZVQGetFrame(h, out.data()), 0);
  EXPECT_EQ(ZVQStop(h), 0);
  ZVQDestroy(h);
}

// A source whose callback keeps logging through the codec when stop comes:
// a forced end (Windows) must not catch it inside the codec log, whose lock
// would then stay held and hang every later line.
int LoggingSource(void* ctx, void*, int) {
  auto* f = static_cast<ImageFeed*>(ctx);
  f->entered = true;
  for (auto t0 = Clock::now(); Seconds(t0) < 1.6;) ZVQSetEncodeQuality(f->handle, 3);
  return 0;
}

TEST_F(ZvqWorkerTest, StopNeverEndsACallbackInsideTheCodecLog) {
  // The setter's debug line is written, into a file of its own. The codec
  // reads LOG_LEVEL through the C library, whose copy of the environment
  // SetEnvironmentVariable does not reach on Windows.
  orv_test::SetEnv("LOG_LEVEL", "7");
  const std::string log = (std::filesystem::temp_directory_path() / "zvq_stop_log_test.log").string();
  ASSERT_EQ(ZVQLogSetPath(log.c_str()), 0);
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  for (int round = 0; round < 3; ++round) {
    ImageFeed feed;
    feed.handle = h;
    Sink sink;
    ASSERT_EQ(ZVQStartEncoder(h, LoggingSource, &feed, WriteUnit, &sink, 0, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return feed.entered.load(); }, 10000));
    ZVQThreadSleep(50 + 37 * round);
    EXPECT_EQ(ZVQStop(h), 0);
    EXPECT_TRUE(RunBounded([] { ZVQLog(LOG_USER + LOG_INFO, "%s: after stop", ZVQ_CODEC_NAME); }, 5000))
        << "round " << round;
  }
  orv_test::SetEnv("LOG_LEVEL", nullptr);
  ZVQDestroy(h);
  // The codec's lines go back to their own file (the program's path with
  // ".log"), so that none of a later test recreates this one in the
  // temporary folder once it is removed.
  char own[ZVQ_LOG_PATH_SIZE];
  const int n = ZVQLogDefaultPath(own, ZVQ_LOG_PATH_SIZE - 5);
  ASSERT_GT(n, 0);
  std::memcpy(own + n, ".log", 5);
  EXPECT_EQ(ZVQLogSetPath(own), 0);
  std::remove(log.c_str());
}

// A worker inside the decode driver (here held in its pacing sleep for 1.5 s)
// holds the handle's lock: stop must wait for it rather than end it there.
TEST_F(ZvqWorkerTest, StopWaitsForAWorkerInsideTheDriver) {
  ZVQHandle enc = MakeEncoder();
  ASSERT_NE(enc, nullptr);
  std::vector<Bytes> frames;
  Bytes out(ZVQMaxFrameSize(enc));
  for (int scene = 0; scene < 2; ++scene) {
    g_clock.tick = 1000 + 40 * scene;  // frames stamped 40 ms apart
    Bytes img = Picture(scene);
    int r = ZVQEncodeFrame(enc, img.data(), out.data(), 2, ZVQ_FRAME_420_MEAN);
    ASSERT_GT(r, 0);
    frames.emplace_back(out.begin(), out.begin() + r);
  }
  ZVQDestroy(enc);

  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ZVQSetFlags(h, ZVQ_FLAG_PACE);
  g_clock.tick = 5000;  // decoded at once: the second frame waits 40 ms
  g_clock.block_ms = 40;
  g_clock.block_real_ms = 1500;
  ByteFeed feed;
  feed.bytes = Join(frames);
  Sink sink;
  ASSERT_EQ(ZVQStartDecoder(h, ReadBytes, &feed, WriteUnit, &sink, 0, 0), 0);
  ASSERT_TRUE(WaitFor([] { return g_clock.blocked.load(); }, 10000));
  auto t0 = Clock::now();
  EXPECT_TRUE(RunBounded([&] { EXPECT_EQ(ZVQStop(h), 0); }, 20000));
  EXPECT_GE(Seconds(t0), 1.2);
  // The driver returned and released the lock.
  EXPECT_TRUE(RunBounded([&] { EXPECT_EQ(ZVQConfig(h, 0, kW, kH, 0), 0); }, 5000));
  ZVQDestroy(h);
}

TEST_F(ZvqWorkerTest, DestroyStopsARunningWorker) {
  ZVQHandle h = MakeEncoder();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZVQStartDecoder(h, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_TRUE(RunBounded([&] { ZVQDestroy(h); }, 10000));  // LeakSanitizer checks the rest
}

}  // namespace
