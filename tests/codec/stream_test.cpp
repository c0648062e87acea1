// Scripts of frames through both drivers with a fake clock: stream states,
// the bottom partial row, plane-kind changes, hostile frames.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>

#include "zvq_test_util.h"

namespace {

using namespace zvq_test;

struct Pair {
  ZVQHandle enc = ZVQCreate();
  ZVQHandle dec = ZVQCreate();
  int w, h;
  Bytes out;
  Pair(int width, int height, int matrix = 8) : w(width), h(height), out((size_t)width * height * 4) {
    EXPECT_EQ(ZVQConfig(enc, matrix, w, h, ZVQ_IMAGE_B8G8R8A8), 0);
    ZVQClearFlags(enc, ZVQ_FLAG_MULTI_CORE);
    ZVQClearFlags(dec, ZVQ_FLAG_DEBLOCK);
  }
  ~Pair() {
    ZVQDestroy(enc);
    ZVQDestroy(dec);
  }
};

TEST(ZvqStreamTest, HeaderAndStateScript) {
  FakeClock clock;
  Pair p(64, 48);
  Bytes a = MakePicture(64, 48, 1);
  const uint32_t mapsize = 8 * 6;

  Frame f = Encode(p.enc, a, 2, 140);
  ASSERT_GT(f.result, 88);
  EXPECT_EQ(f.header.id, 0u);
  EXPECT_EQ(f.header.command, 1u);
  EXPECT_EQ(f.header.predictions, mapsize);
  EXPECT_EQ(f.header.diff_type, 0u);
  EXPECT_EQ(f.header.timestamp, 1000u);
  EXPECT_EQ(f.header.trans_length, 3u * 64 * 48);
  EXPECT_EQ(f.header.diff_length, f.header.trans_length);
  EXPECT_EQ(f.header.pack_format, 2u);
  EXPECT_EQ(p.enc->id, 1u);
  EXPECT_EQ(p.enc->command, 0u);
  EXPECT_EQ(p.enc->diff_type, 8u);
  EXPECT_EQ(Decode(p.dec, f.bytes, &p.out), 64 * 48 * 4);
  EXPECT_TRUE(SameCoefficients(p.enc, p.dec, 3 * 64 * 48));

  // The same image again: nothing, after a 10 ms sleep without the lock.
  clock.now = 2000;
  f = Encode(p.enc, a, 2, 140);
  EXPECT_EQ(f.result, 0);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 10u);
  EXPECT_EQ(p.enc->id, 1u);

  // One pixel: one block.
  Bytes b = a;
  b[(10 * 64 + 20) * 4] ^= 0x40;
  f = Encode(p.enc, b, 2, 140);
  ASSERT_GT(f.result, 0);
  EXPECT_EQ(f.header.id, 1u);
  EXPECT_EQ(f.header.command, 0u);
  EXPECT_EQ(f.header.predictions, 1u);
  EXPECT_TRUE(f.header.diff_type == 4 || f.header.diff_type == 8);
  EXPECT_EQ(f.header.diff_length, 3u * 64);
  EXPECT_EQ(f.header.timestamp, 2010u);
  EXPECT_EQ(Decode(p.dec, f.bytes, &p.out), 64 * 48 * 4);
  EXPECT_TRUE(SameCoefficients(p.enc, p.dec, 3 * 64 * 48));

  // Quality change: every block, still relative, reference kept.
  f = Encode(p.enc, b, 3, 140);
  ASSERT_GT(f.result, 0);
  EXPECT_EQ(f.header.predictions, mapsize);
  EXPECT_NE(f.header.diff_type, 0u);
  EXPECT_EQ(f.header.quality, 3u);
  EXPECT_GT(Decode(p.dec, f.bytes, &p.out), 0);
  EXPECT_TRUE(SameCoefficients(p.enc, p.dec, 3 * 64 * 48));

  // Format 0 keeps 140; a bad format or quality changes nothing.
  EXPECT_EQ(Encode(p.enc, b, 3, 0).result, 0);
  EXPECT_EQ(Encode(p.enc, b, 3, 133).result, -3);
  EXPECT_EQ(Encode(p.enc, b, 6, 140).result, -5);
  EXPECT_EQ(Encode(p.enc, b, -1, 140).result, -5);
  EXPECT_EQ(p.enc->frame_format, 140u);
  EXPECT_EQ(p.enc->quality, 3u);

  // Reset: absolute, same stream.
  EXPECT_EQ(ZVQResetEncoder(p.enc), 0);
  f = Encode(p.enc, b, 3, 140);
  ASSERT_GT(f.result, 0);
  EXPECT_EQ(f.header.diff_type, 0u);
  EXPECT_EQ(f.header.command, 0u);
  EXPECT_EQ(f.header.id, 3u);
  EXPECT_GT(Decode(p.dec, f.bytes, &p.out), 0);

