// Frame header: chaining, checksum, dump text and the order of the checks.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "codec/zvq.h"

namespace {

// Zeroing the whole struct first leaves every unset field zero, padding included, so the checksum
// and the byte comparison after each check see fixed bytes. At 640 by 480 with matrix 8 the block
// map is 80 by 60, and 12 predictions sit well inside the 4800 that the "predictions = mapsize"
// row accepts.
ZVQFrameHeader ValidHeader() {
  ZVQFrameHeader h;
  memset(&h, 0, sizeof h);
  h.magic = ZVQ_MAGIC;
  h.version = ZVQ_VERSION;
  h.id = 7;
  h.width = 640;
  h.height = 480;
  h.matrix = 8;
  h.predictions = 12;
  h.frame_format = 142;
  h.frame_bits = 8;
  h.trans_format = 1;
  h.trans_bits = 8;
  h.quality = 2;
  h.diff_type = 8;
  h.pack_format = 2;
  h.pack_length = 100;
  return h;
}

// The checksum is cleared before summing so the old value never counts toward the new one; the 88
// bytes are the 22 words that the chain and checksum calls cover.
void Seal(ZVQFrameHeader* h) {
  h->checksum = 0;
  uint8_t bytes[88];
  memcpy(bytes, h, 88);  // the test hosts are little-endian
  h->checksum = ZVQHeaderChecksum(bytes, 88);
}

TEST(ZvqHeaderTest, ChainKnownAnswers) {
  uint32_t words[22];
  // Words cycle through 0, 0x11111111 and 0x22222222 plus their index, so word 0 is 0 and word 1
  // is 0x11111112.
  for (int i = 0; i < 22; ++i) words[i] = 0x11111111u * (uint32_t)(i % 3) + (uint32_t)i;
  uint8_t chained[88];
  ZVQHeaderChain(chained, words, 88);
  uint32_t back[22];
  ZVQHeaderUnchain(chained, back, 88);
  EXPECT_EQ(memcmp(words, back, 88), 0);
  // c[0] = w[0], c[i] = w[i-1] ^ w[i], stored little-endian.
  EXPECT_EQ(chained[4], (uint8_t)((words[0] ^ words[1]) & 0xFF));
  // With words[0] = 0 and words[1] = 0x11111112, byte 4 is the low byte 0x12 and byte 7 is the
  // high byte 0x11.
  EXPECT_EQ(chained[7], (uint8_t)((words[0] ^ words[1]) >> 24));

  // Equal words chain to the magic followed by 21 zero words.
  uint32_t same[22];
  for (uint32_t& w : same) w = ZVQ_MAGIC;
  ZVQHeaderChain(chained, same, 88);
  // XOR of equal words is zero, so only the first word survives, and the magic laid out
  // little-endian reads as these four characters.
  EXPECT_EQ(memcmp(chained, "ZVQ2", 4), 0);
  for (int i = 4; i < 88; ++i) ASSERT_EQ(chained[i], 0) << i;

  // A known chained header: magic, then version XOR magic.
  ZVQFrameHeader h = ValidHeader();
  ZVQHeaderChain(chained, reinterpret_cast<const uint32_t*>(&h), 88);
  // The version 0x0200000D has its low byte 0x0D at byte 4 and its high byte 0x02 at byte 7; its
  // middle bytes are zero, so 'V' and 'Q' pass through unchanged.
  const uint8_t want[8] = {'Z', 'V', 'Q', '2', 'Z' ^ 0x0D, 'V', 'Q', '2' ^ 0x02};
  EXPECT_EQ(memcmp(chained, want, 8), 0);
  EXPECT_EQ(ZVQGetFrameVersion(chained), ZVQ_VERSION);
  EXPECT_EQ(ZVQGetVersion(), 0x0200000Du);
}

TEST(ZvqHeaderTest, ChecksumKnownAnswers) {
  const uint8_t five[5] = {1, 0, 0, 0, 0xFF};
  // Whole words are summed little-endian and a trailing byte counts on its own: {1,0,0,0} gives 1,
  // and 0xFF adds 255, making 256.
  EXPECT_EQ(ZVQHeaderChecksum(five, 5), 256u);
  uint8_t zeros[88] = {0};
  EXPECT_EQ(ZVQHeaderChecksum(zeros, 88), 0u);
  uint8_t ff[88];
  memset(ff, 0xFF, sizeof ff);
  EXPECT_EQ(ZVQHeaderChecksum(ff, 88), 0xFFFFFFEAu);  // 22 x (2^32 - 1), modulo 2^32
  const uint8_t seven[7] = {0x78, 0x56, 0x34, 0x12, 1, 2, 3};
  // The leftover bytes 1, 2 and 3 add 6 one by one rather than forming a partial word.
  EXPECT_EQ(ZVQHeaderChecksum(seven, 7), 0x12345678u + 6u);
}

// change edits a header that is already sealed; with reseal false the stale checksum stays in
// place, which is how the checksum failure is reached. want is the code ZVQCheckFrameHeader must
// return.
struct CheckCase {
  const char* name;
  std::function<void(ZVQFrameHeader*)> change;
  bool reseal;
  int want;
};

// The codes run magic -1, checksum -2, matrix -3, size -4, pack -5, diff -6, trans -7, quality -8,
// diff_type -9, predictions -10. Each two-field row breaks two checks at once, and the code of the
// earlier one must win.
TEST(ZvqHeaderTest, CheckOrderOneFieldARow) {
  const CheckCase cases[] = {
      {"valid", [](ZVQFrameHeader*) {}, true, 0},
      {"magic", [](ZVQFrameHeader* h) { h->magic ^= 1; }, true, -1},
      {"magic before checksum", [](ZVQFrameHeader* h) { h->magic ^= 1; }, false, -1},
      {"checksum", [](ZVQFrameHeader* h) { h->id ^= 1; }, false, -2},
      {"matrix 12", [](ZVQFrameHeader* h) { h->matrix = 12; }, true, -3},
      {"matrix 4", [](ZVQFrameHeader* h) { h->matrix = 4; }, true, -3},
      {"width 4096",
       [](ZVQFrameHeader* h) {
         h->width = 4096;
         h->predictions = 0;
       },
       true, 0},
      {"width 4097", [](ZVQFrameHeader* h) { h->width = 4097; }, true, -4},
      {"height 4097", [](ZVQFrameHeader* h) { h->height = 4097; }, true, -4},
      {"width 0", [](ZVQFrameHeader* h) { h->width = 0; }, true, -4},
      {"height -1", [](ZVQFrameHeader* h) { h->height = -1; }, true, -4},
      {"width 1",
       [](ZVQFrameHeader* h) {
         h->width = 1;
         h->predictions = 60;
       },
       true, 0},
      {"pack max", [](ZVQFrameHeader* h) { h->pack_length = 0x4000000; }, true, 0},
      {"pack over", [](ZVQFrameHeader* h) { h->pack_length = 0x4000001; }, true, -5},
      {"diff over", [](ZVQFrameHeader* h) { h->diff_length = 0x4000001; }, true, -6},
      {"trans over", [](ZVQFrameHeader* h) { h->trans_length = 0x4000001; }, true, -7},
      {"quality 5", [](ZVQFrameHeader* h) { h->quality = 5; }, true, 0},
      {"quality 6", [](ZVQFrameHeader* h) { h->quality = 6; }, true, -8},
      {"quality 255", [](ZVQFrameHeader* h) { h->quality = 255; }, true, -8},
      {"diff_type 0", [](ZVQFrameHeader* h) { h->diff_type = 0; }, true, 0},
      {"diff_type 4", [](ZVQFrameHeader* h) { h->diff_type = 4; }, true, 0},
      {"diff_type 5", [](ZVQFrameHeader* h) { h->diff_type = 5; }, true, -9},
      {"predictions = mapsize", [](ZVQFrameHeader* h) { h->predictions = 80 * 60; }, true, 0},
      {"predictions over", [](ZVQFrameHeader* h) { h->predictions = 80 * 60 + 1; }, true, -10},
      {"predictions max", [](ZVQFrameHeader* h) { h->predictions = 0xFFFFFFFFu; }, true, -10},
      {"matrix before size",
       [](ZVQFrameHeader* h) {
         // Matrix 9 and width 5000 are both invalid; -3 shows the matrix is checked before the
         // size.
         h->matrix = 9;
         h->width = 5000;
       },
       true, -3},
      {"size before lengths",
       [](ZVQFrameHeader* h) {
         // An oversized pack_length is hidden behind the bad width, so the result is -4 and not
         // -5.
         h->width = 5000;
         h->pack_length = ~0u;
       },
       true, -4},
      {"lengths before quality",
       [](ZVQFrameHeader* h) {
         h->trans_length = ~0u;
         h->quality = 9;
       },
       true, -7},
      {"quality before diff_type",
       [](ZVQFrameHeader* h) {
         // Quality 9 already fails, so the result is -8 whatever diff_type 1 would give.
         h->quality = 9;
         h->diff_type = 1;
       },
       true, -8},
  };
  for (const CheckCase& c : cases) {
    ZVQFrameHeader h = ValidHeader();
    Seal(&h);
    c.change(&h);
    if (c.reseal) Seal(&h);
    // The copy shows the check only reads the header: the memcmp covers every byte, padding
    // included.
    ZVQFrameHeader before = h;
    EXPECT_EQ(ZVQCheckFrameHeader(&h), c.want) << c.name;
    EXPECT_EQ(memcmp(&before, &h, sizeof h), 0) << c.name << ": the check changed the header";
  }
}

TEST(ZvqHeaderTest, DumpText) {
  ZVQFrameHeader h = ValidHeader();
  h.command = 1;
  h.frame_length = 460800;
  h.trans_length = 460800;
  h.diff_length = 5000;
  h.timestamp = 123456;
  Seal(&h);
  uint8_t chained[88];
  // The dump takes the chained bytes, not the struct, so the header is chained first.
  ZVQHeaderChain(chained, reinterpret_cast<const uint32_t*>(&h), 88);
  char text[1024];
  // Filling with 'x' means a missing terminator or a stray byte shows up as a mismatch.
  memset(text, 'x', sizeof text);
  ZVQDumpFrameHeader(chained, text);
  char want[1024];
  // Format fields print as 0X with six hex digits, so frame_format 142 becomes 0X00008E; the
  // checksum prints as a signed int, hence the cast.
  snprintf(want, sizeof want,
           "magic=5A565132\nversion=0X200000D\nreserved=00000000\nid=7\ncommand=0X000001\n"
           "width=640\nheight=480\nmatrix=8\npredictions=12\nframe_format=0X00008E\n"
           "frame_bits=8\nframe_length=460800\ntrans_format=0X000001\ntrans_bits=8\n"
           "trans_length=460800\nquality=2\ndiff_type=8\ndiff_length=5000\n"
           "pack_format=0X000002\npack_length=100\ntimestamp=123456\nchecksum=%d\n",
           (int)h.checksum);
  EXPECT_STREQ(text, want);

  // Every field at its largest still fits the 457 bytes a caller provides.
  uint8_t ff[88];
  memset(ff, 0xFF, sizeof ff);
  char big[600];
  memset(big, 'x', sizeof big);
  ZVQDumpFrameHeader(ff, big);
  // 456 characters plus the terminator fill exactly the 457 bytes.
  EXPECT_LE(strlen(big), 456u);
}

}  // namespace
