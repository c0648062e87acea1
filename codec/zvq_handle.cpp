// Handle life cycle, configuration, flags and setters.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "zvq.h"
#include "zvq_internal.h"
#include "zvq_log.h"
#include "zvq_worker.h"

// Rounds the frame up to whole matrix-sized blocks and derives every buffer size from that padded
// area. For matrix 16 and width 100, bx is 7, xspan 12 and pw 112. For 1920x1080 at matrix 8, the
// map is 240x135, or 32400 blocks, with no span. On bad input it returns -1 without touching g.
int ZVQComputeGeometry(int matrix, int width, int height, ZVQGeometry* g) {
  if (!g) return -1;
  if (matrix != 8 && matrix != 16 && matrix != 32) return -1;
  if (width < 0 || height < 0 || width > ZVQ_MAX_DIMENSION || height > ZVQ_MAX_DIMENSION) return -1;
  memset(g, 0, sizeof *g);
  g->matrix = matrix;
  g->width = width;
  g->height = height;
  g->bx = width / matrix + (width % matrix ? 1 : 0);
  g->by = height / matrix + (height % matrix ? 1 : 0);
  g->xspan = width % matrix ? matrix - width % matrix : 0;
  g->yspan = height % matrix ? matrix - height % matrix : 0;
  g->pw = g->bx * matrix;
  g->ph = g->by * matrix;
  g->mapsize = (uint32_t)g->bx * (uint32_t)g->by;
  g->samples = (uint32_t)g->pw * (uint32_t)g->ph;
  // The integer division drops up to three blocks when mapsize is not a multiple of 4, which is
  // the case ZVQConfig warns about.
  g->map_bytes = g->mapsize / 4;
  g->time_map_size = g->mapsize + 32;
  g->space_map_size = g->mapsize * 4 + 128;
  g->work0_size = 4 * g->samples + ZVQ_REFERENCE_SPARE;
  g->work_size = 3 * g->samples + g->map_bytes + ZVQ_WORK_SPARE;
  g->max_payload = g->map_bytes + 3 * g->samples;
  // The run-length form of a payload that the LZ form gives up on can be
  // n + n/508 + 3 bytes; the table's spare bytes do not cover that at 1080p.
  uint32_t rle_worst = g->max_payload + g->max_payload / 508 + 16;
  g->work7_size = rle_worst > g->work_size ? rle_worst : g->work_size;
  uint32_t lz_worst = g->max_payload + 12;
  uint32_t pack_worst = rle_worst > lz_worst ? rle_worst : lz_worst;
  // The frame bound is the header plus the larger of the run-length and LZ worst cases, so a
  // payload packed either way fits.
  g->max_frame = ZVQ_HEADER_SIZE + pack_worst;
  return 0;
}

// Gives the bytes of one frame's planes for a count of padded samples: three full planes, or for
// the 4:2:0 formats one full plane plus half as much again, so 2073600 samples need 3110400 bytes.
// Unknown formats give 0.
uint32_t ZVQPlaneBytes(uint32_t frame_format, uint32_t samples) {
  switch (frame_format) {
    case ZVQ_FRAME_PLANAR_BGR:
    case ZVQ_FRAME_444:
      return 3 * samples;
    case ZVQ_FRAME_420_CORNER:
    case ZVQ_FRAME_420_MEAN:
    case ZVQ_FRAME_420_DIAGONAL:
      return samples + samples / 2;
    default:
      return 0;
  }
}

// Public entry points that take a handle check it here first; a null handle is logged and reported
// as 0, and the caller then returns its own error value.
int ZVQHandleGiven(ZVQHandle h) {
  if (h) return 1;
  ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid handle", ZVQ_CODEC_NAME);
  return 0;
}

// Relies on the three 4:2:0 codes forming one contiguous range from corner to diagonal.
int ZVQIs420(uint32_t frame_format) {
  return frame_format >= ZVQ_FRAME_420_CORNER && frame_format <= ZVQ_FRAME_420_DIAGONAL;
}

// Maps an image format code to bits per pixel by range. The cast to unsigned turns negative codes
// into huge values, so they fall through to 0 like every unknown code, and ZVQConfig treats 0 as
// unrecognized.
int ZVQFormatBits(int code) {
  unsigned c = (unsigned)code;
  if (c >= 9 && c <= 32) return 16;
  if (c >= 33 && c <= 38) return 24;
  if (c >= 39 && c <= 62) return 32;
  if (c == 136) return 32;
  if (c == 140) return 24;
  if (c >= 141 && c <= 143) return 12;
  return 0;
}