  // The re-send repeats the last id; the next frame follows it.
  Frame r = EncodeAbsolute(p.enc);
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(r.header.id, 3u);
  EXPECT_EQ(r.header.diff_type, 0u);
  EXPECT_EQ(r.header.predictions, mapsize);
  EXPECT_EQ(r.header.diff_length, r.header.trans_length);
  EXPECT_EQ(r.header.timestamp, f.header.timestamp);
  b[0] ^= 1;
  f = Encode(p.enc, b, 3, 140);
  EXPECT_EQ(f.header.id, 4u);

  // Format change within the stream: 4:2:0 takes the blocks as they are.
  f = Encode(p.enc, b, 3, 142);
  ASSERT_GT(f.result, 0);
  EXPECT_EQ(f.header.diff_type, 4u);
  EXPECT_EQ(f.header.predictions, mapsize);
  EXPECT_EQ(f.header.trans_length, 64u * 48 * 3 / 2);
}

TEST(ZvqStreamTest, AbsoluteResendBeforeAnyFrameAndConfigure) {
  Pair p(32, 32);
  Bytes out(ZVQMaxFrameSize(p.enc));
  EXPECT_EQ(ZVQEncodeAbsoluteFrameEx(p.enc, out.data(), (uint32_t)out.size()), -3);
  ZVQHandle fresh = ZVQCreate();
  EXPECT_EQ(ZVQEncodeFrame(fresh, out.data(), out.data(), 2, 140), -2);
  EXPECT_EQ(ZVQEncodeAbsoluteFrame(fresh, out.data()), -2);
  ZVQDestroy(fresh);
  // 24-bit images have no converter.
  ZVQHandle h24 = ZVQCreate();
  ASSERT_EQ(ZVQConfig(h24, 8, 16, 16, 33), 0);
  Bytes img(16 * 16 * 4), frame(ZVQMaxFrameSize(h24));
  EXPECT_EQ(ZVQEncodeFrameEx(h24, img.data(), frame.data(), (uint32_t)frame.size(), 2, 140), -3);
  EXPECT_EQ(h24->command, 1u);
  ZVQDestroy(h24);
}

TEST(ZvqStreamTest, FlagsWithoutDifferenceMethodsGetMethodA) {
  Pair p(32, 32);
  ZVQClearFlags(p.enc, ZVQ_FLAG_DIFF_BLOCKS | ZVQ_FLAG_DIFF_XOR);
  Bytes a = MakePicture(32, 32, 5);
  ASSERT_GT(Encode(p.enc, a, 2, 140).result, 0);
  EXPECT_TRUE(p.enc->flags.load() & ZVQ_FLAG_DIFF_BLOCKS);
}

// Only XOR enabled: relative frames carry method B, absolute ones method A,
// and the reference follows even with XOR off.
TEST(ZvqStreamTest, ReferenceFollowsWhateverTheFlags) {
  for (unsigned flags : {ZVQ_FLAG_DIFF_XOR, ZVQ_FLAG_DIFF_BLOCKS}) {
    Pair p(48, 32);  // 24 blocks: the packed map carries every state
    ZVQClearFlags(p.enc, ZVQ_FLAG_DIFF_BLOCKS | ZVQ_FLAG_DIFF_XOR);
    ZVQSetFlags(p.enc, flags);
    Bytes img = MakePicture(48, 32, 9);
    for (int i = 0; i < 4; ++i) {
      FillRect(&img, 48, 4 * i, 3 * i, 9, 7, 0xFF102030u + (uint32_t)i);
      Frame f = Encode(p.enc, img, 2, 142);
      ASSERT_GT(f.result, 0) << flags << " " << i;
      EXPECT_EQ(f.header.diff_type, i == 0 ? 0u : flags == ZVQ_FLAG_DIFF_XOR ? 8u : 4u);
      ASSERT_GT(Decode(p.dec, f.bytes, &p.out), 0);
    }
    // A reconnect: the re-send to a fresh decoder carries the real picture.
    ZVQHandle fresh = ZVQCreate();
    ZVQClearFlags(fresh, ZVQ_FLAG_DEBLOCK);
    Bytes out2(p.out.size());
    Frame r = EncodeAbsolute(p.enc);
    ASSERT_GT(Decode(fresh, r.bytes, &out2), 0);
    EXPECT_EQ(out2, p.out) << flags;
    ZVQDestroy(fresh);
  }
}

