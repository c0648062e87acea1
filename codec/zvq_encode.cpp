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

int32_t Convert(ZVQHandle h, const void* image, uint32_t frame_format, const uint8_t* map) {
  uint8_t* planes = h->work[1];
  const int fmt = (int)h->image_format;
  switch (frame_format) {
    case ZVQ_FRAME_PLANAR_BGR:
      return ZVQImageToPlanarBGR(image, planes, map, h->matrix, h->width, h->height, fmt);
    case ZVQ_FRAME_444:
      return ZVQImageToFrame444(image, planes, map, h->width, h->height, h->matrix, fmt);
    case ZVQ_FRAME_420_CORNER:
      return ZVQImageToFrame420Corner(image, planes, map, h->width, h->height, h->matrix, fmt);
    case ZVQ_FRAME_420_MEAN:
      return ZVQImageToFrame420Mean(image, planes, map, h->width, h->height, h->matrix, fmt);
    default:
      return ZVQImageToFrame420Diagonal(image, planes, map, h->width, h->height, h->matrix, fmt);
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

int32_t Transform(ZVQHandle h, int is420, uint32_t quality, uint8_t multi_core, int8_t* coefficients,
                  const uint8_t* map) {
  const ZVQGeometry& g = h->geometry;
  const int32_t S = (int32_t)g.samples;
  const int32_t q = (int32_t)quality;
  if (h->matrix == 32) {
    if (is420) {
      ZVQTileBlocks420(h->work[1], h->work[2], map, 32, g.pw, g.ph);
      return ZVQForwardSplitTransform420(h->work[2], coefficients, map, S, q, multi_core);
    }
    ZVQTileBlocks444(h->work[1], h->work[2], map, 32, g.pw, g.ph);
    return ZVQForwardSplitTransform444(h->work[2], coefficients, map, S, q, multi_core);
  }
  if (is420) return ZVQForwardTransform420(h->matrix, h->work[1], coefficients, map, S, q, multi_core);
  return ZVQForwardTransform444(h->matrix, h->work[1], coefficients, map, S, q, multi_core);
}

// The tail blocks (see ZVQPlanTail) start here.
uint32_t TailStart(ZVQHandle h) {
  return h->mapsize - h->mapsize % 4;
}

// First block of a partial bottom block row, mapsize when the last row is full.
uint32_t PartialRow(ZVQHandle h) {
  return h->yspan > 0 ? h->mapsize - (uint32_t)h->geometry.bx : h->mapsize;
}

uint32_t FirstMarked(const uint8_t* map, uint32_t from, uint32_t to) {
  while (from < to && map[from] == ZVQ_BLOCK_UNCHANGED) ++from;
  return from;
}

// The first coded block must lie before the tail, so that its first
// coefficient, which names the tail's states, does not depend on them. A
// picture of fewer than four blocks has no such block: a frame codes all of
// them then, and the first names its own state too.
void LeadTail(ZVQHandle h) {
  const uint32_t start = TailStart(h);
  uint8_t* map = h->time_map;
  if (FirstMarked(map, start, h->mapsize) == h->mapsize) return;
  if (FirstMarked(map, 0, start) < start) return;
  if (start > 0) {
    // Not in a partial bottom row: that row, holding a marked tail block,
    // would be marked whole already.
    map[start - 1] = ZVQ_BLOCK_LIGHT;
    return;
  }
  for (uint32_t b = 0; b < h->mapsize; ++b)
    if (map[b] == ZVQ_BLOCK_UNCHANGED) map[b] = ZVQ_BLOCK_LIGHT;
}

// Which states each tail block may be named with. A block that changed is
// coded, at any state; one coded at state 2 or 3 comes back as state 1 in
// the next frame, to be coded once more at level 0 (a refinement only:
// it then may also stay as it is, or a still picture whose naming byte
// never changes would send that block for ever). A block that need not be
// coded may be coded at level 0 too, which changes nothing. The first coded
// block, when in the tail, names its own state. detected holds the tail's
// states as change detection left them (a block marked only to lead the
// tail need not be coded itself).
ZVQTailNeeds NeedsOf(ZVQHandle h, uint32_t first, const uint8_t* detected, const uint8_t* previous) {
  constexpr uint8_t kUncoded = 1 << 0 | 1 << 1, kCoded = 1 << 1 | 1 << 2 | 1 << 3;
  const uint32_t start = TailStart(h);
  const uint32_t row = PartialRow(h);
  const uint8_t* map = h->time_map;
  ZVQTailNeeds n;
  memset(&n, 0, sizeof n);
  n.count = h->mapsize - start;
  n.row_coded = FirstMarked(map, row, h->mapsize) < h->mapsize ? 1 : 0;
  for (uint32_t t = 0; t < n.count; ++t) {
    const uint32_t b = start + t;
    const uint8_t state = detected ? detected[t] : map[b];
    const bool settling = state == ZVQ_BLOCK_LIGHT && previous && previous[t] >= ZVQ_BLOCK_MEDIUM;
    if (b == first)
      n.allowed[t] = (uint8_t)(1 << map[b]);
    else
      n.allowed[t] = state == ZVQ_BLOCK_UNCHANGED || settling ? kUncoded : kCoded;
    n.in_row[t] = b >= row ? 1 : 0;
  }
  return n;
}

// A block coded again unchanged gets the coefficients it has: an unmarked
// block before the first coded one whose kept first coefficient already
// names the tail can lead the frame instead, and no coefficient is moved.
// Candidate A sends that coefficient as is (the XOR form would send 0). A
// block of a partial bottom row cannot lead alone; the block moved last time
// is not kept as coded. Returns the block that leads.
uint32_t ChooseLead(ZVQHandle h, uint32_t first, const ZVQTailNeeds& needs, uint32_t frame_format,
                    uint32_t quality, uint8_t multi_core, uint8_t* coefficients) {
  const uint32_t tile = (uint32_t)(h->matrix * h->matrix);
  if (ZVQTailNamedBy(&needs, coefficients[first * tile])) return first;
  const uint8_t* kept = h->work[6] + h->geometry.map_bytes;
  const uint32_t end = first < PartialRow(h) ? first : PartialRow(h);
  for (uint32_t g = 0; g < end; ++g) {
    if ((int32_t)g == h->recode_block || !ZVQTailNamedBy(&needs, kept[g * tile])) continue;
    uint8_t* only = h->space_map;
    memset(only, 0, h->mapsize);
    only[g] = h->time_map[g] = ZVQ_BLOCK_LIGHT;
    Transform(h, ZVQIs420(frame_format), quality, multi_core, reinterpret_cast<int8_t*>(coefficients), only);
    return g;
  }
  return first;
}

bool SamePlan(const ZVQTailPlan& a, const ZVQTailPlan& b) {
  return a.value == b.value && a.row_added == b.row_added && memcmp(a.states, b.states, 3) == 0;
}

// Gives the tail (and the partial bottom row it brings) the states of plan
// and codes again the blocks whose state changed; with an image they are
// converted again too. A partial bottom row's samples lie packed by the
// blocks coded in it, so that row is redone whole. space_map, which the
// encoder does not use otherwise, holds the blocks to redo.
void ApplyTail(ZVQHandle h, const ZVQTailPlan& plan, const void* image, uint32_t frame_format,
               uint32_t quality, uint8_t multi_core, uint8_t* coefficients, bool whole_tail) {
  const uint32_t start = TailStart(h);
  const uint32_t row = PartialRow(h);
  uint8_t* map = h->time_map;
  uint8_t* redo = h->space_map;
  bool changed = false;
  memset(redo, 0, h->mapsize);
  for (uint32_t b = start; b < h->mapsize; ++b) {
    const uint8_t state = plan.states[b - start];
    if (map[b] == state && !whole_tail) continue;
    map[b] = redo[b] = state;
    changed = true;
  }
  if (!changed) return;
  if (plan.row_added)
    for (uint32_t b = row; b < start; ++b)
      if (map[b] == ZVQ_BLOCK_UNCHANGED) map[b] = ZVQ_BLOCK_LIGHT;
  if (image && FirstMarked(map, row, h->mapsize) < h->mapsize)
    memcpy(redo + row, map + row, h->mapsize - row);
  if (image) Convert(h, image, frame_format, redo);
  Transform(h, ZVQIs420(frame_format), quality, multi_core, reinterpret_cast<int8_t*>(coefficients), redo);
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
  bool correction_only = false;
  // The tail's states before and after change detection (see NeedsOf).
  uint8_t previous_tail[3] = {0, 0, 0}, detected[3] = {0, 0, 0};
  const uint8_t* previous = nullptr;
  // A frame that converts every block of a size of whole blocks has the
  // conversion copy the picture into the change-detection reference as it
  // reads it; any other copies it whole first.
  bool copy_in_convert = false;
  const bool relative_same = h->diff_type != 0 && frame_format == h->frame_format && quality == h->quality;
  if (relative_same) {
    if (h->mapsize % 4) {
      memcpy(previous_tail, h->time_map + TailStart(h), h->mapsize % 4);
      previous = previous_tail;
    }
    int32_t changed = ZVQDetectChanges(h->work[0], static_cast<const uint8_t*>(image), h->time_map, h->width,
                                       h->height, h->matrix, h->image_bits);
    if (h->mapsize % 4) memcpy(detected, h->time_map + TailStart(h), h->mapsize % 4);
    // A block whose first coefficient was moved last frame is coded again.
    const int32_t recode = h->recode_block;
    if (recode >= 0 && h->time_map[recode] == ZVQ_BLOCK_UNCHANGED) {
      h->time_map[recode] = ZVQ_BLOCK_LIGHT;
      correction_only = changed <= 0;
      changed = (changed > 0 ? changed : 0) + 1;
    }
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
    // (Not with tail blocks: their plan may leave a block uncoded, and the
    // reference must then hold the whole picture before the plan is made.)
    copy_in_convert = h->width % h->matrix == 0 && h->height % h->matrix == 0 && h->mapsize % 4 == 0;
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
  if (h->mapsize % 4) {
    if (!relative_same) memcpy(detected, h->time_map + TailStart(h), h->mapsize % 4);
    LeadTail(h);
    predictions = ZVQCountMarked(h->time_map, h->mapsize);
  }
  const bool absolute = h->diff_type == 0;
  const int is420 = ZVQIs420(frame_format);
  // A change of plane kind leaves the receiver's coefficients in the other
  // layout, so XOR data would apply to bytes it never had.
  const bool force_blocks = absolute || (h->last_plane_kind >= 0 && h->last_plane_kind != is420);

  const bool build_a = (flags & ZVQ_FLAG_DIFF_BLOCKS) || force_blocks;
  const bool use_xor = (flags & ZVQ_FLAG_DIFF_XOR) != 0;
  // Method B's data is written only for a candidate B that is compressed.
  bool build_b = use_xor && !force_blocks;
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
    converted = Convert(h, image, frame_format, h->time_map);
  }
  h->frame_length = (uint32_t)converted;
  const uint8_t multi_core = (flags & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
  uint8_t* coefficients = direct ? h->work[6] + L : h->work[3];
  h->trans_length = (uint32_t)Transform(h, is420, quality, multi_core,
                                        reinterpret_cast<int8_t*>(coefficients), h->time_map);

  int32_t recode_next = -1;
  if (h->mapsize % 4) {
    // The two candidates send the naming coefficient differently (as is, or
    // XORed with the receiver's copy); when they would name different tails,
    // only one of them is built.
    uint32_t first = FirstMarked(h->time_map, 0, h->mapsize);
    const ZVQTailNeeds needs = NeedsOf(h, first, detected, previous);
    if (build_a && first < TailStart(h))
      first = ChooseLead(h, first, needs, frame_format, quality, multi_core, coefficients);
    const uint32_t at = first * (uint32_t)(h->matrix * h->matrix);
    const int32_t value = (int8_t)coefficients[at];
    ZVQTailPlan plan = ZVQPlanTail(&needs, value, 0);
    if (build_b) {
      const ZVQTailPlan xored = ZVQPlanTail(&needs, value, h->work[6][L + at]);
      if (!build_a)
        plan = xored;
      else if (!SamePlan(plan, xored))
        build_b = false;
    }
    ApplyTail(h, plan, image, frame_format, quality, multi_core, coefficients, false);
    coefficients[at] = (uint8_t)plan.value;
    if (plan.value != value && !correction_only) recode_next = (int32_t)first;
    predictions = ZVQCountMarked(h->time_map, h->mapsize);
  }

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
  h->recode_block = recode_next;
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
  if (h->mapsize % 4) {
    // Block 0's first coefficient names the tail. A tail block may have been
    // left at the level of a state 2 or 3 while its state says 0, so every
    // tail block is transformed again at the state named, from the planes
    // of the last frames, which work[1] still holds.
    uint8_t* planes = h->work[6] + h->geometry.map_bytes;
    const int32_t value = (int8_t)planes[0];
    const ZVQTailNeeds needs = NeedsOf(h, 0, nullptr, nullptr);
    const ZVQTailPlan plan = ZVQPlanTail(&needs, value, 0);
    const uint8_t multi_core = (h->flags.load() & ZVQ_FLAG_MULTI_CORE) ? 1 : 0;
    ApplyTail(h, plan, nullptr, h->frame_format, h->quality, multi_core, planes, true);
    planes[0] = (uint8_t)plan.value;
    if (plan.value != value) h->recode_block = 0;
  }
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
