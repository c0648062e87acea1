#include "client/session_link.h"

#include <gtest/gtest.h>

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