// A taskbar clock ticking in the bottom partial block row of 1600x900:
// every changed pixel must reach the projector's picture.
TEST(ZvqStreamTest, BottomPartialRowChangesAreDrawn) {
  for (unsigned format : {140u, 142u}) {
    Pair p(1600, 900);
    Bytes img = MakePicture(1600, 900, 3);
    ASSERT_GT(Decode(p.dec, Encode(p.enc, img, 2, format).bytes, &p.out), 0);
    for (int tick = 0; tick < 3; ++tick) {
      // The clock's digits: blocks 190..197 of the last row (896..899).
      FillRect(&img, 1600, 1530 + 7 * tick, 896, 6, 4, 0xFFFFFFFFu);
      FillRect(&img, 1600, 1560, 896, 2 + tick, 4, 0xFF000000u);
      Frame f = Encode(p.enc, img, 2, format);
      ASSERT_GT(f.result, 0);
      EXPECT_EQ(f.header.predictions, 200u) << "the whole bottom row is coded";
      ASSERT_GT(Decode(p.dec, f.bytes, &p.out), 0);
    }
    // The same picture decoded from scratch.
    Pair q(1600, 900);
    Bytes ref(p.out.size());
    ASSERT_GT(Decode(q.dec, Encode(q.enc, img, 2, format).bytes, &ref), 0);
    size_t row0 = (size_t)896 * 1600 * 4;
    EXPECT_TRUE(std::equal(ref.begin() + row0, ref.end(), p.out.begin() + row0)) << format;
  }
}

// Normal -> fluent -> reconnect (absolute re-send to a fresh decoder) -> normal.
// The fresh decoder must end where a decoder that saw the whole stream ends.
TEST(ZvqStreamTest, PlaneKindChangesAcrossAReconnect) {
  Pair p(96, 64);
  Bytes img = MakePicture(96, 64, 4);
  Bytes fresh_out(p.out.size());
  ZVQHandle fresh = ZVQCreate();
  ZVQClearFlags(fresh, ZVQ_FLAG_DEBLOCK);
  auto step = [&](bool both, unsigned format, uint32_t colour) {
    FillRect(&img, 96, 10, 10, 20, 12, colour);
    FillRect(&img, 96, 50, 30, 3, 2, colour ^ 0x00FFFFFFu);
    Frame f = Encode(p.enc, img, 2, format);
    EXPECT_GT(f.result, 0);
    EXPECT_GT(Decode(p.dec, f.bytes, &p.out), 0);
    if (both) {
      EXPECT_GT(Decode(fresh, f.bytes, &fresh_out), 0);
    }
    return f;
  };
  step(false, 140, 0xFF112233u);
  step(false, 140, 0xFF445566u);
  Frame f = step(false, 142, 0xFF778899u);
  EXPECT_EQ(f.header.diff_type, 4u);
  step(false, 142, 0xFF998877u);

  Frame r = EncodeAbsolute(p.enc);
  ASSERT_GT(Decode(fresh, r.bytes, &fresh_out), 0);
  EXPECT_EQ(fresh_out, p.out);
  f = step(true, 140, 0xFF123456u);
  EXPECT_EQ(f.header.diff_type, 4u);
  step(true, 140, 0xFF654321u);
  step(true, 140, 0xFF0000FFu);
  EXPECT_TRUE(SameCoefficients(p.enc, fresh, 3 * 96 * 64));
  EXPECT_EQ(fresh_out, p.out);
  EXPECT_GT(Psnr(img, fresh_out, 96, 64), 25.0);
  ZVQDestroy(fresh);
}

// An absolute 4:2:0 frame after 4:4:4 frames starts from a zeroed XOR
// reference, also in the half its own planes do not use, so the 4:4:4
// frames that follow leave the encoder and a fresh decoder with the same
// coefficients.
TEST(ZvqStreamTest, AbsoluteFrameAfterAnotherPlaneKindStartsFromZeros) {
  const int w = 96, h = 64, S = w * h;
  Pair p(w, h);
  Bytes img = MakePicture(w, h, 9);
  Bytes fresh_out(p.out.size());
  ZVQHandle fresh = ZVQCreate();
  ZVQClearFlags(fresh, ZVQ_FLAG_DEBLOCK);
  auto step = [&](unsigned format, uint32_t colour, bool to_fresh) {
    FillRect(&img, w, 8 + (int)(colour & 31), 6, 24, 16, colour);
    Frame f = Encode(p.enc, img, 2, format);
    EXPECT_GT(f.result, 0);
    if (to_fresh) {
      EXPECT_GT(Decode(fresh, f.bytes, &fresh_out), 0);
    }
  };
  step(140, 0xFF102030u, false);
  step(140, 0xFF405060u, false);
  EXPECT_EQ(ZVQResetEncoder(p.enc), 0);
  step(142, 0xFF708090u, true);
  const uint8_t* tail = p.enc->work[6] + p.enc->geometry.map_bytes + S + S / 2;
  EXPECT_EQ(Bytes(tail, tail + S + S / 2), Bytes(S + S / 2, 0));
  step(140, 0xFFA0B0C0u, true);
  step(140, 0xFFC0D0E0u, true);
  EXPECT_TRUE(SameCoefficients(p.enc, fresh, 3 * S));
  ZVQDestroy(fresh);
}

