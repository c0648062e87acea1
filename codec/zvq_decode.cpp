// Decode driver: one ZVQ frame, treated as hostile input, becomes a picture again.
#include <string.h>

#include "colour.h"
#include "deblock.h"
#include "tiler32.h"
#include "transform.h"
#include "zvq.h"
#include "zvq_blockmap.h"
#include "zvq_compress.h"
#include "zvq_diff.h"
#include "zvq_internal.h"
#include "zvq_log.h"

namespace {

bool KnownFrameFormat(uint32_t f) {
  return f == ZVQ_FRAME_PLANAR_BGR || (f >= ZVQ_FRAME_444 && f <= ZVQ_FRAME_420_DIAGONAL);
}

void ReadHeader(const void* frame, ZVQFrameHeader* hd) {
  uint32_t words[ZVQ_HEADER_WORDS];
  ZVQHeaderUnchain(frame, words, ZVQ_HEADER_SIZE);
  memcpy(hd, words, sizeof words);
}

bool NeedsInit(ZVQHandle h, const ZVQFrameHeader& hd) {
  if (hd.width != h->width || hd.height != h->height || (int32_t)hd.matrix != h->matrix) return true;
  if (hd.command == 1 || h->mapsize == 0) return true;
  for (int i = 1; i <= 6; ++i)
    if (!h->work[i]) return true;
  return !h->time_map || !h->space_map;
}

// Difference data that a frame of the claimed picture must carry.
uint32_t WantDiff(const ZVQFrameHeader& hd, const ZVQGeometry& g) {
  if (hd.diff_type == ZVQ_DIFF_ABSOLUTE) return ZVQPlaneBytes(hd.frame_format, g.samples);
  return ZVQIs420(hd.frame_format) ? ZVQDiffLength420(hd.predictions, g.matrix)
                                   : ZVQDiffLength444(hd.predictions, g.matrix);
}

// At most this many payload bytes come from one packed byte: a 255-byte LZ
// match costs 3 bytes, a run of 127 words 5. The few bytes of a stream's
// frame (control words, terminator) are allowed for.
constexpr uint64_t kLzYield = 86, kRleYield = 102, kStreamSlack = 64;

bool LengthsFit(const ZVQFrameHeader& hd, const ZVQGeometry& g) {
  if (hd.pack_format != ZVQ_PACK_RLE && hd.pack_format != ZVQ_PACK_LZ) return false;
  if (hd.diff_length != WantDiff(hd, g)) return false;
  if (hd.diff_type == ZVQ_DIFF_ABSOLUTE &&
      (hd.trans_length != ZVQPlaneBytes(hd.frame_format, g.samples) || hd.predictions != g.mapsize))
    return false;
  const uint64_t yield = hd.pack_format == ZVQ_PACK_LZ ? kLzYield : kRleYield;
  return (uint64_t)hd.pack_length * yield + kStreamSlack >= (uint64_t)g.map_bytes + hd.diff_length;
}

// Bytes that the last plane stage writes into the caller's image.
uint64_t ImageBytesNeeded(ZVQHandle h, uint32_t frame_format, uint32_t plane_bytes) {
  if (h->image_format == frame_format) return plane_bytes;
  uint32_t bits = (uint32_t)ZVQFormatBits((int)h->image_format);
  uint32_t bytes_per_pixel = bits == 16 ? 2 : bits == 24 ? 3 : 4;
  return (uint64_t)(uint32_t)h->width * (uint32_t)h->height * bytes_per_pixel;
}

int32_t InverseTransform(ZVQHandle h, const int8_t* coef, uint8_t* planes, int is420, int32_t quality,
                         uint8_t multi_core) {
  const ZVQGeometry& g = h->geometry;
  const int32_t S = (int32_t)g.samples;
  if (h->matrix == 32) {
    // The split pieces go to the tile buffer first, then to their blocks.
    uint8_t* tiles = h->work[3];
    int32_t r;
    if (is420) {
      r = ZVQInverseSplitTransform420(coef, tiles, h->time_map, S, quality, multi_core);
      ZVQUntileBlocks420(tiles, planes, h->time_map, 32, g.pw, g.ph);
    } else {
      r = ZVQInverseSplitTransform444(coef, tiles, h->time_map, S, quality, multi_core);
      ZVQUntileBlocks444(tiles, planes, h->time_map, 32, g.pw, g.ph);
    }
    return r;
  }
  if (is420) return ZVQInverseTransform420(h->matrix, coef, planes, h->time_map, S, quality, multi_core);
  return ZVQInverseTransform444(h->matrix, coef, planes, h->time_map, S, quality, multi_core);
}

int32_t Deblock(ZVQHandle h, const uint8_t* source, uint8_t* destination, int is420, uint32_t flags) {
  const ZVQGeometry& g = h->geometry;
  const int view = (flags & ZVQ_FLAG_DEBLOCK_VIEW) ? 1 : 0;
  const int multi_core = (flags & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
  const int packed = h->yspan > 0 ? 1 : 0;
  if (is420)
    return ZVQDeblock420(source, destination, h->time_map, h->space_map, g.pw, g.ph, h->matrix, view,
                         multi_core, packed);
  return ZVQDeblock444(source, destination, h->time_map, h->space_map, g.pw, g.ph, h->matrix, view,
                       multi_core, packed);
}

int32_t ToImage(ZVQHandle h, const uint8_t* planes, void* image, const uint8_t* map, uint32_t frame_format,
                uint32_t flags) {
  const int multi_core = (flags & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
  const int fmt = (int)h->image_format;
  if (frame_format == ZVQ_FRAME_PLANAR_BGR)
    return ZVQPlanarBGRToImage(planes, image, map, h->matrix, h->width, h->height, fmt);
  if (frame_format == ZVQ_FRAME_444)
    return ZVQFrame444ToImage(planes, image, map, multi_core, h->width, h->height, h->matrix, fmt);
  return ZVQFrame420ToImage(planes, image, map, multi_core, h->width, h->height, h->matrix, fmt);
}

// Marked blocks must match the frame's predictions. The states of the last
// mapsize mod 4 blocks come from the byte behind the packed map, the first
// byte of the difference data, and count like every other.
bool PredictionsMatch(const uint8_t* time_map, uint32_t mapsize, uint32_t predictions) {
  return ZVQCountMarked(time_map, mapsize) == predictions;
}

}  // namespace

int ZVQDecodeFrameEx(ZVQHandle h, const void* frame_buffer, uint32_t frame_length, void* image,
                     uint32_t image_capacity, int* quality_out) {
  if (!ZVQHandleGiven(h)) return -1;
  const uint8_t* frame = static_cast<const uint8_t*>(frame_buffer);
  if (!frame || frame_length < ZVQ_HEADER_SIZE) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame header: %d", ZVQ_CODEC_NAME, -1);
    return -2;
  }
  ZVQFrameHeader hd;
  ReadHeader(frame, &hd);
  int r = ZVQCheckFrameHeader(&hd);
  if (r != 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid frame header: %d", ZVQ_CODEC_NAME, r);
    return -2;
  }
  if (hd.version >> 24 != ZVQ_VERSION_MAJOR) {
    ZVQLog(LOG_USER + LOG_ERROR,
           "%s: Frame %u major version mismatch, frame encode version=%u.%u.%u, decoder "
           "version=%u.%u.%u",
           ZVQ_CODEC_NAME, hd.id, hd.version >> 24, hd.version >> 16 & 0xFF, hd.version & 0xFFFF,
           ZVQ_VERSION_MAJOR, ZVQ_VERSION_MINOR, ZVQ_VERSION_PATCH);
    return -3;
  }
  if (hd.pack_length > frame_length - ZVQ_HEADER_SIZE) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Frame of %u bytes cut short, pack_length=%u", ZVQ_CODEC_NAME,
           hd.id, frame_length, hd.pack_length);
    return -2;
  }

  h->lock.Lock();
  // A relative frame needs the one before it; after a lost or refused frame
  // only an absolute frame can resume the stream.
  if (hd.diff_type != ZVQ_DIFF_ABSOLUTE && (hd.id != h->id + 1 || h->need_absolute)) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Unexpect relative frame id: %u", ZVQ_CODEC_NAME, hd.id);
    h->lock.Unlock();
    return 0;
  }
  if (quality_out) *quality_out = (int)hd.quality;
  h->frame_format = hd.frame_format;
  h->frame_bits = hd.frame_bits;
  h->trans_format = hd.trans_format;
  h->trans_bits = hd.trans_bits;
  h->id = hd.id;
  h->command = hd.command;
  h->diff_type = hd.diff_type;
  // From here on a failure leaves the kept planes behind the encoder's.
  h->need_absolute = 1;

  auto fail = [h](int result) {
    h->lock.Unlock();
    return result;
  };

  // The frame's lengths must fit the picture it claims before that picture
  // is configured: a forged header must not cost the allocation of a large
  // one. A payload also cannot unpack to more than its forms allow.
  ZVQGeometry claimed;
  if (ZVQComputeGeometry((int)hd.matrix, (int)hd.width, (int)hd.height, &claimed) != 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Configure decoder failed", ZVQ_CODEC_NAME, hd.id);
    return fail(-5);
  }
  if (!KnownFrameFormat(hd.frame_format)) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Invalid frame format %u", ZVQ_CODEC_NAME, hd.id, hd.frame_format);
    return fail(-7);
  }
  if (!LengthsFit(hd, claimed)) {
    const uint32_t want = WantDiff(hd, claimed);
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Uncompression failed, format %u, expect %d, got %d",
           ZVQ_CODEC_NAME, hd.id, hd.pack_format, (int32_t)(claimed.map_bytes + want), 0);
    return fail(-6);
  }

  if (NeedsInit(h, hd)) {
    ZVQLog(LOG_USER + LOG_INFO,
           "%s: [%u] Initializing decoder, frame encode version=%u.%u.%u, decoder "
           "version=%u.%u.%u",
           ZVQ_CODEC_NAME, hd.id, hd.version >> 24, hd.version >> 16 & 0xFF, hd.version & 0xFFFF,
           ZVQ_VERSION_MAJOR, ZVQ_VERSION_MINOR, ZVQ_VERSION_PATCH);
    if (hd.diff_type != ZVQ_DIFF_ABSOLUTE) {
      ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Expect absolute frame", ZVQ_CODEC_NAME, hd.id);
      return fail(-4);
    }
    h->lock.Unlock();
    int c = ZVQConfig(h, (int)hd.matrix, hd.width, hd.height, 0);
    h->lock.Lock();
    if (c != 0 || h->mapsize == 0) {
      ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Configure decoder failed", ZVQ_CODEC_NAME, hd.id);
      return fail(-5);
    }
    ZVQFree(h->work[0]);
    h->work[0] = nullptr;
    ZVQFree(h->work[7]);
    h->work[7] = nullptr;
    h->deblock_primed = 0;
  }
  if (hd.quality != h->quality) {
    h->quality = hd.quality;
    ZVQLog(LOG_USER + LOG_INFO, "%s: [%u] Decode quality changed to %u", ZVQ_CODEC_NAME, hd.id, hd.quality);
  }

  const ZVQGeometry& g = h->geometry;
  const uint32_t L = g.map_bytes;
  const uint32_t S = g.samples;
  const int is420 = ZVQIs420(hd.frame_format);
  const uint32_t plane_bytes = ZVQPlaneBytes(hd.frame_format, S);
  const int32_t expected = (int32_t)(L + hd.diff_length);
  if (!image || ImageBytesNeeded(h, hd.frame_format, plane_bytes) > image_capacity) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Image of %u bytes too small for the frame", ZVQ_CODEC_NAME, hd.id,
           image_capacity);
    return fail(ZVQ_DECODE_ERR_CAPACITY);
  }

  if (hd.diff_type == ZVQ_DIFF_ABSOLUTE)
    ++h->frames_absolute;
  else if (hd.diff_type == ZVQ_DIFF_BLOCKS)
    ++h->frames_changed;
  else
    ++h->frames_xor;
  uint8_t* payload = hd.diff_type == ZVQ_DIFF_BLOCKS ? h->work[5] : h->work[6];
  h->xor_dirty = ZVQ_XOR_DIRTY_ALL;  // the payload may land in the encoder's XOR reference
  const uint8_t* packed = frame + ZVQ_HEADER_SIZE;
  const int32_t room = (int32_t)g.work_size;
  int32_t got = hd.pack_format == ZVQ_PACK_RLE
                    ? ZVQDecompressRLE(packed, (int32_t)hd.pack_length, payload, room)
                    : ZVQDecompressLZ(packed, (int32_t)hd.pack_length, payload, expected, room);
  if (got != expected) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Uncompression failed, format %u, expect %d, got %d",
           ZVQ_CODEC_NAME, hd.id, hd.pack_format, expected, got);
    return fail(-6);
  }
  ZVQUnpackMap(h->time_map, payload, h->mapsize);
  if (!PredictionsMatch(h->time_map, h->mapsize, hd.predictions)) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Block map does not match predictions %u", ZVQ_CODEC_NAME, hd.id,
           hd.predictions);
    return fail(-6);
  }

  const uint8_t* diff = payload + L;
  uint8_t* coefficients = h->work[4];
  const int32_t P = (int32_t)hd.predictions;
  if (hd.diff_type == ZVQ_DIFF_ABSOLUTE)
    memcpy(coefficients, diff, hd.trans_length);
  else if (hd.diff_type == ZVQ_DIFF_BLOCKS)
    (is420 ? ZVQScatterBlocks420 : ZVQScatterBlocks444)(diff, coefficients, h->time_map, (uint32_t)P,
                                                        h->matrix, S);
  else
    (is420 ? ZVQUndoDiffXor420 : ZVQUndoDiffXor444)(diff, coefficients, h->time_map, (uint32_t)P, h->matrix,
                                                    S);

  const uint32_t flags = h->flags.load();
  const bool filter = (flags & ZVQ_FLAG_DEBLOCK) != 0;
  const bool direct = h->image_format == hd.frame_format;
  // The sample planes of work[2] are kept whole in every mode: the filter,
  // once switched on, starts from them. Unfiltered planes that are the
  // caller's image are copied out after the transform.
  uint8_t* transformed = h->work[2];
  uint8_t* filtered = h->work[1];
  if (direct && filter) filtered = static_cast<uint8_t*>(image);
  const uint8_t multi_core = (flags & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
  const int8_t* coef = reinterpret_cast<const int8_t*>(coefficients);
  r = InverseTransform(h, coef, transformed, is420, (int32_t)hd.quality, multi_core);

  const uint8_t* planes = transformed;
  const uint8_t* map = h->time_map;
  if (filter) {
    // The filter writes only around marked blocks; the first filtered frame
    // needs the rest of the picture in its destination too.
    if (!h->deblock_primed) memcpy(filtered, transformed, plane_bytes);
    Deblock(h, transformed, filtered, is420, flags);
    h->deblock_primed = 1;
    planes = filtered;
    map = h->space_map;
  } else {
    h->deblock_primed = 0;
    if (direct) memcpy(image, transformed, plane_bytes);
  }
  if (!direct) {
    r = ToImage(h, planes, image, map, hd.frame_format, flags);
    if (r == 0) {
      ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Cannot convert frame format %#08X to image format %#08X",
             ZVQ_CODEC_NAME, hd.id, hd.frame_format, h->image_format);
      return fail(-8);
    }
  }

  uint32_t now = ZVQTickCount();
  if (flags & ZVQ_FLAG_PACE) {
    uint32_t d = (hd.timestamp - h->timestamp) - (now - h->start_tick);
    if (d >= 1 && d <= 100) ZVQSleep(d);
  }
  h->timestamp = hd.timestamp;
  h->start_tick = ZVQTickCount();
  ++h->frames;
  h->need_absolute = 0;
  h->lock.Unlock();
  return r;
}

int ZVQDecodeFrame(ZVQHandle h, const void* frame, void* image, int* quality) {
  if (!ZVQHandleGiven(h)) return -1;
  if (!frame) return ZVQDecodeFrameEx(h, frame, 0, image, 0, quality);
  ZVQFrameHeader hd;
  ReadHeader(frame, &hd);
  // This entry is for callers that hand in whole frames and large enough images.
  const uint64_t whole = (uint64_t)ZVQ_HEADER_SIZE + hd.pack_length;
  const uint32_t length = whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)whole;
  return ZVQDecodeFrameEx(h, frame, length, image, 0xFFFFFFFFu, quality);
}
