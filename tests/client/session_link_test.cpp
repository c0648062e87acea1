#include "client/session_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Step {
  uint64_t at_ms;
  bool in_send;
  uint64_t bytes;
  SendStallWatch::Verdict want;
};

struct WatchCase {
  const char* name;
  std::vector<Step> steps;
};

// The stop is asked at 1000 ms; grace 500 ms, bound 4000 ms.
TEST(SendStallWatch, OnlyASendThatTakesNothingForTheGraceIsStalled) {
  using V = SendStallWatch::Verdict;
  const V wait = SendStallWatch::kWait, stalled = SendStallWatch::kStalled,
          overrun = SendStallWatch::kOverrun;
  const WatchCase cases[] = {
      // A large frame on a slow link: every observation sees a few more
      // bytes taken, for longer than the grace, and the thread then leaves.
      {"slow but moving",
       {{1000, true, 100, wait},
        {1300, true, 150, wait},
        {1600, true, 200, wait},
        {1900, true, 260, wait},
        {2300, true, 300, wait},
        {2750, true, 340, wait}}},
      // Nothing taken for the grace: held up by the link.
      {"stalled from the start",
       {{1000, true, 100, wait}, {1499, true, 100, wait}, {1500, true, 100, stalled}}},
      // Moved for a while, then stopped moving: stalled a grace after the
      // last byte, not a grace after the stop.
      {"stops moving",
       {{1000, true, 0, wait},
        {1400, true, 10, wait},
        {1800, true, 20, wait},
        {2299, true, 20, wait},
        {2300, true, 20, stalled}}},
      // Outside a send (finishing a capture or an encode) nothing is
      // stalled, however long; only the bound ends the wait.
      {"not sending",
       {{1000, false, 5, wait}, {2000, false, 5, wait}, {4999, false, 5, wait}, {5000, false, 5, overrun}}},
      // A send that begins late gets its own grace.
      {"send begins late",
       {{1000, false, 5, wait},
        {1900, false, 5, wait},
        {2000, true, 5, wait},
        {2499, true, 5, wait},
        {2500, true, 5, stalled}}},
      // A link that keeps moving forever still ends at the bound.
      {"moving past the bound",
       {{1000, true, 1, wait}, {3000, true, 2, wait}, {4900, true, 3, wait}, {5000, true, 4, overrun}}},
  };
  for (const WatchCase& c : cases) {
    SendStallWatch watch(1000, 500, 4000);
    for (const Step& s : c.steps)
      EXPECT_EQ(s.want, watch.Observe(s.at_ms, s.in_send, s.bytes)) << c.name << " at " << s.at_ms << " ms";
  }
}

// A link as a blocking send on Windows sees it: a send buffer that drains at
// a steady rate; a call completes once all of its bytes are in the buffer.
// The send thread sends frames back to back through SendChunkPolicy, long
// enough for the buffer to be full; then a close asks it to finish (it ends
// the frame in progress and starts no other) and watches it every 20 ms as
// the session's close does. Times in milliseconds.
struct LinkRun {
  double rate;        // bytes a second, until the close
  double rate_after;  // from the close on
  int frame;          // bytes of each frame
  uint64_t close_at;  // when the close asks
  uint32_t grace = LINK_GRACE_MS;
  static constexpr uint32_t LINK_GRACE_MS = 500, BOUND_MS = 4000, BUFFER = 64 * 1024, POLL_MS = 20;

  struct Outcome {
    SendStallWatch::Verdict verdict;  // kWait: the thread left by itself
    uint64_t at;                      // when
    int largest_call_after_close;
  };

  Outcome Run() const {
    SendChunkPolicy policy;
    SendStallWatch watch(close_at, grace, BOUND_MS);
    double queued = 0;
    int frame_left = frame, call_left = 0, call_size = 0, largest = 0;
    uint64_t call_start = 0, taken = 0;
    for (uint64_t t = 0;; ++t) {
      const bool closing = t >= close_at;
      queued = std::max(0.0, queued - (closing ? rate_after : rate) / 1000.0);
      if (call_left == 0 && frame_left == 0 && !closing) frame_left = frame;  // the next frame
      if (call_left == 0 && frame_left > 0) {
        call_size = call_left = std::min(frame_left, policy.Next(closing));
        frame_left -= call_size;
        call_start = t;
        if (closing) largest = std::max(largest, call_size);
      }
      if (call_left > 0) {
        const int move = static_cast<int>(std::min<double>(call_left, std::floor(BUFFER - queued)));
        if (move > 0) {
          queued += move;
          call_left -= move;
        }
        if (call_left == 0) {
          taken += static_cast<uint64_t>(call_size);
          policy.Took(call_size, (t - call_start) * 1000);
        }
      }
      const bool in_send = call_left > 0 || frame_left > 0;
      if (closing && !in_send) return {SendStallWatch::kWait, t, largest};
      if (closing && (t - close_at) % POLL_MS == 0) {
        const SendStallWatch::Verdict v = watch.Observe(t, in_send, taken);
        if (v != SendStallWatch::kWait) return {v, t, largest};
      }
    }
  }
};