TEST(ZvqStreamTest, FailedCompressionMakesTheNextFrameAbsolute) {
  Pair p(64, 64);
  Bytes img = MakePicture(64, 64, 8);
  ASSERT_GT(Encode(p.enc, img, 2, 140).result, 0);
  FillRect(&img, 64, 0, 0, 64, 64, 0xFF00FF00u);
  Bytes tiny(100);
  EXPECT_EQ(ZVQEncodeFrameEx(p.enc, img.data(), tiny.data(), (uint32_t)tiny.size(), 2, 140), -4);
  Frame f = Encode(p.enc, img, 2, 140);
  ASSERT_GT(f.result, 0);
  EXPECT_EQ(f.header.diff_type, 0u);
  EXPECT_EQ(f.header.id, 1u);
}

TEST(ZvqDecodeTest, SequenceAndResynchronisation) {
  FakeClock clock;
  Pair p(40, 40);
  Bytes img = MakePicture(40, 40, 2);
  std::vector<Frame> frames;
  frames.push_back(Encode(p.enc, img, 2, 142));
  for (int i = 1; i <= 9; ++i) {
    img[(size_t)(i * 41) * 4] ^= 0x55;
    frames.push_back(Encode(p.enc, img, 2, 142));
    ASSERT_GT(frames.back().result, 0);
  }
  // A fresh decoder refuses a relative frame.
  EXPECT_EQ(Decode(p.dec, frames[1].bytes, &p.out), -4);
  for (int i : {0, 1, 2, 3, 4, 5, 6}) EXPECT_GT(Decode(p.dec, frames[i].bytes, &p.out), 0) << i;
  EXPECT_EQ(Decode(p.dec, frames[8].bytes, &p.out), 0);  // 7 lost
  EXPECT_EQ(Decode(p.dec, frames[9].bytes, &p.out), 0);
  Frame abs = EncodeAbsolute(p.enc);  // id 9
  EXPECT_GT(Decode(p.dec, abs.bytes, &p.out), 0);
  img[0] ^= 1;
  Frame next = Encode(p.enc, img, 2, 142);
  EXPECT_EQ(next.header.id, 10u);
  EXPECT_GT(Decode(p.dec, next.bytes, &p.out), 0);
  EXPECT_TRUE(SameCoefficients(p.enc, p.dec, 40 * 40 * 3 / 2));
}

TEST(ZvqDecodeTest, PacingSleepsTheTimestampGap) {
  FakeClock clock;
  Pair p(16, 16);
  ZVQSetFlags(p.dec, ZVQ_FLAG_PACE);
  Bytes img = MakePicture(16, 16, 1);
  clock.now = 5000;
  Frame f0 = Encode(p.enc, img, 2, 140);
  img[0] ^= 1;
  clock.now = 5040;
  Frame f1 = Encode(p.enc, img, 2, 140);
  img[0] ^= 1;
  clock.now = 5540;
  Frame f2 = Encode(p.enc, img, 2, 140);
  clock.sleeps.clear();
  clock.now = 100;
  ASSERT_GT(Decode(p.dec, f0.bytes, &p.out), 0);
  clock.now += 10;
  ASSERT_GT(Decode(p.dec, f1.bytes, &p.out), 0);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 30u);
  clock.now += 10;
  ASSERT_GT(Decode(p.dec, f2.bytes, &p.out), 0);
  EXPECT_EQ(clock.sleeps.size(), 1u) << "500 ms apart: no sleep";
}

// Each row mutates a valid frame, recomputes the checksum and decodes it with
// buffers of exactly the needed size; then the next absolute frame decodes.
// A decoder configured again between frames has zeroed planes: the old
// stream's next relative frame is skipped, the next absolute one decodes.
TEST(ZvqDecodeTest, ConfigureBetweenFramesWaitsForAnAbsoluteFrame) {
  Pair p(64, 48);
  Bytes img = MakePicture(64, 48, 8);
  ASSERT_GT(Decode(p.dec, Encode(p.enc, img, 2, 142).bytes, &p.out), 0);
  ASSERT_EQ(ZVQConfig(p.dec, 8, 64, 48, 0), 0);
  FillRect(&img, 64, 8, 8, 16, 8, 0xFF0000FFu);
  Frame rel = Encode(p.enc, img, 2, 142);
  ASSERT_NE(rel.header.diff_type, 0u);
  EXPECT_EQ(Decode(p.dec, rel.bytes, &p.out), 0) << "a relative frame on zeroed planes";
  ZVQResetEncoder(p.enc);
  FillRect(&img, 64, 30, 30, 4, 4, 0xFFFFFFFFu);
  Frame abs = Encode(p.enc, img, 2, 142);
  ASSERT_EQ(abs.header.diff_type, 0u);
  ASSERT_GT(Decode(p.dec, abs.bytes, &p.out), 0);
  EXPECT_TRUE(SameCoefficients(p.enc, p.dec, 64 * 48 * 3 / 2));
}

