/*
 * Keeps the bytes in a circular buffer under one mutex: fill counts the held bytes, and the read
 * and write offsets wrap at capacity. Writers wait on space and readers on data, each signalling
 * the other after moving bytes. The inside counter tracks callers between entry and exit, so
 * PipeDestroy can wait for them to leave before freeing the buffer.
 */
#include "client/frame_pipe.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Copies n bytes into or out of the ring at its write or read offset,
// wrapping at the end; an offset that reaches the end exactly goes back to 0.
void RingCopyIn(PipeContext* p, const uint8_t* src, int n) {
  // Example: capacity 10, write_offset 7, n 5: first is 3, so 3 bytes go to the end and 2 to the
  // start, and the offset becomes 2. Callers ensure fill + n <= capacity, so no unread byte is
  // overwritten.
  const int first = p->capacity - p->write_offset;
  if (n < first) {
    std::memcpy(p->buffer + p->write_offset, src, n);
    p->write_offset += n;
  } else {
    std::memcpy(p->buffer + p->write_offset, src, first);
    std::memcpy(p->buffer, src + first, n - first);
    p->write_offset = n - first;
  }
}

void RingCopyOut(PipeContext* p, uint8_t* dst, int n) {
  const int first = p->capacity - p->read_offset;
  if (n < first) {
    std::memcpy(dst, p->buffer + p->read_offset, n);
    p->read_offset += n;
  } else {
    std::memcpy(dst, p->buffer + p->read_offset, first);
    std::memcpy(dst + first, p->buffer, n - first);
    p->read_offset = n - first;
  }
}

// The caller holds the lock.
void Leave(PipeContext* p) {
  if (--p->inside == 0 && p->closing) p->idle.notify_all();
}

}  // namespace

int PipeCapacityFor(int width, int height, int frames) {
  if (width < 0 || height < 0 || frames < 0) return -1;
  if (frames == 0) frames = 4;
  const long long bytes = static_cast<long long>(width) * height;  // < 2^62
  // The bound is checked before multiplying, so the product stays within int; e.g. 1920 x 1080
  // with frames 0 gives 2073600 x 4 x 4 = 33177600.
  if (bytes > INT_MAX / 4 / frames) return -1;
  return static_cast<int>(bytes * 4 * frames);
}

PipeContext* PipeCreate(int capacity) {
  if (capacity <= 0) return nullptr;
  PipeContext* p = new (std::nothrow) PipeContext;
  if (!p) return nullptr;
  p->buffer = new (std::nothrow) uint8_t[capacity];
  if (!p->buffer) {
    delete p;
    return nullptr;
  }
  p->capacity = capacity;
  return p;
}

int PipeWrite(PipeContext* p, const void* data, int n) {
  // An n above capacity could never fit, so it is refused instead of waiting for ever.
  if (!p || n < 0 || n > p->capacity) return -1;
  std::unique_lock<std::mutex> guard(p->lock);
  if (p->closing) return 0;
  if (n == 0) return 0;
  // Counted only after the early returns, so those paths need no Leave.
  ++p->inside;
  while (p->fill + n > p->capacity && !p->closing) p->space.wait(guard);
  if (p->closing) {
    Leave(p);
    return 0;
  }
  RingCopyIn(p, static_cast<const uint8_t*>(data), n);
  p->fill += n;
  // Signalled under the lock: once it is released a destroyer may free the pipe.
  p->data.notify_one();
  Leave(p);
  return n;
}

namespace {

// PipeRead's body; without a deadline it waits as long as it takes.
int ReadUntil(PipeContext* p, void* buffer, int n, const std::chrono::steady_clock::time_point* deadline) {
  if (!p || n < 0 || n > p->capacity) return -1;
  std::unique_lock<std::mutex> guard(p->lock);
  if (p->closing) return 0;
  if (n == 0) return 0;
  ++p->inside;
  // A time-out returns only while bytes are still missing and the pipe is open. A wake-up that
  // brings enough bytes falls through to the copy. With a deadline already past, bytes that are
  // present are still taken, since the loop never runs.
  while (p->fill < n && !p->closing) {
    if (!deadline) {
      p->data.wait(guard);
    } else if (p->data.wait_until(guard, *deadline) == std::cv_status::timeout && p->fill < n &&
               !p->closing) {
      Leave(p);
      return PIPE_TIMED_OUT;
    }
  }
  if (p->closing) {
    Leave(p);
    return 0;
  }
  RingCopyOut(p, static_cast<uint8_t*>(buffer), n);
  p->fill -= n;
  p->space.notify_one();
  Leave(p);
  return n;
}

}  // namespace

int PipeRead(PipeContext* p, void* buffer, int n) {
  return ReadUntil(p, buffer, n, nullptr);
}

int PipeReadWithin(PipeContext* p, void* buffer, int n, int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  return ReadUntil(p, buffer, n, &deadline);
}

void PipeClose(PipeContext* p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    // Set under the lock, so a waiter cannot test closing and then miss the wake-up.
    p->closing = 0xFF;
  }
  p->data.notify_all();
  p->space.notify_all();
}

void PipeDestroy(PipeContext* p) {
  if (!p) return;
  PipeClose(p);
  {
    // Woken callers see closing and leave; the wait ends when inside reaches 0.
    std::unique_lock<std::mutex> guard(p->lock);
    while (p->inside > 0) p->idle.wait(guard);
  }
  delete[] p->buffer;
  delete p;
}