namespace {

// Each pointer is nulled after freeing, so a later release or reconfiguration does not free it
// twice.
void ReleaseBuffers(ZVQHandle h) {
  ZVQFree(h->time_map);
  h->time_map = nullptr;
  ZVQFree(h->space_map);
  h->space_map = nullptr;
  for (int i = 0; i < ZVQ_WORK_BUFFERS; ++i) {
    ZVQFree(h->work[i]);
    h->work[i] = nullptr;
  }
}

// The in and out buffers are released only here and at destroy, never by a reconfiguration.
void ReleaseThreadBuffers(ZVQHandle h) {
  ZVQFree(h->in_buffer);
  h->in_buffer = nullptr;
  ZVQFree(h->out_buffer);
  h->out_buffer = nullptr;
}

// On allocation failure it returns null without filling, so callers must test the result.
uint8_t* AllocFilled(uint32_t size, int value) {
  uint8_t* p = static_cast<uint8_t*>(ZVQAlloc(size));
  if (p) memset(p, value, size);
  return p;
}

}  // namespace

ZVQHandle ZVQCreate(void) {
  ZVQLog(LOG_USER + LOG_INFO, "%s: version=%u.%u.%u.%u", ZVQ_CODEC_NAME, ZVQ_VERSION_MAJOR, ZVQ_VERSION_MINOR,
         ZVQ_VERSION_PATCH, ZVQ_VERSION_BUILD);
  // The record comes from ZVQAlloc rather than new, so it is zeroed and then constructed in place,
  // and ZVQDestroy must run the destructor by hand to match.
  void* mem = ZVQAlloc(sizeof(ZVQHandleRecord));
  if (!mem) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Memory not enough", ZVQ_CODEC_NAME);
    return nullptr;
  }
  memset(mem, 0, sizeof(ZVQHandleRecord));
  ZVQHandle h = new (mem) ZVQHandleRecord();
  // These defaults stand until ZVQConfig; no buffer exists yet and mapsize stays 0, so
  // ZVQMaxFrameSize reports 0.
  h->matrix = 8;
  h->image_format = ZVQ_IMAGE_B8G8R8A8;
  h->image_bits = 32;
  h->frame_format = ZVQ_FRAME_420_MEAN;
  h->frame_bits = 8;
  h->trans_format = 1;
  h->trans_bits = 8;
  h->quality = 2;
  h->flags.store(ZVQ_FLAGS_DEFAULT);
  h->next_quality.store(2);
  h->next_format.store(ZVQ_FRAME_420_MEAN);
  // Both start at -1, the same values ZVQConfig resets them to after allocating buffers.
  h->last_plane_kind = -1;
  h->recode_block = -1;
  // No work buffer exists yet, so all are marked dirty; ZVQConfig clears the mark once it has
  // zero-filled fresh ones.
  h->xor_dirty = ZVQ_XOR_DIRTY_ALL;
  return h;
}

int ZVQStop(ZVQHandle h) {
  if (!ZVQHandleGiven(h)) return -1;
  // Hands back the worker's own stop result unchanged.
  return ZVQWorkerStop(h);
}

void ZVQDestroy(ZVQHandle h) {
  if (!ZVQHandleGiven(h)) return;
  // A worker that ended by itself still leaves its thread, rings and buffers.
  ZVQWorkerStop(h);
  ReleaseBuffers(h);
  ReleaseThreadBuffers(h);
  // Pairs with the placement new in ZVQCreate before the memory goes back to ZVQFree.
  h->~ZVQHandleRecord();
  ZVQFree(h);
}

namespace {

// The configure failure of steps 5 to 9: geometry kept, buffers released.
int FailConfigure(ZVQHandle h, int result) {
  ReleaseBuffers(h);
  // Zero mapsize is the state ZVQMaxFrameSize reads as unconfigured; the width, height and matrix
  // that ZVQConfig already wrote stay as they are.
  h->mapsize = 0;
  memset(&h->geometry, 0, sizeof h->geometry);
  // ZVQConfig takes the lock before the first failure that reaches here, so this releases it on
  // every such path.
  h->lock.Unlock();
  return result;
}

}  // namespace