// Links from 10 KB/s up, their buffers full, each frame taking 1.5 s at the
// link's pace, the close coming at various moments of a frame: the frame
// always goes through (the bye can follow). With calls of 32 KiB throughout,
// every link below 64 KB/s read as stalled.
TEST(SendChunkPolicy, ASlowLinkThatMovesIsNeverTakenForStalled) {
  const double rates[] = {10e3, 12e3, 16e3, 24e3, 32e3, 48e3, 63e3, 100e3, 400e3, 4e6};
  for (double rate : rates) {
    for (uint64_t phase : {0u, 333u, 777u, 1250u}) {
      LinkRun run;
      run.rate = run.rate_after = rate;
      run.frame = static_cast<int>(rate * 1.5);
      run.close_at = 30000 + phase;
      const LinkRun::Outcome o = run.Run();
      EXPECT_EQ(SendStallWatch::kWait, o.verdict) << rate << " B/s, close at " << run.close_at;
      EXPECT_LE(o.at, run.close_at + 1500 + 50) << rate << " B/s";
      EXPECT_LE(o.largest_call_after_close, LINK_SEND_CHUNK_MIN) << rate << " B/s";
    }
  }
}

// A link that stops moving at the close is stalled a grace after its last
// completed call, however fast it was and however large its calls were.
TEST(SendChunkPolicy, ALinkThatStopsIsStalledWithinTheGrace) {
  for (double rate : {10e3, 48e3, 4e6}) {
    LinkRun run;
    run.rate = rate;
    run.rate_after = 0;
    run.frame = static_cast<int>(rate * 1.5);
    run.close_at = 30000;
    const LinkRun::Outcome o = run.Run();
    EXPECT_EQ(SendStallWatch::kStalled, o.verdict) << rate << " B/s";
    EXPECT_LE(o.at, run.close_at + LinkRun::LINK_GRACE_MS + LinkRun::POLL_MS) << rate << " B/s";
  }
}

// The calls follow the link's pace: a call that did not wait (room in the
// buffer) leaves them large; one that waited sizes the next to the target
// time, between the smallest and the largest; a close takes the smallest.
TEST(SendChunkPolicy, CallsFollowThePace) {
  struct Case {
    int bytes;
    uint64_t elapsed_us;
    int next;
  } cases[] = {
      {32768, 0, LINK_SEND_CHUNK_MAX},      // no wait: fast
      {32768, 50000, LINK_SEND_CHUNK_MAX},  // 655 KB/s: 65 KB in 100 ms
      {32768, 200000, 16384},               // 164 KB/s: 16 KB in 100 ms
      {16384, 250000, 4096},                // 65 KB/s: 6.5 KB, in whole 4 KiB
      {4096, 400000, LINK_SEND_CHUNK_MIN},  // 10 KB/s: never below the smallest
      {4096, 1000, LINK_SEND_CHUNK_MAX},    // fast again
  };
  SendChunkPolicy policy;
  EXPECT_EQ(LINK_SEND_CHUNK_MAX, policy.Next(false));
  for (const Case& c : cases) {
    policy.Took(c.bytes, c.elapsed_us);
    EXPECT_EQ(c.next, policy.Next(false)) << c.bytes << " bytes in " << c.elapsed_us << " us";
    EXPECT_EQ(LINK_SEND_CHUNK_MIN, policy.Next(true));
  }
}

TEST(LinkRelease, AStalledLinkIsResetAHealthyOneOnlyShutsItsSendSide) {
  LinkRelease healthy = LinkReleaseFor(false);
  EXPECT_FALSE(healthy.shutdown_both) << "a receive shut down under a bye can reset the connection";
  EXPECT_FALSE(healthy.reset);
  LinkRelease stalled = LinkReleaseFor(true);
  EXPECT_TRUE(stalled.shutdown_both);
  EXPECT_TRUE(stalled.reset);
}

TEST(CancelFailureLog, AFailedCancelIsLoggedOnceAndNothingPendingIsNoFailure) {
  struct Call {
    bool ok;
    uint32_t error;
    bool want_log;
  };
  const Call calls[] = {
      {true, 0, false},                       // cancelled
      {false, kCancelNothingPending, false},  // nothing was pending
      {false, 6, true},                       // ERROR_INVALID_HANDLE: not a kernel handle
      {false, 6, false},                      // the close's repeats stay quiet
      {false, 50, false},
      {true, 0, false},
  };
  CancelFailureLog log;
  int i = 0;
  for (const Call& c : calls) EXPECT_EQ(c.want_log, log.ShouldLog(c.ok, c.error)) << "call " << i++;
}

}  // namespace