int g_allocations = 0;
void* CountAlloc(size_t n) {
  ++g_allocations;
  return malloc(n);
}

// A forged header claiming a large picture is refused before anything of
// that size is allocated: its payload cannot unpack to what it claims.
TEST(ZvqDecodeTest, LargeClaimsAreCheckedBeforeConfiguring) {
  Pair p(64, 48);
  Bytes img = MakePicture(64, 48, 9);
  Frame first = Encode(p.enc, img, 2, 142);
  ASSERT_GT(Decode(p.dec, first.bytes, &p.out), 0);
  for (unsigned format : {140u, 142u}) {
    for (unsigned pack : {1u, 2u}) {
      Bytes forged = Mutate(first.bytes, [&](ZVQFrameHeader* h) {
        const uint32_t S = 4096u * 4096u, planes = format == 140u ? 3 * S : S + S / 2;
        h->width = h->height = 4096;
        h->command = 1;
        h->frame_format = format;
        h->pack_format = pack;
        h->predictions = 512u * 512u;
        h->trans_length = h->diff_length = planes;
      });
      g_allocations = 0;
      ZVQPlatformSetAllocator(CountAlloc, free);
      EXPECT_EQ(Decode(p.dec, forged, &p.out), -6) << format << " " << pack;
      ZVQPlatformSetAllocator(nullptr, nullptr);
      EXPECT_EQ(g_allocations, 0) << format << " " << pack;
      EXPECT_EQ(p.dec->width, 64);
    }
  }
  // The decoder then resumes with the next absolute frame of its stream.
  ZVQResetEncoder(p.enc);
  ASSERT_GT(Decode(p.dec, Encode(p.enc, img, 2, 142).bytes, &p.out), 0);
}

