// The 88-byte frame header: checksum, XOR chaining, version, dump and check.
#include <stdio.h>
#include <string.h>

#include "zvq.h"
#include "zvq_internal.h"
#include "zvq_log.h"

namespace {

// Assembles the value from bytes in little-endian order, so the wire layout is the same on any
// host.
uint32_t LoadLE32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Copies the struct's words in host order, then writes each one little-endian, giving the byte
// layout that the magic test and checksum read. The static_assert below makes the copy cover
// exactly the whole struct.
void HeaderToBytes(const ZVQFrameHeader* h, uint8_t* out) {
  uint32_t words[ZVQ_HEADER_WORDS];
  memcpy(words, h, sizeof words);
  for (int i = 0; i < ZVQ_HEADER_WORDS; ++i) StoreLE32(out + 4 * i, words[i]);
}

// Undoes the XOR chain over the first 88 bytes of frame, so frame must hold a full header.
void UnchainToHeader(const void* frame, ZVQFrameHeader* h) {
  uint32_t words[ZVQ_HEADER_WORDS];
  ZVQHeaderUnchain(frame, words, ZVQ_HEADER_SIZE);
  memcpy(h, words, sizeof words);
}

}  // namespace

static_assert(sizeof(ZVQFrameHeader) == ZVQ_HEADER_SIZE, "the header is 22 words");

// Sums whole little-endian words, then any trailing bytes one at a time, wrapping modulo 2^32; for
// n = 6 that is one word plus bytes 4 and 5. An n of zero or below gives 0.
uint32_t ZVQHeaderChecksum(const void* buffer, int n) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t sum = 0;
  if (n <= 0) return 0;
  int words = n / 4;
  for (int i = 0; i < words; ++i) sum += LoadLE32(p + 4 * i);
  for (int i = words * 4; i < n; ++i) sum += p[i];
  return sum;
}

// Writes the first word unchanged and each later one XORed with the plain word before it, so words
// A, B, C become A, A^B, B^C. Bytes past the last full word are not written.
void ZVQHeaderChain(void* out, const uint32_t* words, int n) {
  uint8_t* o = static_cast<uint8_t*>(out);
  int count = n / 4;
  if (count <= 0) return;
  StoreLE32(o, words[0]);
  for (int i = 1; i < count; ++i) StoreLE32(o + 4 * i, words[i - 1] ^ words[i]);
}

// Reverses the chain: each plain word is its stored word XOR the previous plain word, so B =
// (A^B)^A.
void ZVQHeaderUnchain(const void* chained, uint32_t* words, int n) {
  const uint8_t* c = static_cast<const uint8_t*>(chained);
  int count = n / 4;
  if (count <= 0) return;
  words[0] = LoadLE32(c);
  for (int i = 1; i < count; ++i) words[i] = LoadLE32(c + 4 * i) ^ words[i - 1];
}

uint32_t ZVQGetVersion(void) {
  return ZVQ_VERSION;
}

uint32_t ZVQGetFrameVersion(const void* frame) {
  ZVQFrameHeader h;
  // The whole header is unchained even for this one field, because each word depends on the one
  // before it.
  UnchainToHeader(frame, &h);
  return h.version;
}

void ZVQDumpFrameHeader(const void* frame, char* text) {
  ZVQFrameHeader h;
  UnchainToHeader(frame, &h);
  uint8_t magic[4];
  // Magic is stored back to bytes so it prints in stream order.
  StoreLE32(magic, h.magic);
  char buf[1024];
  snprintf(buf, sizeof buf,
           "magic=%02X%02X%02X%02X\n"
           "version=%#08X\n"
           "reserved=%#08X\n"
           "id=%u\n"
           "command=%#08X\n"
           "width=%d\n"
           "height=%d\n"
           "matrix=%u\n"
           "predictions=%u\n"
           "frame_format=%#08X\n"
           "frame_bits=%u\n"
           "frame_length=%u\n"
           "trans_format=%#08X\n"
           "trans_bits=%u\n"
           "trans_length=%u\n"
           "quality=%u\n"
           "diff_type=%u\n"
           "diff_length=%u\n"
           "pack_format=%#08X\n"
           "pack_length=%u\n"
           "timestamp=%u\n"
           "checksum=%d\n",
           magic[0], magic[1], magic[2], magic[3], h.version, h.reserved, h.id, h.command, (int)h.width,
           (int)h.height, h.matrix, h.predictions, h.frame_format, h.frame_bits, h.frame_length,
           h.trans_format, h.trans_bits, h.trans_length, h.quality, h.diff_type, h.diff_length, h.pack_format,
           h.pack_length, h.timestamp, (int)h.checksum);
  // When given, text must hold the whole formatted string with its terminator, up to 1024 bytes; a
  // null text sends the dump to the log instead.
  if (text)
    memcpy(text, buf, strlen(buf) + 1);
  else
    ZVQLog(LOG_USER + LOG_DEBUG, "%s", buf);
}

