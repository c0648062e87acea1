/*
 * ZVQRing: a blocking byte ring between one writer thread and one reader
 * thread. A read or write moves all n bytes or none: it waits until they (or
 * their room) are there, and a unit larger than the ring never passes.
 *
 * Life time: the ring counts who holds it (its creator plus every thread
 * that retained it to call in); ZVQRingClose marks it closing, wakes both
 * sides and drops the creator's hold, and the last one to let go frees it.
 * So a put or get call still blocked inside when the ring is closed wakes,
 * returns 0 and never touches freed memory.
 */
#ifndef ORV_CODEC_ZVQ_RING_H
#define ORV_CODEC_ZVQ_RING_H

#include <stdint.h>

#include <atomic>

#include "zvq_platform.h"
#include "zvq_thread.h"

struct ZVQRing {
  int32_t size;              /* bytes of storage */
  std::atomic<int32_t> used; /* written and not yet read; only the writer raises it */
  int32_t read_offset;
  int32_t write_offset;
  uint8_t* data;
  std::atomic<uint8_t> closing; /* 255 once the ring is being closed */
  ZVQLock lock;                 /* the copies and the updates of used and the offsets */
  ZVQEvent* data_event;         /* set after every write */
  ZVQEvent* space_event;        /* set after every read */
  /* 255 once the writer will write no more: a reader still takes what is
   * there, and a read that would have to wait returns 0 instead. */
  std::atomic<uint8_t> writer_gone;
  std::atomic<int32_t> holders;
};

/* Null when size < 1 or memory or an event cannot be had. */
ZVQRing* ZVQRingCreate(int32_t size);
/* n when n bytes were read (0 moves nothing); 0 when the ring is closing, or
 * when its writer is gone and fewer than n bytes are left; -1 for a null ring,
 * n < 0 or n > size, or a failed wait. */
int32_t ZVQRingRead(ZVQRing* ring, int32_t n, void* destination);
/* n when n bytes were written; 0 when the ring is closing; -1 for a null
 * ring, n < 0 or n > size; -2 for a failed wait. */
int32_t ZVQRingWrite(ZVQRing* ring, int32_t n, const void* source);
/* Marks the ring closing and wakes both sides; the ring stays allocated. */
void ZVQRingWake(ZVQRing* ring);
/* Tells the reader that no more bytes will come. */
void ZVQRingEndWrites(ZVQRing* ring);
/* Wakes both sides and drops the creator's hold; null is ignored. */
void ZVQRingClose(ZVQRing* ring);
/* A thread that may still be inside the ring after a close holds it. */
void ZVQRingRetain(ZVQRing* ring);
void ZVQRingRelease(ZVQRing* ring);

#endif
