// Encode driver: one captured image becomes one ZVQ frame; the absolute re-send.
#include <string.h>

#include "colour.h"
#include "tiler32.h"
#include "transform.h"
#include "zvq.h"
#include "zvq_blockmap.h"
#include "zvq_compress.h"
#include "zvq_diff.h"
#include "zvq_internal.h"
#include "zvq_log.h"

namespace {

class HandleLock {
 public:
  explicit HandleLock(ZVQHandle h) : h_(h) { h_->lock.Lock(); }
  ~HandleLock() { h_->lock.Unlock(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  ZVQHandle h_;
};

bool KnownFrameFormat(uint32_t f) {
  return f == ZVQ_FRAME_PLANAR_BGR || (f >= ZVQ_FRAME_444 && f <= ZVQ_FRAME_420_DIAGONAL);
}

// The eight pixel layouts that the colour stages convert.
bool ConvertibleImageFormat(uint32_t f) {
  switch (f) {
    case ZVQ_IMAGE_R5G6B5:
    case ZVQ_IMAGE_B5G6R5:
    case ZVQ_IMAGE_R5G5B5X1:
    case ZVQ_IMAGE_B5G5R5X1:
    case ZVQ_IMAGE_R8G8B8A8:
    case ZVQ_IMAGE_B8G8R8A8:
    case ZVQ_IMAGE_R8G8B8X8:
    case ZVQ_IMAGE_B8G8R8X8:
      return true;
    default:
      return false;
  }
}

bool HasBuffers(ZVQHandle h) {
  if (h->mapsize == 0 || !h->time_map || !h->space_map) return false;
  for (int i = 0; i < ZVQ_WORK_BUFFERS; ++i)
    if (!h->work[i]) return false;
  return true;
}

// False, after the log line, for a handle that was never configured.
bool BuffersReady(ZVQHandle h) {
  if (HasBuffers(h)) return true;
  ZVQLog(LOG_USER + LOG_ERROR, "%s: Codec is not initialized", ZVQ_CODEC_NAME);
  return false;
}

int32_t Convert(ZVQHandle h, const void* image, uint32_t frame_format) {
  uint8_t* planes = h->work[1];
  const int fmt = (int)h->image_format;
  switch (frame_format) {
    case ZVQ_FRAME_PLANAR_BGR:
      return ZVQImageToPlanarBGR(image, planes, h->time_map, h->matrix, h->width, h->height, fmt);
    case ZVQ_FRAME_444:
      return ZVQImageToFrame444(image, planes, h->time_map, h->width, h->height, h->matrix, fmt);
    case ZVQ_FRAME_420_CORNER:
      return ZVQImageToFrame420Corner(image, planes, h->time_map, h->width, h->height, h->matrix, fmt);
    case ZVQ_FRAME_420_MEAN:
      return ZVQImageToFrame420Mean(image, planes, h->time_map, h->width, h->height, h->matrix, fmt);
    default:
      return ZVQImageToFrame420Diagonal(image, planes, h->time_map, h->width, h->height, h->matrix, fmt);
  }
}

// Packed samples of a converted block in the bottom partial block row land in
// the tiles of the blocks before it; an uncoded block there would show stale
// samples on the projector. So a marked bottom row is coded whole.
uint32_t MarkBottomRow(ZVQHandle h) {
  const ZVQGeometry& g = h->geometry;
  if (h->yspan == 0 || g.by == 0) return 0;
  uint8_t* row = h->time_map + (size_t)(g.by - 1) * (size_t)g.bx;
  bool any = false;
  for (int32_t i = 0; i < g.bx; ++i) any |= row[i] != 0;
  if (!any) return 0;
  uint32_t added = 0;
  for (int32_t i = 0; i < g.bx; ++i) {
    if (row[i] == ZVQ_BLOCK_UNCHANGED) {
      row[i] = ZVQ_BLOCK_LIGHT;
      ++added;
    }
  }
  return added;
}

int32_t Transform(ZVQHandle h, int is420, uint32_t quality, uint8_t multi_core, int8_t* coefficients) {
  const ZVQGeometry& g = h->geometry;
  const int32_t S = (int32_t)g.samples;
  const int32_t q = (int32_t)quality;
  if (h->matrix == 32) {
    if (is420) {
      ZVQTileBlocks420(h->work[1], h->work[2], h->time_map, 32, g.pw, g.ph);
      return ZVQForwardSplitTransform420(h->work[2], coefficients, h->time_map, S, q, multi_core);
    }
    ZVQTileBlocks444(h->work[1], h->work[2], h->time_map, 32, g.pw, g.ph);
    return ZVQForwardSplitTransform444(h->work[2], coefficients, h->time_map, S, q, multi_core);
  }
  if (is420)
    return ZVQForwardTransform420(h->matrix, h->work[1], coefficients, h->time_map, S, q, multi_core);
  return ZVQForwardTransform444(h->matrix, h->work[1], coefficients, h->time_map, S, q, multi_core);
}

struct Candidate {
  int32_t length = 0;
  uint32_t pack_format = 0;
};

// LZ first, run-length when the LZ form gives up or does not fit.
Candidate Compress(ZVQHandle h, const uint8_t* source, int32_t n, uint8_t* destination, int32_t capacity,
                   bool retry_line) {
  Candidate c;
  c.length = ZVQCompressLZ(source, destination, n, capacity);
  c.pack_format = ZVQ_PACK_LZ;
  if (c.length <= 0) {
    if (retry_line)
      ZVQLog(LOG_USER + LOG_DEBUG, "%s: [%u] Compression failed, format=%u, ret=%d, retry...", ZVQ_CODEC_NAME,
             h->id, ZVQ_PACK_LZ, c.length);
    c.length = ZVQCompressRLE(source, destination, n, capacity);
    c.pack_format = ZVQ_PACK_RLE;
  }
  return c;
}

// Candidate B of a relative frame is taken only when strictly shorter than
// candidate A (limit, A's length), so its compressors may stop as soon as
// their output reaches that length: what they finish below it is exactly
// what they would finish without the stop. When the LZ form stops (or gives
// up) and the run-length form could still be shorter, whether the LZ form
// would have given up decides, so the full rule runs. A length of 0 means
// that candidate B cannot be shorter than A.
Candidate CompressShorter(ZVQHandle h, const uint8_t* source, int32_t n, uint8_t* destination,
                          int32_t capacity, int32_t limit) {
  const int32_t room = limit - 1 < capacity ? limit - 1 : capacity;
  Candidate c;
  c.length = ZVQCompressLZ(source, destination, n, room);
  c.pack_format = ZVQ_PACK_LZ;
  if (c.length > 0) return c;
  if (ZVQCompressRLE(source, destination, n, room) <= 0) return Candidate{};
  return Compress(h, source, n, destination, capacity, true);
}

void WriteHeader(ZVQHandle h, uint8_t* out, uint32_t id, uint32_t predictions, uint32_t diff_type,
                 uint32_t diff_length, const Candidate& c) {
  ZVQFrameHeader hd;
  memset(&hd, 0, sizeof hd);
  hd.magic = ZVQ_MAGIC;
  hd.version = ZVQ_VERSION;
  hd.id = id;
  hd.command = h->command;
  hd.width = h->width;
  hd.height = h->height;
  hd.matrix = (uint32_t)h->matrix;
  hd.predictions = predictions;
  hd.frame_format = h->frame_format;
  hd.frame_bits = h->frame_bits;
  hd.frame_length = h->frame_length;
  hd.trans_format = h->trans_format;
  hd.trans_bits = h->trans_bits;
  hd.trans_length = h->trans_length;
  hd.quality = h->quality;
  hd.diff_type = diff_type;
  hd.diff_length = diff_length;
  hd.pack_format = c.pack_format;
  hd.pack_length = (uint32_t)c.length;
  hd.timestamp = h->timestamp;
  uint32_t words[ZVQ_HEADER_WORDS];
  memcpy(words, &hd, sizeof words);
  uint8_t plain[ZVQ_HEADER_SIZE];
  for (int i = 0; i < ZVQ_HEADER_WORDS; ++i)
    for (int k = 0; k < 4; ++k) plain[4 * i + k] = (uint8_t)(words[i] >> (8 * k));
  words[21] = ZVQHeaderChecksum(plain, ZVQ_HEADER_SIZE);
  ZVQHeaderChain(out, words, ZVQ_HEADER_SIZE);
}

int32_t CapacityFor(uint32_t out_capacity) {
  if (out_capacity <= ZVQ_HEADER_SIZE) return 0;
  uint32_t room = out_capacity - ZVQ_HEADER_SIZE;
  return room > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)room;
}

// Work out what ZVQEncodeFrame's caller can hold: the engine's packet buffer
// is width x height x 4 bytes with the frame behind a 36-byte prefix.
uint32_t DefaultCapacity(ZVQHandle h) {
  uint64_t engine = (uint64_t)(uint32_t)h->width * (uint32_t)h->height * 4u;
  engine = engine > 36 ? engine - 36 : 0;
  uint64_t largest = h->geometry.max_frame;
  return (uint32_t)(engine < largest ? engine : largest);
}

}  // namespace

int ZVQEncodeFrameEx(ZVQHandle h, const void* image, void* out_buffer, uint32_t out_capacity, int quality_arg,
                     unsigned frame_format) {
  if (!ZVQHandleGiven(h)) return -1;
  HandleLock guard(h);
  if (!BuffersReady(h)) return -2;
  // Everything is validated before any state changes.
  if (quality_arg < 0 || quality_arg > ZVQ_MAX_QUALITY) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Invalid quality %d", ZVQ_CODEC_NAME, h->id, quality_arg);
    return ZVQ_ENCODE_ERR_QUALITY;
  }
  const uint32_t quality = (uint32_t)quality_arg;
  if (frame_format == 0) frame_format = h->frame_format;
  if (!KnownFrameFormat(frame_format)) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Invalid frame format %u", ZVQ_CODEC_NAME, h->id, frame_format);
    return -3;
  }
  if (!ConvertibleImageFormat(h->image_format)) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Cannot encode image format %#08X as frame format %u at matrix %d",
           ZVQ_CODEC_NAME, h->id, h->image_format, frame_format, h->matrix);
    return -3;
  }
  const int32_t capacity = CapacityFor(out_capacity);
  if (!image || !out_buffer || capacity <= 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Compression failed, format=%u, ret=%d", ZVQ_CODEC_NAME, h->id, 0u,
           0);
    return -4;
  }
  uint8_t* out = static_cast<uint8_t*>(out_buffer);
  const ZVQGeometry& g = h->geometry;
  const uint32_t L = g.map_bytes;
  const uint32_t S = g.samples;

  uint32_t flags = h->flags.load();
  if (!(flags & (ZVQ_FLAG_DIFF_BLOCKS | ZVQ_FLAG_DIFF_XOR))) {
    h->flags.fetch_or(ZVQ_FLAG_DIFF_BLOCKS);
    flags |= ZVQ_FLAG_DIFF_BLOCKS;
  }
  if (h->command == 1) {
    h->diff_type = 0;
    h->id = 0;
    h->start_tick = ZVQTickCount();
    h->timestamp = h->start_tick;
  } else {
    h->timestamp = ZVQTickCount();
  }

  uint32_t predictions;
  // A frame that converts every block of a size of whole blocks has the
  // conversion copy the picture into the change-detection reference as it
  // reads it; any other copies it whole first.
  bool copy_in_convert = false;
  const bool relative_same = h->diff_type != 0 && frame_format == h->frame_format && quality == h->quality;
  if (relative_same) {
    int32_t changed = ZVQDetectChanges(h->work[0], static_cast<const uint8_t*>(image), h->time_map, h->width,
                                       h->height, h->matrix, h->image_bits);
    if (changed <= 0) {
      h->lock.Unlock();
      ZVQSleep(10);
      h->lock.Lock();
      return 0;
    }
    predictions = (uint32_t)changed + MarkBottomRow(h);
  } else {
    if (quality != h->quality) {
      ZVQLog(LOG_USER + LOG_INFO, "%s: [%u] Encode quality changed from %d to %u", ZVQ_CODEC_NAME, h->id,
             (int)h->quality, quality);
      h->quality = quality;
    }
    if (frame_format != h->frame_format) {
      ZVQLog(LOG_USER + LOG_INFO, "%s: [%u] Encode frame format changed from %#08X to %#08X", ZVQ_CODEC_NAME,
             h->id, h->frame_format, frame_format);
      h->frame_format = frame_format;
    }
    memset(h->time_map, ZVQ_BLOCK_LIGHT, h->mapsize);
    predictions = h->mapsize;
    copy_in_convert = h->width % h->matrix == 0 && h->height % h->matrix == 0;
    if (!copy_in_convert) memcpy(h->work[0], image, h->length);
    // An absolute frame starts from a zeroed XOR reference; every block is
    // coded, so the difference walk below rewrites the frame's planes of
    // it and only the rest needs the zeros, as far as anything wrote there.
    if (h->diff_type == 0) {
      const uint32_t coded = ZVQPlaneBytes(frame_format, S);
      const uint32_t dirty = h->xor_dirty < 3 * S ? h->xor_dirty : 3 * S;
      if (dirty > coded) memset(h->work[6] + L + coded, 0, dirty - coded);
      h->xor_dirty = coded;
    }
  }
  const bool absolute = h->diff_type == 0;
  const int is420 = ZVQIs420(frame_format);
  // A change of plane kind leaves the receiver's coefficients in the other
  // layout, so XOR data would apply to bytes it never had.
  const bool force_blocks = absolute || (h->last_plane_kind >= 0 && h->last_plane_kind != is420);

  const bool build_a = (flags & ZVQ_FLAG_DIFF_BLOCKS) || force_blocks;
  const bool use_xor = (flags & ZVQ_FLAG_DIFF_XOR) != 0;
  // Method B's data is written only for a candidate B that is compressed.
  const bool build_b = use_xor && !force_blocks;
  // A frame that codes every block has the coefficient planes whole as
  // method A's data, and the XOR reference takes exactly those planes, right
  // behind the packed map: candidate A is compressed from there. Without a
  // candidate B the old reference is not needed either, so the transform
  // writes straight into it (the coefficient planes of work[3] are read
  // only for the blocks that a frame codes, never for the others).
  const bool whole = !relative_same;
  const bool direct = whole && !build_b;

  int32_t converted = -1;
  if (copy_in_convert)
    converted = ZVQImageToFrameCopy(frame_format, image, h->work[1], h->time_map, h->width, h->height,
                                    h->matrix, (int)h->image_format, h->work[0]);
  if (converted < 0) {
    if (copy_in_convert) memcpy(h->work[0], image, h->length);
    converted = Convert(h, image, frame_format);
  }
  h->frame_length = (uint32_t)converted;
  const uint8_t multi_core = (flags & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
  uint8_t* coefficients = direct ? h->work[6] + L : h->work[3];
  h->trans_length =
      (uint32_t)Transform(h, is420, quality, multi_core, reinterpret_cast<int8_t*>(coefficients));

  uint32_t diff_length =
      is420 ? ZVQDiffLength420(predictions, h->matrix) : ZVQDiffLength444(predictions, h->matrix);
  // Both methods in one walk. The XOR reference follows every coded frame,
  // so a re-send after a reconnect always carries the current coefficients.
  uint8_t* diff_a = build_a && !whole ? h->work[4] + L : nullptr;
  uint8_t* diff_b = build_b ? h->work[5] + L : nullptr;
  if (direct) {
    // Already in place.
  } else if (is420) {
    ZVQGatherDiffXor420(coefficients, h->work[6] + L, diff_a, diff_b, h->time_map, predictions, h->matrix, S);
  } else {
    ZVQGatherDiffXor444(coefficients, h->work[6] + L, diff_a, diff_b, h->time_map, predictions, h->matrix, S);
  }
  h->diff_length = diff_length;
  // The frame's planes of the XOR reference were written (in full or in part).
  const uint32_t written = ZVQPlaneBytes(frame_format, S);
  if (h->xor_dirty < written) h->xor_dirty = written;

  ZVQPackMap(h->time_map, h->work[6], h->mapsize);
  const int32_t n = (int32_t)(L + diff_length);
  Candidate a, b;
  if (build_a) {
    if (!whole) memcpy(h->work[4], h->work[6], L);
    a = Compress(h, whole ? h->work[6] : h->work[4], n, out + ZVQ_HEADER_SIZE, capacity, true);
  }
  if (build_b) {
    memcpy(h->work[5], h->work[6], L);
    if (build_a && a.length > 0)
      b = CompressShorter(h, h->work[5], n, h->work[7], (int32_t)g.work7_size, a.length);
    else
      b = Compress(h, h->work[5], n, h->work[7], (int32_t)g.work7_size, true);
  }

  const Candidate* chosen = &a;
  uint32_t diff_type = ZVQ_DIFF_BLOCKS;
  if (absolute) {
    diff_type = ZVQ_DIFF_ABSOLUTE;
  } else if (b.length > 0 && b.length <= capacity && (!build_a || a.length <= 0 || b.length < a.length)) {
    chosen = &b;
    diff_type = ZVQ_DIFF_XOR;
  }
  if (chosen->length <= 0) {
    const Candidate& report = use_xor && !force_blocks ? b : a;
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Compression failed, format=%u, ret=%d", ZVQ_CODEC_NAME, h->id,
           report.pack_format, report.length);
    // Reference image and coefficients have advanced past what the receiver has.
    h->diff_type = 0;
    return -4;
  }
  if (chosen == &b) memcpy(out + ZVQ_HEADER_SIZE, h->work[7], (size_t)b.length);

  if (diff_type == ZVQ_DIFF_ABSOLUTE)
    ++h->frames_absolute;
  else if (diff_type == ZVQ_DIFF_XOR)
    ++h->frames_xor;
  else
    ++h->frames_changed;
  h->diff_type = diff_type;
  WriteHeader(h, out, h->id, predictions, diff_type, diff_length, *chosen);
  ++h->id;
  ++h->frames;
  h->command = 0;
  h->diff_type = ZVQ_DIFF_XOR;
  h->last_plane_kind = is420;
  return chosen->length + ZVQ_HEADER_SIZE;
}