TEST(ZvqDecodeTest, HostileFrames) {
  const int W = 64, H = 64;  // mapsize 64 at block size 8, a multiple of 4
  Pair p(W, H);
  Bytes img = MakePicture(W, H, 6);
  Frame first = Encode(p.enc, img, 2, 142);
  FillRect(&img, W, 8, 8, 20, 20, 0xFF00AA00u);
  Frame rel = Encode(p.enc, img, 2, 142);
  ASSERT_GT(rel.result, 0);
  const uint32_t marked = rel.header.predictions;
  ZVQHandle bomb_enc = ZVQCreate();
  ASSERT_EQ(ZVQConfig(bomb_enc, 8, W, H, 44), 0);

  struct Row {
    const char* name;
    std::function<Bytes()> make;
    bool relative;               // decoded after `first` (else on its own)
    bool past_sequence = false;  // refused after the id was taken
  };
  auto header = [](const Frame& f, std::function<void(ZVQFrameHeader*)> c) { return Mutate(f.bytes, c); };
  const Row rows[] = {
      {"pack_length past the frame",
       [&] { return header(first, [](ZVQFrameHeader* h) { h->pack_length += 1; }); }, false},
      {"truncated frame",
       [&] {
         Bytes b = first.bytes;
         b.resize(b.size() - 1);
         return b;
       },
       false},
      {"header only",
       [&] {
         Bytes b = first.bytes;
         b.resize(60);
         return b;
       },
       false},
      {"diff_length too large",
       [&] { return header(first, [](ZVQFrameHeader* h) { h->diff_length += 16; }); }, false},
      {"diff_length not matching P",
       [&] { return header(rel, [](ZVQFrameHeader* h) { h->diff_length -= 96; }); }, true, true},
      {"trans_length 3S + 1",
       [&] { return header(first, [](ZVQFrameHeader* h) { h->trans_length = 3u * W * H + 1; }); }, false},
      {"predictions 0xFFFFFFFF",
       [&] { return header(rel, [](ZVQFrameHeader* h) { h->predictions = 0xFFFFFFFFu; }); }, true},
      {"predictions mapsize + 1",
       [&] { return header(first, [](ZVQFrameHeader* h) { h->predictions = 65; }); }, false},
      {"predictions marked + 5",
       [&] {
         return header(rel, [marked](ZVQFrameHeader* h) {
           h->predictions = marked + 5;
           h->diff_length = (marked + 5) * 96;
         });
       },
       true, true},
      {"predictions marked - 1",
       [&] {
         return header(rel, [marked](ZVQFrameHeader* h) {
           h->predictions = marked - 1;
           h->diff_length = (marked - 1) * 96;
         });
       },
       true, true},
      {"quality 6", [&] { return header(first, [](ZVQFrameHeader* h) { h->quality = 6; }); }, false},
      {"quality 255", [&] { return header(first, [](ZVQFrameHeader* h) { h->quality = 255; }); }, false},
      {"frame format 139", [&] { return header(first, [](ZVQFrameHeader* h) { h->frame_format = 139; }); },
       false},
      {"frame format 144", [&] { return header(first, [](ZVQFrameHeader* h) { h->frame_format = 144; }); },
       false},
      {"diff_type 5", [&] { return header(first, [](ZVQFrameHeader* h) { h->diff_type = 5; }); }, false},
      {"pack format 3", [&] { return header(first, [](ZVQFrameHeader* h) { h->pack_format = 3; }); }, false},
      {"4096x4096 against a small image",
       [&] {
         return header(first, [](ZVQFrameHeader* h) {
           h->width = 4096;
           h->height = 4096;
           h->predictions = 512 * 512;
           h->diff_length = h->trans_length = 4096u * 4096 * 3 / 2;
         });
       },
       false},
      {"RLE expansion bomb",
       [&] {
         Bytes bomb = first.bytes;
         bomb.resize(88);
         for (int i = 0; i < 2000; ++i) {
           bomb.push_back(0xFF);
           for (int k = 0; k < 4; ++k) bomb.push_back(0);
         }
         bomb.push_back(0);
         uint32_t n = (uint32_t)bomb.size() - 88;
         return Mutate(bomb, [n](ZVQFrameHeader* h) {
           h->pack_format = 1;
           h->pack_length = n;
         });
       },
       false},
      {"LZ naming an empty slot",
       [&] {
         Bytes b = first.bytes;
         b.resize(88);
         const uint8_t stream[] = {0x01, 0, 0, 0x80, 0x13, 0x45};
         b.insert(b.end(), stream, stream + sizeof stream);
         return Mutate(b, [](ZVQFrameHeader* h) {
           h->pack_format = 2;
           h->pack_length = 6;
         });
       },
       false},
      {"payload bytes flipped",
       [&] {
         Bytes b = first.bytes;
         for (size_t i = 100; i < b.size(); i += 7) b[i] ^= 0x5A;
         return b;
       },
       false},
  };
  for (const Row& row : rows) {
    ZVQHandle dec = ZVQCreate();
    ZVQClearFlags(dec, ZVQ_FLAG_DEBLOCK);
    Bytes image((size_t)W * H * 4);
    if (row.relative) {
      ASSERT_GT(Decode(dec, first.bytes, &image), 0) << row.name;
    }
    Bytes hostile = row.make();
    Bytes exact(hostile.begin(), hostile.end());
    std::unique_ptr<uint8_t[]> out(new uint8_t[image.size()]);
    int r = ZVQDecodeFrameEx(dec, exact.data(), (uint32_t)exact.size(), out.get(), (uint32_t)image.size(),
                             nullptr);
    EXPECT_LT(r, 0) << row.name;
    // The next absolute frame decodes, and a relative one after a failure waits for it.
    if (row.past_sequence) {
      EXPECT_EQ(Decode(dec, rel.bytes, &image), 0) << row.name;
    }
    EXPECT_GT(Decode(dec, first.bytes, &image), 0) << row.name;
    EXPECT_GT(Decode(dec, rel.bytes, &image), 0) << row.name;
    ZVQDestroy(dec);
  }
  ZVQDestroy(bomb_enc);

  // An image buffer too small for the frame is refused before anything is written.
  ZVQHandle dec = ZVQCreate();
  Bytes small((size_t)W * H * 4 - 1);
  EXPECT_EQ(ZVQDecodeFrameEx(dec, first.bytes.data(), (uint32_t)first.bytes.size(), small.data(),
                             (uint32_t)small.size(), nullptr),
            ZVQ_DECODE_ERR_CAPACITY);
  ZVQDestroy(dec);
}