// Expects a header already unchained into host words. The checks run in a fixed order and the
// first failure's code is returned; a null header is reported as a magic error.
int ZVQCheckFrameHeader(const ZVQFrameHeader* header) {
  if (!header) return ZVQ_CHECK_ERR_MAGIC;
  uint8_t bytes[ZVQ_HEADER_SIZE];
  HeaderToBytes(header, bytes);
  if (bytes[0] != 'Z' || bytes[1] != 'V' || bytes[2] != 'Q' || bytes[3] != '2') {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame magic %#02X %#02X %#02X %#02X", ZVQ_CODEC_NAME, bytes[0],
           bytes[1], bytes[2], bytes[3]);
    return ZVQ_CHECK_ERR_MAGIC;
  }
  // The last word, where the checksum is kept, is zeroed so that the stored checksum does not
  // count toward its own sum.
  StoreLE32(bytes + 84, 0);
  uint32_t computed = ZVQHeaderChecksum(bytes, ZVQ_HEADER_SIZE);
  if (computed != header->checksum) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame checksum, expect %#08X, got %#08X", ZVQ_CODEC_NAME,
           header->checksum, computed);
    return ZVQ_CHECK_ERR_CHECKSUM;
  }
  if (header->matrix != 8 && header->matrix != 16 && header->matrix != 32) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame matrix %u", ZVQ_CODEC_NAME, header->matrix);
    return ZVQ_CHECK_ERR_MATRIX;
  }
  if (header->width > ZVQ_MAX_DIMENSION || header->height > ZVQ_MAX_DIMENSION || header->width < 1 ||
      header->height < 1) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame width %u height %u, over maximum %u*%u", ZVQ_CODEC_NAME,
           (unsigned)header->width, (unsigned)header->height, (unsigned)ZVQ_MAX_DIMENSION,
           (unsigned)ZVQ_MAX_DIMENSION);
    return ZVQ_CHECK_ERR_SIZE;
  }
  if (header->pack_length > ZVQ_MAX_LENGTH) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame packet length %u, over maximum %u bytes", ZVQ_CODEC_NAME,
           header->pack_length, ZVQ_MAX_LENGTH);
    return ZVQ_CHECK_ERR_PACK_LENGTH;
  }
  if (header->diff_length > ZVQ_MAX_LENGTH) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame differential length %u, over maximum %u bytes",
           ZVQ_CODEC_NAME, header->diff_length, ZVQ_MAX_LENGTH);
    return ZVQ_CHECK_ERR_DIFF_LENGTH;
  }
  if (header->trans_length > ZVQ_MAX_LENGTH) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame transform length %u, over maximum %u bytes",
           ZVQ_CODEC_NAME, header->trans_length, ZVQ_MAX_LENGTH);
    return ZVQ_CHECK_ERR_TRANS_LENGTH;
  }
  // The transform tables have the six levels 0 to 5.
  if (header->quality > ZVQ_MAX_QUALITY) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame quality %u", ZVQ_CODEC_NAME, header->quality);
    return ZVQ_CHECK_ERR_QUALITY;
  }
  if (header->diff_type != ZVQ_DIFF_ABSOLUTE && header->diff_type != ZVQ_DIFF_BLOCKS &&
      header->diff_type != ZVQ_DIFF_XOR) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame differential type %u", ZVQ_CODEC_NAME, header->diff_type);
    return ZVQ_CHECK_ERR_DIFF_TYPE;
  }
  uint32_t m = header->matrix;
  // Ceiling division on each axis gives the block count; width 100, height 50 and matrix 16 allow
  // at most 7 * 4 = 28 predictions.
  uint32_t mapsize = (((uint32_t)header->width + m - 1) / m) * (((uint32_t)header->height + m - 1) / m);
  if (header->predictions > mapsize) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame predictions %u, over maximum %u", ZVQ_CODEC_NAME,
           header->predictions, mapsize);
    return ZVQ_CHECK_ERR_PREDICTIONS;
  }
  return 0;
}
