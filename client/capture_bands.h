// How the GDI back-end reads the screen: in one BitBlt, or in bands of rows.
// Under Wine every BitBlt from the screen is one image request to the X
// server, whose reply crosses a socket: a reply larger than the socket's
// buffer goes across in many writes, each a wake-up of both sides, while the
// server holds and moves its unsent rest, and the client maps fresh memory
// for it. A full-screen image costs both sides far more that way than in
// bands that each fit the buffer. On Windows one BitBlt may well be the
// cheaper, so each capture object times a few captures of both kinds at its
// start and keeps the faster.
#pragma once

#include <cstdint>

enum {
  CAPTURE_BAND_BYTES = 200 * 1024,  // under the usual 208 KiB of a Unix socket's buffer
  CAPTURE_TRIAL_WARMUP = 2,         // captures that touch each image's memory first, not timed
  CAPTURE_TRIAL_EACH = 6,           // timed captures of each kind
};

// The rows of a band of width 32-bit pixels within CAPTURE_BAND_BYTES: at
// least 1, at most height (at least 1 for a height below 1).
int CaptureBandRows(int width, int height);

struct CaptureBandTrial {
  int whole_rows = 1;  // the height: one BitBlt
  int band_rows = 1;
  int taken = 0;  // captures recorded so far
  uint32_t whole_us[CAPTURE_TRIAL_EACH] = {};
  uint32_t band_us[CAPTURE_TRIAL_EACH] = {};
  int whole_count = 0, band_count = 0;
  int chosen = 0;  // rows per BitBlt once decided, 0 while on trial
};

void CaptureBandTrialStart(CaptureBandTrial* trial, int width, int height);

// Rows per BitBlt for the next capture. On trial the two kinds take turns
// in the order whole, band, band, whole, whole, band..., so that each kind
// fills either of two alternating images about equally often.
int CaptureBandTrialRows(const CaptureBandTrial& trial);

// The capture that CaptureBandTrialRows asked for took us microseconds.
// After the warm-up and CAPTURE_TRIAL_EACH timed captures of each kind, the
// kind with the lower median is chosen; bands only when strictly faster.
void CaptureBandTrialRecord(CaptureBandTrial* trial, uint64_t us);