// Planes as output (image format = frame format), the filter off for a
// while and then on: the first filtered frame starts from the current
// planes. Against an unfiltered decode of the same stream only the samples
// beside the edges the filter smoothed may differ.
TEST(ZvqDecodeTest, DirectPlanesStayCurrentWhileTheFilterIsOff) {
  Pair p(64, 48);
  ZVQHandle plain = ZVQCreate();
  ZVQClearFlags(plain, ZVQ_FLAG_DEBLOCK);
  for (ZVQHandle d : {p.dec, plain}) ASSERT_EQ(ZVQSetDecodeImageFormat(d, 142), 0);
  Bytes img = MakePicture(64, 48, 13);
  Bytes planes(64 * 48 * 3 / 2), plain_planes(planes.size());
  for (int i = 0; i < 4; ++i) {
    FillRect(&img, 64, 8 * i, 8, 6, 6, 0xFF000000u | (uint32_t)i * 0x3050F0u);
    if (i == 3) ZVQSetFlags(p.dec, ZVQ_FLAG_DEBLOCK);
    Frame f = Encode(p.enc, img, 2, 142);
    ASSERT_GT(Decode(p.dec, f.bytes, &planes), 0) << i;
    ASSERT_GT(Decode(plain, f.bytes, &plain_planes), 0) << i;
  }
  size_t differing = 0;
  for (size_t i = 0; i < planes.size(); ++i) differing += planes[i] != plain_planes[i];
  EXPECT_LT(differing, planes.size() / 8) << "of " << planes.size();
  ZVQDestroy(plain);
}

// A 24-bit output format has no converter: an exactly sized buffer is
// refused for the missing converter (-8), not for its size.
TEST(ZvqDecodeTest, TwentyFourBitImagesAreSizedAtThreeBytesAPixel) {
  Pair p(32, 16);
  ASSERT_EQ(ZVQSetDecodeImageFormat(p.dec, 33), 0);
  ASSERT_EQ(ZVQSetDecodeImageBits(p.dec, 24), 0);
  Bytes exact(32 * 16 * 3), short_by_one(32 * 16 * 3 - 1);
  Frame f = Encode(p.enc, MakePicture(32, 16, 14), 2, 142);
  EXPECT_EQ(Decode(p.dec, f.bytes, &short_by_one), ZVQ_DECODE_ERR_CAPACITY);
  EXPECT_EQ(Decode(p.dec, f.bytes, &exact), -8);
}

// The block-edge filter beside a partial bottom block row: the tiles of that
// row hold its samples packed block after block, not the pixels below the
// row above. A grey step at the top of the partial row: the row above the
// edge stays uniform along x, and both rows of the edge are what an
// unfiltered decode gives (whose partial row has its own quantisation noise
// where a tile holds padding).
TEST(ZvqDecodeTest, FilterBesidePartialBottomRowKeepsRowsUniform) {
  const struct { int w, h; } sizes[] = {{1440, 900}, {1600, 900}, {1680, 1050}};
  for (const auto& sz : sizes) {
    for (unsigned format : {140u, 142u}) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " format " + std::to_string(format));
      const int edge = sz.h / 8 * 8;  // first row of the partial block row
      Bytes img((size_t)sz.w * sz.h * 4);
      FillRect(&img, sz.w, 0, 0, sz.w, edge, 0xFF616161u);
      FillRect(&img, sz.w, 0, edge, sz.w, sz.h - edge, 0xFF6B6B6Bu);
      ZVQHandle enc = ZVQCreate(), dec = ZVQCreate(), plain = ZVQCreate();  // dec filters by default
      ZVQClearFlags(plain, ZVQ_FLAG_DEBLOCK);
      ASSERT_EQ(ZVQConfig(enc, 8, sz.w, sz.h, ZVQ_IMAGE_B8G8R8A8), 0);
      Frame f = Encode(enc, img, 2, format);
      Bytes out(img.size()), unfiltered(img.size());
      ASSERT_GT(Decode(dec, f.bytes, &out), 0);
      ASSERT_GT(Decode(plain, f.bytes, &unfiltered), 0);
      const size_t stride = (size_t)sz.w * 4;
      const uint8_t* above = &out[(size_t)(edge - 1) * stride];
      int odd = 0;
      for (int x = 1; x < sz.w; ++x) odd += memcmp(above + 4 * x, above, 3) != 0;
      EXPECT_EQ(odd, 0) << "row " << edge - 1 << " starts " << (int)above[0];
      for (int y : {edge - 1, edge})
        EXPECT_EQ(memcmp(&out[(size_t)y * stride], &unfiltered[(size_t)y * stride], stride), 0)
            << "row " << y;
      for (ZVQHandle x : {enc, dec, plain}) ZVQDestroy(x);
    }
  }
}

TEST(ZvqDecodeTest, DeblockSwitchedOnMidStreamStartsFromTheWholePicture) {
  Pair p(64, 64);
  Bytes img = MakePicture(64, 64, 12);
  ASSERT_GT(Decode(p.dec, Encode(p.enc, img, 2, 140).bytes, &p.out), 0);
  ZVQSetFlags(p.dec, ZVQ_FLAG_DEBLOCK);
  FillRect(&img, 64, 30, 30, 3, 3, 0xFF0000FFu);
  Bytes filtered = p.out;
  ASSERT_GT(Decode(p.dec, Encode(p.enc, img, 2, 140).bytes, &filtered), 0);
  // Blocks the filter did not touch keep the picture, not zeros (green).
  const uint8_t* corner = &filtered[0];
  EXPECT_EQ(memcmp(corner, &p.out[0], 4), 0);
  EXPECT_GT(Psnr(filtered, p.out, 64, 64), 25.0);
}

}  // namespace

