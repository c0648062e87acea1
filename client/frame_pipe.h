// A bounded, blocking byte pipe between one writer and one reader: whole
// captured images go in on the capture thread and come out on the
// consumer's. It moves bytes, not messages; a frame is simply frame-size
// bytes written and read as one unit. Writers wait while the pipe lacks room,
// readers while it lacks bytes; closing wakes both and makes every later
// call return 0.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct PipeContext {
  int capacity = 0;
  int fill = 0;  // bytes held
  int read_offset = 0;
  int write_offset = 0;
  uint8_t* buffer = nullptr;
  uint8_t closing = 0;            // 0xFF once the pipe is closed
  int inside = 0;                 // readers and writers inside PipeRead / PipeWrite
  std::mutex lock;                // offsets, fill, copies; never held while waiting
  std::condition_variable data;   // signalled after every write
  std::condition_variable space;  // signalled after every read
  std::condition_variable idle;   // signalled when the last caller leaves a closed pipe
};

// The capacity of a pipe that holds frames images of width x height at 4
// bytes a pixel (frames 0 means 4); -1 when an argument is negative or the
// product does not fit an int.
int PipeCapacityFor(int width, int height, int frames);

// NULL when the capacity is not positive or memory runs short.
PipeContext* PipeCreate(int capacity);

// n when the n bytes were stored (waiting for room as long as it takes), 0
// when the pipe is closing (or n is 0), -1 for a NULL pipe, a negative n or
// one larger than the capacity.
int PipeWrite(PipeContext* pipe, const void* data, int n);

// n when n bytes were taken (waiting for them as long as it takes), 0 when
// the pipe is closing (or n is 0), -1 for a NULL pipe, a negative n or one
// larger than the capacity.
int PipeRead(PipeContext* pipe, void* buffer, int n);

// PipeRead that waits at most timeout_ms for the bytes: PIPE_TIMED_OUT when
// they have not all come by then (nothing is taken).
enum { PIPE_TIMED_OUT = -2 };
int PipeReadWithin(PipeContext* pipe, void* buffer, int n, int timeout_ms);

// Marks the pipe closing and wakes every waiter; the pipe stays allocated.
// NULL is ignored.
void PipeClose(PipeContext* pipe);

// Closes the pipe, waits until no reader or writer is inside any more and
// frees it. NULL is ignored. No call may start on the pipe afterwards.
void PipeDestroy(PipeContext* pipe);
