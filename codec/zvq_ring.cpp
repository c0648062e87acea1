#include "zvq_ring.h"

#include <string.h>

#include <new>

namespace {

void Destroy(ZVQRing* r) {
  ZVQEventClose(r->data_event);
  ZVQEventClose(r->space_event);
  ZVQFree(r->data);
  r->~ZVQRing();
  ZVQFree(r);
}

// At most two block copies: up to the end of the storage, then from its start.
void CopyOut(const ZVQRing* r, int32_t offset, int32_t n, uint8_t* dst) {
  int32_t first = r->size - offset < n ? r->size - offset : n;
  memcpy(dst, r->data + offset, (size_t)first);
  if (n > first) memcpy(dst + first, r->data, (size_t)(n - first));
}

void CopyIn(ZVQRing* r, int32_t offset, int32_t n, const uint8_t* src) {
  int32_t first = r->size - offset < n ? r->size - offset : n;
  memcpy(r->data + offset, src, (size_t)first);
  if (n > first) memcpy(r->data, src + first, (size_t)(n - first));
}

int32_t Advance(const ZVQRing* r, int32_t offset, int32_t n) {
  offset += n;
  return offset >= r->size ? offset - r->size : offset;
}

// A closing ring passes its wake-up on, so that a second waiter on the same
// event (a caller that broke the one-reader rule) is not left asleep.
int32_t Closing(ZVQEvent* e) {
  ZVQEventSet(e);
  return 0;
}

}  // namespace

ZVQRing* ZVQRingCreate(int32_t size) {
  if (size < 1) return nullptr;
  void* mem = ZVQAlloc(sizeof(ZVQRing));
  if (!mem) return nullptr;
  ZVQRing* r = new (mem) ZVQRing();
  r->size = size;
  r->used.store(0);
  r->read_offset = 0;
  r->write_offset = 0;
  r->closing.store(0);
  r->writer_gone.store(0);
  r->holders.store(1);
  r->data = static_cast<uint8_t*>(ZVQAlloc((size_t)size));
  r->data_event = r->data ? ZVQEventCreate(0) : nullptr;
  r->space_event = r->data_event ? ZVQEventCreate(1) : nullptr;
  if (!r->space_event) {
    Destroy(r);
    return nullptr;
  }
  return r;
}

int32_t ZVQRingRead(ZVQRing* r, int32_t n, void* destination) {
  if (!r || n < 0 || n > r->size) return -1;
  if (r->closing.load()) return Closing(r->data_event);
  if (n == 0) return 0;
  // Only the writer raises used, so a value seen here stays reachable.
  while (r->used.load() < n) {
    // The writer's last bytes land before it says it is gone.
    if (r->writer_gone.load()) {
      if (r->used.load() >= n) break;
      return Closing(r->data_event);
    }
    if (ZVQEventWait(r->data_event) != ZVQ_WAIT_OK) return -1;
    if (r->closing.load()) return Closing(r->data_event);
  }
  r->lock.Lock();
  CopyOut(r, r->read_offset, n, static_cast<uint8_t*>(destination));
  r->read_offset = Advance(r, r->read_offset, n);
  r->used.fetch_sub(n);
  r->lock.Unlock();
  ZVQEventSet(r->space_event);
  return n;
}

int32_t ZVQRingWrite(ZVQRing* r, int32_t n, const void* source) {
  if (!r || n < 0 || n > r->size) return -1;
  if (r->closing.load()) return Closing(r->space_event);
  if (n == 0) return 0;
  while (r->used.load() + n > r->size) {
    if (ZVQEventWait(r->space_event) != ZVQ_WAIT_OK) return -2;
    if (r->closing.load()) return Closing(r->space_event);
  }
  r->lock.Lock();
  CopyIn(r, r->write_offset, n, static_cast<const uint8_t*>(source));
  r->write_offset = Advance(r, r->write_offset, n);
  r->used.fetch_add(n);
  r->lock.Unlock();
  ZVQEventSet(r->data_event);
  return n;
}

void ZVQRingWake(ZVQRing* r) {
  if (!r) return;
  r->closing.store(255);
  ZVQEventSet(r->data_event);
  ZVQEventSet(r->space_event);
}

void ZVQRingEndWrites(ZVQRing* r) {
  if (!r) return;
  r->writer_gone.store(255);
  ZVQEventSet(r->data_event);
}

void ZVQRingClose(ZVQRing* r) {
  if (!r) return;
  ZVQRingWake(r);
  ZVQRingRelease(r);
}

void ZVQRingRetain(ZVQRing* r) {
  if (r) r->holders.fetch_add(1);
}

void ZVQRingRelease(ZVQRing* r) {
  if (r && r->holders.fetch_sub(1) == 1) Destroy(r);
}
