/*
 * The handle record, its block geometry and the work buffer sizes. Shared by
 * the codec's own stages; applications see only the opaque ZVQHandle.
 */
#ifndef ORV_CODEC_ZVQ_INTERNAL_H
#define ORV_CODEC_ZVQ_INTERNAL_H

#include <stdint.h>

#include <atomic>

#include "zvq.h"
#include "zvq_platform.h"

#define ZVQ_CODEC_NAME "ZVQ"
#define ZVQ_WORK_BUFFERS 8
/* Spare bytes behind 3 x S + L in work[1..7]: room for every stage's worst case. */
#define ZVQ_WORK_SPARE 4184u
#define ZVQ_REFERENCE_SPARE 4096u

/*
 * The first check of every entry point: nonzero for a handle, 0 (after the
 * codec's log line) for a null one.
 */
int ZVQHandleGiven(ZVQHandle h);

/*
 * Block geometry of a picture: M = matrix, PW x PH the padded picture,
 * S = PW x PH samples a full plane, BX x BY blocks, L packed map bytes.
 */
typedef struct ZVQGeometry {
  int32_t matrix;
  int32_t width;
  int32_t height;
  int32_t xspan;
  int32_t yspan;
  int32_t pw;
  int32_t ph;
  int32_t bx;
  int32_t by;
  uint32_t mapsize;
  uint32_t samples;        /* S */
  uint32_t map_bytes;      /* L = floor(mapsize / 4) */
  uint32_t time_map_size;  /* mapsize + 32 */
  uint32_t space_map_size; /* mapsize x 4 + 128 */
  uint32_t work0_size;     /* 4 x S + 4096 */
  uint32_t work_size;      /* 3 x S + L + 4184: work[1] to work[6] */
  uint32_t work7_size;     /* room for the run-length worst case of the largest payload */
  uint32_t max_payload;    /* L + 3 x S */
  uint32_t max_frame;      /* 88 + the largest compressed payload */
} ZVQGeometry;

/* Fills g for matrix 8, 16 or 32 and a size of 0 to ZVQ_MAX_DIMENSION;
 * returns 0, or -1 when the arguments are outside that range. */
int ZVQComputeGeometry(int matrix, int width, int height, ZVQGeometry* g);

/* Sizes of the planes of a frame format: 3 x S (132, 140), S + S/2 (141-143), else 0. */
uint32_t ZVQPlaneBytes(uint32_t frame_format, uint32_t samples);
/* 1 for the 4:2:0 frame formats 141 to 143. */
int ZVQIs420(uint32_t frame_format);

#define ZVQ_XOR_DIRTY_ALL 0xFFFFFFFFu

struct ZVQRing;
typedef int (*ZVQIoFn)(void* ctx, void* buffer, int count);

/* Field order follows the handle table; frame_format..diff_length mirror header words 9..17. */
struct ZVQHandleRecord {
  uint32_t id;
  uint32_t command;
  int32_t width;
  int32_t height;
  int32_t matrix;
  uint32_t mapsize;
  int32_t xspan;
  int32_t yspan;
  uint32_t image_format;
  uint32_t image_bits;
  uint32_t length;
  uint32_t frame_format;
  uint32_t frame_bits;
  uint32_t frame_length;
  uint32_t trans_format;
  uint32_t trans_bits;
  uint32_t trans_length;
  uint32_t quality;
  uint32_t diff_type;
  uint32_t diff_length;
  uint32_t start_tick;
  uint32_t timestamp;
  uint32_t frames;
  uint32_t frames_absolute;
  uint32_t frames_changed;
  uint32_t frames_xor;
  uint8_t* time_map;
  uint8_t* space_map;
  uint8_t* work[ZVQ_WORK_BUFFERS];
  ZVQRing* in_ring;
  ZVQRing* out_ring;
  ZVQIoFn read_fn;
  ZVQIoFn write_fn;
  void* read_ctx;
  void* write_ctx;
  uint8_t* in_buffer;
  uint8_t* out_buffer;
  void* thread;
  ZVQLock lock;
  /* Written without the lock by the flag calls and setters, read by the drivers. */
  std::atomic<uint32_t> flags;
  std::atomic<uint32_t> next_quality;
  std::atomic<uint32_t> next_format;
  std::atomic<uint8_t> running;
  std::atomic<uint8_t> stop;

  /* Geometry of the configured picture (valid while mapsize > 0). */
  ZVQGeometry geometry;
  /* Encoder: the plane kind (1 = 4:2:0) of the last coded frame, -1 before any. */
  int32_t last_plane_kind;
  /* Encoder: a block whose first coefficient was moved to name the tail
   * blocks' states, coded again by the next frame; -1 for none. */
  int32_t recode_block;
  /* Encoder: how many bytes from the start of the XOR reference's planes
   * (work[6] behind the packed map) may not be zero; ZVQ_XOR_DIRTY_ALL when
   * unknown. An absolute frame zeroes only that far. */
  uint32_t xor_dirty;
  /* Decoder: 1 while the filter planes hold a complete picture. */
  int32_t deblock_primed;
  /* Decoder: 1 after a failure past the sequence check, until an absolute frame. */
  int32_t need_absolute;

  /* Worker-thread mode (zvq_worker.cpp). */
  uint32_t in_buffer_size;
  uint32_t out_buffer_size;
  /* Largest unit the worker puts into out_ring; get calls refuse longer ones. */
  uint32_t out_unit_limit;
  /* Decoder worker: the image that ZVQGetImage's caller provides room for,
   * fixed by the picture configured at start (0: the first image's). */
  uint32_t image_limit;
  /* Hands the ring pointers to put and get calls, so stop cannot free a
   * ring between a caller's load of the pointer and its hold on the ring. */
  ZVQLock ring_gate;
  /* ZVQ_ZONE_*: whether the worker may be ended by force right now. */
  std::atomic<int32_t> worker_zone;
  /* The worker's exit code once it has ended (also its thread's). */
  std::atomic<int32_t> worker_result;
};

#endif