int ZVQEncodeFrame(ZVQHandle h, const void* image, void* out, int quality, unsigned frame_format) {
  if (!ZVQHandleGiven(h)) return -1;
  return ZVQEncodeFrameEx(h, image, out, DefaultCapacity(h), quality, frame_format);
}

int ZVQEncodeAbsoluteFrameEx(ZVQHandle h, void* out_buffer, uint32_t out_capacity) {
  if (!ZVQHandleGiven(h)) return -1;
  HandleLock guard(h);
  if (!BuffersReady(h)) return -2;
  if (h->id == 0 || h->command == 1 || h->last_plane_kind < 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Absolute frame unavailable", ZVQ_CODEC_NAME);
    return -3;
  }
  const int32_t capacity = CapacityFor(out_capacity);
  if (!out_buffer || capacity <= 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Compression failed, format=%u, ret=%d", ZVQ_CODEC_NAME, h->id, 0u,
           0);
    return -4;
  }
  uint8_t* out = static_cast<uint8_t*>(out_buffer);
  ++h->frames_absolute;
  h->diff_length = h->trans_length;
  for (uint32_t b = 0; b < h->mapsize; ++b) h->time_map[b] |= ZVQ_BLOCK_LIGHT;
  const uint32_t L = ZVQPackMap(h->time_map, h->work[6], h->mapsize);
  const int32_t n = (int32_t)(L + h->trans_length);
  Candidate c = Compress(h, h->work[6], n, out + ZVQ_HEADER_SIZE, capacity, false);
  if (c.length <= 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: [%u] Compression failed, format=%u, ret=%d", ZVQ_CODEC_NAME, h->id,
           c.pack_format, c.length);
    return -4;
  }
  WriteHeader(h, out, h->id - 1, h->mapsize, ZVQ_DIFF_ABSOLUTE, h->trans_length, c);
  ++h->frames;
  return c.length + ZVQ_HEADER_SIZE;
}

int ZVQEncodeAbsoluteFrame(ZVQHandle h, void* out) {
  if (!ZVQHandleGiven(h)) return -1;
  return ZVQEncodeAbsoluteFrameEx(h, out, DefaultCapacity(h));
}
