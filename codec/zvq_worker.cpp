// Worker-thread mode: starts, the two workers, put and get calls, stop.
#include "zvq_worker.h"

#include <string.h>

#include "zvq_internal.h"
#include "zvq_log.h"
#include "zvq_ring.h"
#include "zvq_thread.h"

namespace {

const uint32_t kStopWaitMs = 1000;
const uint64_t kMaxUnit = 0x7FFFFFFFu;

struct WorkerPlan {
  uint64_t in_buffer;
  uint64_t out_buffer;
  uint64_t in_ring;
  uint64_t out_ring;
  uint64_t out_unit;
};

uint64_t Max(uint64_t a, uint64_t b) {
  return a > b ? a : b;
}

// Every buffer holds the worst case of the geometry configured now, so no
// unit that the drivers can produce for it is ever cut or overrun.
WorkerPlan PlanEncoder(ZVQHandle h, int in_ring_size, int out_ring_size) {
  const uint64_t b = (uint64_t)h->length + ZVQ_WORKER_SPARE;
  const uint64_t frame = h->geometry.max_frame;
  WorkerPlan p;
  p.in_buffer = b;
  p.out_buffer = Max(b, frame);
  p.out_unit = frame;
  p.in_ring = in_ring_size ? (uint64_t)(int64_t)in_ring_size : 2 * b;
  // One worst-case frame at least: a smaller ring would end the worker at
  // its first large frame.
  p.out_ring = out_ring_size ? (uint64_t)(int64_t)out_ring_size : Max(b / 16 * 2, frame);
  return p;
}

// One decoded image of the handle's picture: its pixels, or, when the image
// format is a frame format, that format's sample planes of the padded picture.
uint32_t ImageBytes(ZVQHandle h) {
  if (h->mapsize == 0) return 0;
  const uint32_t planes = ZVQPlaneBytes(h->image_format, h->geometry.samples);
  return planes ? planes : h->length;
}

WorkerPlan PlanDecoder(ZVQHandle h, int in_ring_size, int out_ring_size) {
  const uint64_t b = (uint64_t)h->length + ZVQ_WORKER_SPARE;
  uint64_t frame = 0, image = 0;
  if (h->mapsize != 0) {
    frame = h->geometry.max_frame;
    // An image format equal to the frame format yields the planes themselves.
    image = ZVQ_HEADER_SIZE + Max(h->length, 3 * (uint64_t)h->geometry.samples);
  }
  WorkerPlan p;
  p.in_buffer = Max(b, frame);
  p.out_buffer = Max(b, image);
  p.out_unit = p.out_buffer;
  p.in_ring = in_ring_size ? (uint64_t)(int64_t)in_ring_size : Max(2 * b, p.in_buffer);
  p.out_ring = out_ring_size ? (uint64_t)(int64_t)out_ring_size : Max(2 * b, p.out_buffer);
  return p;
}

uint8_t* AllocZeroed(uint64_t size) {
  if (size == 0 || size > kMaxUnit) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(ZVQAlloc((size_t)size));
  if (p) memset(p, 0, (size_t)size);
  return p;
}

ZVQRing* MakeRing(uint64_t size) {
  if (size > kMaxUnit) return nullptr;
  return ZVQRingCreate((int32_t)size);
}

bool StopRequested(ZVQHandle h) {
  return h->stop.load() != 0;
}

// The worker leaves the codec only for the caller's callbacks. Coming back it
// claims the codec zone; when stop has claimed the worker first, it waits
// here, holding nothing, to be ended (or released if ending failed).
void EnterCodec(ZVQHandle h) {
  int32_t expected = ZVQ_ZONE_CALLBACK;
  while (!h->worker_zone.compare_exchange_strong(expected, ZVQ_ZONE_CODEC)) {
    expected = ZVQ_ZONE_CALLBACK;
    ZVQThreadSleep(1);
  }
}

// The handle of the worker running on this thread, for calls back into the
// codec from its callbacks.
thread_local ZVQHandle t_worker = nullptr;

int CallBack(ZVQHandle h, ZVQIoFn fn, void* ctx, uint8_t* buffer, int32_t n) {
  h->worker_zone.store(ZVQ_ZONE_CALLBACK);
  int r = fn(ctx, buffer, n);
  EnterCodec(h);
  return r;
}

int ReadInput(ZVQHandle h, uint8_t* buffer, int32_t n) {
  if (h->read_fn) return CallBack(h, h->read_fn, h->read_ctx, buffer, n);
  return ZVQRingRead(h->in_ring, n, buffer);
}

int EncoderLoop(ZVQHandle h) {
  const uint64_t n = (uint64_t)h->image_bits * (uint32_t)h->height * (uint32_t)h->width / 8;
  h->running.store(255);
  if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
  // The image bits may have been changed after configure; an image that
  // does not fit the input buffer is refused rather than overrun it.
  if (n == 0 || n > h->in_buffer_size) return ZVQ_ENCODER_ERR_INPUT;
  do {
    if (ReadInput(h, h->in_buffer, (int32_t)n) != (int32_t)n) return ZVQ_ENCODER_ERR_INPUT;
    if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
    int r = ZVQEncodeFrameEx(h, h->in_buffer, h->out_buffer, h->out_buffer_size, (int)h->next_quality.load(),
                             h->next_format.load());
    if (r < 0) return ZVQ_ENCODER_ERR_ENCODE;
    if (r == 0) {
      ZVQSleep(30);
      continue;
    }
    if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
    int w = h->write_fn ? CallBack(h, h->write_fn, h->write_ctx, h->out_buffer, r)
                        : ZVQRingWrite(h->out_ring, r, h->out_buffer);
    if (w != r) return ZVQ_ENCODER_ERR_OUTPUT;
  } while (!StopRequested(h));
  return ZVQ_WORKER_STOPPED;
}

void StoreWords(uint8_t* out, const uint32_t* words) {
  for (int i = 0; i < ZVQ_HEADER_WORDS; ++i) {
    out[4 * i] = (uint8_t)words[i];
    out[4 * i + 1] = (uint8_t)(words[i] >> 8);
    out[4 * i + 2] = (uint8_t)(words[i] >> 16);
    out[4 * i + 3] = (uint8_t)(words[i] >> 24);
  }
}

uint32_t LoadWord(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Word 2 of the plain header that precedes each image in out_ring carries the
// image's length, so a reader never has to guess where the next unit starts.
const int kImageLengthWord = 2;
const int kPackLengthWord = 19;

int DecoderLoop(ZVQHandle h) {
  h->running.store(255);
  if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
  uint8_t* in = h->in_buffer;
  uint8_t* out = h->out_buffer;
  const bool by_callback = h->read_fn != nullptr;
  do {
    if (ReadInput(h, in, ZVQ_HEADER_SIZE) != ZVQ_HEADER_SIZE)
      return by_callback ? ZVQ_DECODER_ERR_HEADER_CALLBACK : ZVQ_DECODER_ERR_HEADER_RING;
    if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
    uint32_t words[ZVQ_HEADER_WORDS];
    ZVQHeaderUnchain(in, words, ZVQ_HEADER_SIZE);
    ZVQFrameHeader plain;
    memcpy(&plain, words, sizeof plain);
    if (ZVQCheckFrameHeader(&plain) != 0) return ZVQ_DECODER_ERR_HEADER;
    // The stream names its own length; it must fit before a byte is read.
    if (plain.pack_length > h->in_buffer_size - ZVQ_HEADER_SIZE) return ZVQ_DECODER_ERR_HEADER;
    const int32_t pack_length = (int32_t)plain.pack_length;
    if (ReadInput(h, in + ZVQ_HEADER_SIZE, pack_length) != pack_length)
      return by_callback ? ZVQ_DECODER_ERR_PAYLOAD_CALLBACK : ZVQ_DECODER_ERR_PAYLOAD_RING;
    if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
    int quality = (int)h->next_quality.load();
    int r = ZVQDecodeFrameEx(h, in, ZVQ_HEADER_SIZE + plain.pack_length, out + ZVQ_HEADER_SIZE,
                             h->out_buffer_size - ZVQ_HEADER_SIZE, &quality);
    h->next_quality.store((uint32_t)quality);
    if (r < 0) return ZVQ_DECODER_ERR_DECODE;
    if (StopRequested(h)) return ZVQ_WORKER_STOPPED;
    if (h->write_fn) {
      if (CallBack(h, h->write_fn, h->write_ctx, out + ZVQ_HEADER_SIZE, r) != r)
        return ZVQ_DECODER_ERR_OUTPUT_CALLBACK;
    } else if (r > 0) {
      words[kImageLengthWord] = (uint32_t)r;
      StoreWords(out, words);
      if (ZVQRingWrite(h->out_ring, ZVQ_HEADER_SIZE + r, out) != ZVQ_HEADER_SIZE + r)
        return ZVQ_DECODER_ERR_OUTPUT_RING;
    }
  } while (!StopRequested(h));
  return ZVQ_WORKER_STOPPED;
}

// Every way out: a caller waiting to put finds no reader any more and gets 0;
// a caller waiting to get takes what is left and then gets 0. The rings
// themselves stay until stop.
unsigned long Finish(ZVQHandle h, int result) {
  h->worker_result.store(result);
  ZVQRingWake(h->in_ring);
  ZVQRingEndWrites(h->out_ring);
  h->running.store(0);
  return (unsigned long)(uint32_t)result;
}

unsigned long ZVQ_THREAD_CALL ZVQEncoderThread(void* param) {
  ZVQHandle h = static_cast<ZVQHandle>(param);
  t_worker = h;
  return Finish(h, EncoderLoop(h));
}

unsigned long ZVQ_THREAD_CALL ZVQDecoderThread(void* param) {
  ZVQHandle h = static_cast<ZVQHandle>(param);
  t_worker = h;
  return Finish(h, DecoderLoop(h));
}

void ReleaseWorkerMemory(ZVQHandle h) {
  h->ring_gate.Lock();
  ZVQRing* in = h->in_ring;
  ZVQRing* out = h->out_ring;
  h->in_ring = nullptr;
  h->out_ring = nullptr;
  h->ring_gate.Unlock();
  ZVQRingClose(in);
  ZVQRingClose(out);
  ZVQFree(h->in_buffer);
  h->in_buffer = nullptr;
  ZVQFree(h->out_buffer);
  h->out_buffer = nullptr;
  h->in_buffer_size = 0;
  h->out_buffer_size = 0;
  h->out_unit_limit = 0;
  h->image_limit = 0;
}

int StartWorker(ZVQHandle h, bool encoder, ZVQIoFn read_fn, void* read_ctx, ZVQIoFn write_fn, void* write_ctx,
                int in_ring_size, int out_ring_size) {
  if (!h) return -1;
  if (encoder) {
    if (h->mapsize == 0) return ZVQ_START_ERR_STATE;
  } else if (h->running.load()) {
    ZVQLog(LOG_USER + LOG_ERROR, "%s: Decoder is already in running", ZVQ_CODEC_NAME);
    return ZVQ_START_ERR_STATE;
  }
  if (h->running.load() || h->thread || h->read_ctx || h->write_ctx || h->in_buffer || h->out_buffer ||
      h->in_ring || h->out_ring)
    ZVQStop(h);

  h->lock.Lock();
  h->stop.store(0);
  h->next_quality.store(2);
  h->read_fn = read_fn;
  h->read_ctx = read_ctx;
  h->write_fn = write_fn;
  h->write_ctx = write_ctx;
  const WorkerPlan plan =
      encoder ? PlanEncoder(h, in_ring_size, out_ring_size) : PlanDecoder(h, in_ring_size, out_ring_size);
  int result = 0;
  ZVQRing* in_ring = nullptr;
  ZVQRing* out_ring = nullptr;
  h->in_buffer = AllocZeroed(plan.in_buffer);
  h->out_buffer = h->in_buffer ? AllocZeroed(plan.out_buffer) : nullptr;
  if (!h->in_buffer) {
    result = ZVQ_START_ERR_IN_BUFFER;
  } else if (!h->out_buffer) {
    result = ZVQ_START_ERR_OUT_BUFFER;
  } else if (!read_fn && !(in_ring = MakeRing(plan.in_ring))) {
    result = ZVQ_START_ERR_IN_RING;
  } else if (!write_fn && !(out_ring = MakeRing(plan.out_ring))) {
    result = ZVQ_START_ERR_OUT_RING;
  }
  if (result == 0) {
    h->in_buffer_size = (uint32_t)plan.in_buffer;
    h->out_buffer_size = (uint32_t)plan.out_buffer;
    h->out_unit_limit = (uint32_t)(plan.out_unit > kMaxUnit ? kMaxUnit : plan.out_unit);
    h->image_limit = encoder ? 0 : ImageBytes(h);
    h->ring_gate.Lock();
    h->in_ring = in_ring;
    h->out_ring = out_ring;
    h->ring_gate.Unlock();
    h->worker_zone.store(ZVQ_ZONE_CODEC);
    h->worker_result.store(0);
    // Set here as well as by the worker, so that a start or stop right
    // after this one sees the worker as running.
    h->running.store(255);
    h->thread = ZVQThreadCreate(encoder ? ZVQEncoderThread : ZVQDecoderThread, 0, h, ZVQ_WORKER_STACK);
    if (!h->thread) {
      h->running.store(0);
      result = ZVQ_START_ERR_THREAD;
    }
  }
  if (result != 0) {
    // Nothing runs; rings not yet published were never handed to a caller.
    if (result != ZVQ_START_ERR_THREAD) {
      ZVQRingClose(in_ring);
      ZVQRingClose(out_ring);
    }
    ReleaseWorkerMemory(h);
  }
  h->lock.Unlock();
  return result;
}

ZVQRing* HoldRing(ZVQHandle h, bool input, uint32_t* unit_limit) {
  h->ring_gate.Lock();
  ZVQRing* r = input ? h->in_ring : h->out_ring;
  ZVQRingRetain(r);
  if (unit_limit) *unit_limit = h->out_unit_limit;
  h->ring_gate.Unlock();
  return r;
}

// Skips a unit that does not fit the caller's buffer, so the next get finds
// the next unit; only bytes already in the ring are taken, so it never waits.
void SkipUnit(ZVQRing* r, uint32_t n) {
  if (n > (uint32_t)r->used.load()) return;
  uint8_t scratch[4096];
  while (n > 0) {
    int32_t step = n < sizeof scratch ? (int32_t)n : (int32_t)sizeof scratch;
    if (ZVQRingRead(r, step, scratch) != step) return;
    n -= (uint32_t)step;
  }
}

int Put(ZVQHandle h, const void* buffer, int n) {
  if (!h) return -1;
  ZVQRing* r = HoldRing(h, true, nullptr);
  if (!r) return -1;
  int result = ZVQRingWrite(r, n, buffer);
  ZVQRingRelease(r);
  return result;
}

}  // namespace

int ZVQStartEncoder(ZVQHandle h, ZVQIoFn read_fn, void* read_ctx, ZVQIoFn write_fn, void* write_ctx,
                    int in_ring_size, int out_ring_size) {
  return StartWorker(h, true, read_fn, read_ctx, write_fn, write_ctx, in_ring_size, out_ring_size);
}

int ZVQStartDecoder(ZVQHandle h, ZVQIoFn read_fn, void* read_ctx, ZVQIoFn write_fn, void* write_ctx,
                    int in_ring_size, int out_ring_size) {
  return StartWorker(h, false, read_fn, read_ctx, write_fn, write_ctx, in_ring_size, out_ring_size);
}

int ZVQPutImage(ZVQHandle h, const void* buffer, int n) {
  return Put(h, buffer, n);
}

int ZVQPutFrame(ZVQHandle h, const void* buffer, int n) {
  return Put(h, buffer, n);
}

int ZVQGetFrame(ZVQHandle h, void* buffer) {
  if (!h) return -1;
  uint32_t limit = 0;
  ZVQRing* r = HoldRing(h, false, &limit);
  if (!r) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int result;
  if (ZVQRingRead(r, ZVQ_HEADER_SIZE, out) != ZVQ_HEADER_SIZE) {
    result = -2;
  } else {
    uint32_t words[ZVQ_HEADER_WORDS];
    ZVQHeaderUnchain(out, words, ZVQ_HEADER_SIZE);
    const uint32_t pack_length = words[kPackLengthWord];
    if (pack_length > limit - ZVQ_HEADER_SIZE) {
      SkipUnit(r, pack_length);
      result = -3;
    } else if (ZVQRingRead(r, (int32_t)pack_length, out + ZVQ_HEADER_SIZE) != (int32_t)pack_length) {
      result = -3;
    } else {
      result = ZVQ_HEADER_SIZE + (int)pack_length;
    }
  }
  ZVQRingRelease(r);
  return result;
}

int ZVQGetImage(ZVQHandle h, void* buffer) {
  if (!h) return -1;
  uint32_t limit = 0;
  ZVQRing* r = HoldRing(h, false, &limit);
  if (!r) return -1;
  int result;
  uint8_t header[ZVQ_HEADER_SIZE];
  if (ZVQRingRead(r, ZVQ_HEADER_SIZE, header) != ZVQ_HEADER_SIZE) {
    result = -2;
  } else {
    const uint32_t length = LoadWord(header + 4 * kImageLengthWord);
    // The stream may change the picture size; the caller's buffer stays
    // what it was told at start. A handle started unconfigured takes the
    // first image's size, read under the lock the decoder holds while it
    // re-configures.
    h->lock.Lock();
    if (h->image_limit == 0) h->image_limit = ImageBytes(h);
    const uint32_t n = h->image_limit;
    h->lock.Unlock();
    if (length > n || length > limit - ZVQ_HEADER_SIZE) {
      SkipUnit(r, length);
      result = -3;
    } else if (ZVQRingRead(r, (int32_t)length, buffer) != (int32_t)length) {
      result = -3;
    } else {
      result = (int)length;
    }
  }
  ZVQRingRelease(r);
  return result;
}

int ZVQWorkerIntoCodec(void) {
  ZVQHandle h = t_worker;
  // Only this thread moves its zone away from the codec, so a worker that is
  // in the codec stays there while it looks.
  if (!h || h->worker_zone.load() == ZVQ_ZONE_CODEC) return 0;
  EnterCodec(h);
  return 1;
}

void ZVQWorkerBackToCallback(void) {
  if (t_worker) t_worker->worker_zone.store(ZVQ_ZONE_CALLBACK);
}

int ZVQWorkerStop(ZVQHandle h) {
  h->stop.store(255);
  // Nothing was started: no thread to wait for and nothing to free, so the
  // handle's lock is not needed (the engine calls this on every close).
  if (!h->thread && !h->in_ring && !h->out_ring && !h->in_buffer && !h->out_buffer) return 0;

  // Wake a worker that waits in a ring, so it sees the request at once.
  h->ring_gate.Lock();
  ZVQRingWake(h->in_ring);
  ZVQRingWake(h->out_ring);
  h->ring_gate.Unlock();

  if (h->thread) {
    int w = ZVQThreadWait(h->thread, nullptr, kStopWaitMs);
    while (w == ZVQ_WAIT_TIMEOUT) {
      if (!ZVQThreadCanTerminate()) {
        // Without a forced end the worker is waited for: it is inside
        // the codec (which always returns) or in a callback.
        w = ZVQThreadWait(h->thread, nullptr, ZVQ_WAIT_INFINITE);
        break;
      }
      // Only a worker inside a callback holds none of the codec's locks.
      int32_t zone = ZVQ_ZONE_CALLBACK;
      if (h->worker_zone.compare_exchange_strong(zone, ZVQ_ZONE_ENDING)) {
        if (ZVQThreadTerminate(h->thread) == 0) {
          ZVQThreadWait(h->thread, nullptr, ZVQ_WAIT_INFINITE);
          h->running.store(0);
          h->worker_result.store(ZVQ_WORKER_STOPPED);
          break;
        }
        h->worker_zone.store(ZVQ_ZONE_CALLBACK);
      }
      w = ZVQThreadWait(h->thread, nullptr, 10);
    }
    ZVQThreadClose(h->thread);
    h->thread = nullptr;
  }

  h->lock.Lock();
  ReleaseWorkerMemory(h);
  h->lock.Unlock();
  return 0;
}