// Validates its arguments before locking, so the early returns leave the lock untouched, and a
// matrix of 0 selects 8. A width or height of 0 passes and produces mapsize 0, so even a
// successful call then leaves ZVQMaxFrameSize at 0.
int ZVQConfig(ZVQHandle h, int matrix, int width, int height, unsigned image_format) {
  if (!ZVQHandleGiven(h)) return -1;
  if (matrix != 0 && matrix != 8 && matrix != 16 && matrix != 32) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid matrix %d", ZVQ_CODEC_NAME, matrix);
    return -2;
  }
  if (width < 0 || height < 0 || width > ZVQ_MAX_DIMENSION || height > ZVQ_MAX_DIMENSION) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Invalid size", ZVQ_CODEC_NAME);
    return ZVQ_CONFIG_ERR_SIZE;
  }
  h->lock.Lock();
  if (matrix == 0) matrix = 8;
  ZVQGeometry g;
  // The result is ignored because matrix and size were checked above, so this call cannot fail.
  ZVQComputeGeometry(matrix, width, height, &g);

  h->width = width;
  h->height = height;
  h->matrix = matrix;
  h->command = 1;
  h->xspan = g.xspan;
  h->yspan = g.yspan;
  // mapsize is published only once every buffer of this geometry exists.
  h->mapsize = 0;

  // A zero image_format keeps the format already set on the handle.
  if (image_format != 0) h->image_format = image_format;
  h->image_bits = (uint32_t)ZVQFormatBits((int)h->image_format);
  if (h->image_bits == 0) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Unrecognized image format %08X", ZVQ_CODEC_NAME, h->image_format);
    return FailConfigure(h, -3);
  }
  // This is the byte size of one unpadded input image; for example, 1920x1080 at 32 bits is
  // 8294400.
  h->length = (uint32_t)((uint32_t)width * (uint32_t)height * h->image_bits) / 8u;
  h->diff_type = 0;

  // The old geometry's buffers are freed before allocating, so a failure below leaves the handle
  // with none.
  ReleaseBuffers(h);
  h->time_map = AllocFilled(g.time_map_size, ZVQ_BLOCK_LIGHT);
  if (!h->time_map) {
    ZVQLog(LOG_USER + LOG_ERROR,
           "%s: Allocate %u bytes memory for predictions in time dimensions failed, memory "
           "not enough",
           ZVQ_CODEC_NAME, g.time_map_size);
    return FailConfigure(h, -4);
  }
  h->space_map = AllocFilled(g.space_map_size, 0);
  if (!h->space_map) {
    ZVQLog(LOG_USER + LOG_ERROR,
           "%s: Allocate %u bytes memory for prediction in space dimensions failed, memory "
           "not enough",
           ZVQ_CODEC_NAME, g.space_map_size);
    return FailConfigure(h, -5);
  }
  for (int i = 0; i < ZVQ_WORK_BUFFERS; ++i) {
    // work[0] gets the reference size, work[7] the size that also holds a worst-case run-length
    // payload, and every other buffer the common work size.
    uint32_t size = i == 0 ? g.work0_size : i == 7 ? g.work7_size : g.work_size;
    h->work[i] = AllocFilled(size, 0);
    if (!h->work[i]) {
      ZVQLog(LOG_USER + LOG_ERROR, "%s: Allocate %u*%u bytes memory failed, memory not enough",
             ZVQ_CODEC_NAME, g.work0_size, 8u);
      return FailConfigure(h, -6);
    }
  }
  h->geometry = g;
  h->mapsize = g.mapsize;
  h->last_plane_kind = -1;
  h->recode_block = -1;
  h->xor_dirty = 0;  // every work buffer was just made and zeroed
  h->deblock_primed = 0;
  // A decoder configured between frames has no planes for the old stream's
  // next relative frame: it resumes with an absolute one.
  h->need_absolute = 1;
  h->lock.Unlock();

  ZVQLog(LOG_USER + LOG_INFO,
         "%s: width=%d, height=%d, xspan=%d, yspan=%d, matrix=%d, mapsize=%d, format=%#08X, "
         "length=%d",
         ZVQ_CODEC_NAME, width, height, g.xspan, g.yspan, matrix, (int)g.mapsize, h->image_format,
         (int)h->length);
  if (g.mapsize % 4 != 0)
    ZVQLog(LOG_USER + LOG_WARNING,
           "%s: mapsize=%u is not a multiple of 4, the last %u block states travel in the "
           "first byte of the difference data",
           ZVQ_CODEC_NAME, g.mapsize, g.mapsize % 4);
  return 0;
}

