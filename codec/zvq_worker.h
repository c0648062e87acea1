/*
 * The codec's worker-thread mode: one thread per handle that encodes or
 * decodes without pause between callbacks or byte rings. The public entry
 * points (ZVQStartEncoder, ZVQStartDecoder, ZVQPut*, ZVQGet*) are declared in
 * zvq.h; ZVQStop and ZVQDestroy reach the worker through ZVQWorkerStop.
 *
 * Life cycle: a start allocates the worker's buffers and rings and starts the
 * thread; the thread runs until it fails, finds a closed ring or sees the
 * stop request; ZVQWorkerStop asks it to end, wakes the rings so that a
 * waiting worker ends at once, joins it and releases everything. A worker is
 * ended by force only on Windows, only after a second, and only while it is
 * inside one of the caller's callbacks: never inside the codec, where it
 * could leave the handle's lock or a ring's lock held.
 */
#ifndef ORV_CODEC_ZVQ_WORKER_H
#define ORV_CODEC_ZVQ_WORKER_H

#include <stdint.h>

#include "zvq.h"

/* Where the worker stands (ZVQHandleRecord::worker_zone). */
#define ZVQ_ZONE_CALLBACK 0 /* inside a read or write callback: may be ended by force */
#define ZVQ_ZONE_CODEC 1    /* inside the codec: drivers, rings, its own loop */
#define ZVQ_ZONE_ENDING 2   /* claimed by stop, which is about to end it */

/* Worker exit codes (ZVQHandleRecord::worker_result). */
#define ZVQ_WORKER_STOPPED 0
#define ZVQ_ENCODER_ERR_INPUT (-2)
#define ZVQ_ENCODER_ERR_ENCODE (-3)
#define ZVQ_ENCODER_ERR_OUTPUT (-4)
#define ZVQ_DECODER_ERR_HEADER_CALLBACK (-2)
#define ZVQ_DECODER_ERR_PAYLOAD_CALLBACK (-3)
#define ZVQ_DECODER_ERR_HEADER_RING (-4)
#define ZVQ_DECODER_ERR_PAYLOAD_RING (-5)
#define ZVQ_DECODER_ERR_DECODE (-6)
#define ZVQ_DECODER_ERR_OUTPUT_CALLBACK (-7)
#define ZVQ_DECODER_ERR_OUTPUT_RING (-8)
#define ZVQ_DECODER_ERR_HEADER (-9) /* header check failed, or the frame does not fit */

/* Start results besides 0 and -1. */
#define ZVQ_START_ERR_STATE (-2) /* encoder: not configured; decoder: a worker runs */
#define ZVQ_START_ERR_IN_BUFFER (-3)
#define ZVQ_START_ERR_OUT_BUFFER (-4)
#define ZVQ_START_ERR_IN_RING (-5)
#define ZVQ_START_ERR_OUT_RING (-6)
#define ZVQ_START_ERR_THREAD (-7)

#define ZVQ_WORKER_STACK 0x100000u
/* Spare bytes of each worker buffer beyond one image. */
#define ZVQ_WORKER_SPARE 4096u

/* The worker part of ZVQStop, for a non-null handle: returns 0. */
int ZVQWorkerStop(ZVQHandle handle);

/* A worker's callback may call back into the codec, whose log takes a
 * process-wide lock: there the worker must not be ended by force. Called by
 * the codec where it takes such a lock: returns 1 when the calling thread is
 * a worker inside its callback, which then counts as inside the codec until
 * ZVQWorkerBackToCallback (waiting while stop is ending it); else 0. */
int ZVQWorkerIntoCodec(void);
void ZVQWorkerBackToCallback(void);

#endif