namespace {

using namespace zvq_test;

// The engine's own calls: the specified entry points with its buffer sizes.
TEST(ZvqEngineTest, EncodeIntoThePacketBufferAndDecodeWholeFrames) {
  const int w = 640, h = 400;
  ZVQHandle enc = ZVQCreate();
  ASSERT_EQ(ZVQConfig(enc, 0, w, h, ZVQ_IMAGE_B8G8R8A8), 0);
  ZVQClearFlags(enc, ZVQ_FLAG_MULTI_CORE);
  Bytes packet((size_t)w * h * 4);
  Bytes img = MakePicture(w, h, 21);
  int n = ZVQEncodeFrame(enc, img.data(), packet.data() + 36, 2, ZVQ_FRAME_444);
  ASSERT_GT(n, 88);
  Bytes frame(packet.begin() + 36, packet.begin() + 36 + n);
  ZVQHandle dec = ZVQCreate();
  Bytes a((size_t)w * h * 4), b((size_t)w * h * 4);
  int q = -1;
  EXPECT_EQ(ZVQDecodeFrame(dec, frame.data(), a.data(), &q), w * h * 4);
  EXPECT_EQ(q, 2);
  ZVQHandle dec2 = ZVQCreate();
  EXPECT_EQ(Decode(dec2, frame, &b), w * h * 4);
  EXPECT_EQ(a, b);
  n = ZVQEncodeAbsoluteFrame(enc, packet.data() + 36);
  EXPECT_GT(n, 88);
  EXPECT_EQ(ZVQStop(enc), 0);
  ZVQDestroy(enc);
  ZVQDestroy(dec);
  ZVQDestroy(dec2);
}

TEST(ZvqEngineTest, SixteenBitPicturesAndPlaneOutput) {
  const int w = 64, h = 48;
  // R5G6B5 in and out.
  ZVQHandle enc = ZVQCreate();
  ASSERT_EQ(ZVQConfig(enc, 8, w, h, ZVQ_IMAGE_R5G6B5), 0);
  std::vector<uint16_t> px((size_t)w * h);
  for (int i = 0; i < w * h; ++i) px[i] = (uint16_t)(((i % w) / 8) << 11 | ((i / w) % 64) << 5 | 7);
  Bytes img(reinterpret_cast<uint8_t*>(px.data()), reinterpret_cast<uint8_t*>(px.data()) + px.size() * 2);
  Frame f = Encode(enc, img, 2, 140);
  ASSERT_GT(f.result, 0);
  ZVQHandle dec = ZVQCreate();
  ZVQClearFlags(dec, ZVQ_FLAG_DEBLOCK);
  ASSERT_EQ(ZVQSetDecodeImageFormat(dec, ZVQ_IMAGE_R5G6B5), 0);
  Bytes out((size_t)w * h * 2);
  EXPECT_EQ(Decode(dec, f.bytes, &out), w * h * 2);
  img[5] ^= 0x80;
  Frame g = Encode(enc, img, 2, 140);
  ASSERT_GT(g.result, 0);
  EXPECT_EQ(g.header.predictions, 1u);
  EXPECT_EQ(Decode(dec, g.bytes, &out), w * h * 2);
  ZVQDestroy(dec);
  ZVQDestroy(enc);

  // Image format equal to the frame format: the sample planes themselves.
  ZVQHandle e2 = ZVQCreate();
  ASSERT_EQ(ZVQConfig(e2, 8, w, h, ZVQ_IMAGE_B8G8R8A8), 0);
  Bytes rgb = MakePicture(w, h, 4);
  Frame p = Encode(e2, rgb, 2, 142);
  ZVQHandle d2 = ZVQCreate();
  ASSERT_EQ(ZVQSetDecodeImageFormat(d2, ZVQ_FRAME_420_MEAN), 0);
  Bytes planes((size_t)w * h * 3 / 2);
  EXPECT_EQ(Decode(d2, p.bytes, &planes), w * h * 3 / 2);
  Bytes too_small(planes.size() - 1);
  ZVQHandle d3 = ZVQCreate();
  ASSERT_EQ(ZVQSetDecodeImageFormat(d3, ZVQ_FRAME_420_MEAN), 0);
  EXPECT_EQ(Decode(d3, p.bytes, &too_small), ZVQ_DECODE_ERR_CAPACITY);
  ZVQDestroy(d3);
  ZVQDestroy(d2);
  ZVQDestroy(e2);
}

}  // namespace