int ZVQConfigByLayout(ZVQHandle h, int matrix, int width, int height, int blue_shift, int channel_bits,
                      int red_shift) {
  if (!ZVQHandleGiven(h)) return -1;
  // Each row pairs a blue shift, channel width and red shift with an image format; blue 0, 8 bits
  // and red 16 selects B8G8R8A8.
  static const struct {
    int blue_shift, channel_bits, red_shift;
    unsigned format;
  } kLayouts[] = {
      {16, 8, 0, ZVQ_IMAGE_R8G8B8A8}, {0, 8, 16, ZVQ_IMAGE_B8G8R8A8}, {11, 5, 0, ZVQ_IMAGE_R5G6B5},
      {0, 5, 11, ZVQ_IMAGE_B5G6R5},   {10, 5, 0, ZVQ_IMAGE_R5G5B5X1}, {0, 5, 10, ZVQ_IMAGE_B5G5R5X1},
  };
  // With no matching row, the handle is left as it was and -1 comes back, the same value as for a
  // null handle; the core-mode line is logged either way.
  int result = -1;
  for (const auto& l : kLayouts) {
    if (l.blue_shift == blue_shift && l.channel_bits == channel_bits && l.red_shift == red_shift) {
      result = ZVQConfig(h, matrix, width, height, l.format);
      break;
    }
  }
  if (h->flags.load() & ZVQ_FLAG_MULTI_CORE)
    ZVQLog(LOG_USER + LOG_INFO, "%s: Multiple CPU core mode", ZVQ_CODEC_NAME);
  else
    ZVQLog(LOG_USER + LOG_INFO, "%s: Single CPU core mode", ZVQ_CODEC_NAME);
  return result;
}

void ZVQSetFlags(ZVQHandle h, unsigned mask) {
  if (!ZVQHandleGiven(h)) return;
  // An atomic read-modify-write, so concurrent set and clear calls from other threads cannot lose
  // each other's bits.
  h->flags.fetch_or(mask);
}

void ZVQClearFlags(ZVQHandle h, unsigned mask) {
  if (!ZVQHandleGiven(h)) return;
  // Clears exactly the bits in mask; a mask of 0 changes nothing.
  h->flags.fetch_and(~mask);
}

int ZVQResetEncoder(ZVQHandle h) {
  if (!ZVQHandleGiven(h)) return -1;
  ZVQLog(LOG_USER + LOG_DEBUG, "%s: Reset encoder...", ZVQ_CODEC_NAME);
  // Writes diff_type back to 0, the value ZVQConfig also sets, without taking the lock.
  h->diff_type = 0;
  return 0;
}

// The two encode setters serve a running encoder worker from any thread:
// they touch only the atomic pending values, never the fields that the
// worker's encode writes under the lock, and always store the new value, so
// the last call wins whatever the worker encoded before.
int ZVQSetEncodeQuality(ZVQHandle h, unsigned quality) {
  if (!ZVQHandleGiven(h)) return -1;
  ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set encode quality from %u to %u...", ZVQ_CODEC_NAME,
         h->next_quality.load(), quality);
  // The quantiser knows the levels 0 to 5 only.
  if (quality > ZVQ_MAX_QUALITY) return -2;
  h->next_quality.store(quality);
  return 0;
}

int ZVQSetEncodeFrameFormat(ZVQHandle h, unsigned frame_format) {
  if (!ZVQHandleGiven(h)) return -1;
  ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set encode frame format from %#08X to %#08X...", ZVQ_CODEC_NAME,
         h->next_format.load(), frame_format);
  // Only zero is rejected; any other code is stored without being tested against the known frame
  // formats.
  if (frame_format == 0) {
    ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set encode frame format failed, invalid format %#08X", ZVQ_CODEC_NAME,
           frame_format);
    return -2;
  }
  h->next_format.store(frame_format);
  return 0;
}

int ZVQSetDecodeImageFormat(ZVQHandle h, unsigned image_format) {
  if (!ZVQHandleGiven(h)) return -1;
  ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set decode image format from %#08X to %#08X...", ZVQ_CODEC_NAME,
         h->image_format, image_format);
  // An unchanged format returns success before the zero check. Unlike ZVQConfig, this setter
  // recomputes neither image_bits nor length.
  if (image_format == h->image_format) return 0;
  if (image_format == 0) {
    ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set decode image format failed, invalid format %#08X", ZVQ_CODEC_NAME,
           image_format);
    return -2;
  }
  h->image_format = image_format;
  return 0;
}

int ZVQSetDecodeImageBits(ZVQHandle h, unsigned bits) {
  if (!ZVQHandleGiven(h)) return -1;
  ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set decode image bits from %u to %u...", ZVQ_CODEC_NAME, h->image_bits,
         bits);
  // Only image_bits changes; the format and length stay as they are, and an unchanged value
  // returns early.
  if (bits == h->image_bits) return 0;
  if (bits == 0) {
    ZVQLog(LOG_USER + LOG_DEBUG, "%s: Set decode image bits failed, invalid bits %u", ZVQ_CODEC_NAME, bits);
    return -2;
  }
  h->image_bits = bits;
  return 0;
}

uint32_t ZVQMaxFrameSize(ZVQHandle h) {
  if (!ZVQHandleGiven(h)) return 0;
  // Stays 0 until a ZVQConfig has allocated every buffer and published mapsize, so output can be
  // sized only after configuring.
  return h->mapsize ? h->geometry.max_frame : 0;
}
