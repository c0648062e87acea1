#include "client/capture_bands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CaptureBands, RowsFitTheBandBytes) {
  struct Case {
    int width, height, rows;
  } cases[] = {
      {1920, 1080, 26},  // 26 x 7680 = 199,680 bytes
      {1280, 800, 40},   // exactly 204,800
      {1024, 768, 50},   // 50 x 4096 = 204,800
      {1920, 20, 20},    // the whole image fits one band
      {51200, 10, 1},    // one row is the band
      {60000, 10, 1},    // a row above the bound still makes a band of one row
      {1920, 0, 1},      // no image: one row, never zero
      {0, 100, 100},     // width 0 counts as one pixel a row
      {-5, 100, 100},
  };
  for (const Case& c : cases) {
    const int rows = CaptureBandRows(c.width, c.height);
    EXPECT_EQ(c.rows, rows) << c.width << "x" << c.height;
    if (c.width > 0 && rows > 1) {
      EXPECT_LE(static_cast<long long>(rows) * c.width * 4, CAPTURE_BAND_BYTES);
    }
  }
}

// Drives a trial with a capture time per kind; returns the rows asked for
// in turn, and the choice.
std::vector<int> RunTrial(CaptureBandTrial* trial, uint64_t whole_us, uint64_t band_us, int captures) {
  std::vector<int> asked;
  for (int i = 0; i < captures; ++i) {
    const int rows = CaptureBandTrialRows(*trial);
    asked.push_back(rows);
    CaptureBandTrialRecord(trial, rows == trial->whole_rows ? whole_us : band_us);
  }
  return asked;
}

TEST(CaptureBands, TrialTakesTurnsThenKeepsTheFaster) {
  const int captures = CAPTURE_TRIAL_WARMUP + 2 * CAPTURE_TRIAL_EACH;
  struct Case {
    uint64_t whole_us, band_us;
    int chosen;
  } cases[] = {
      {30000, 12000, 26},    // bands faster: kept
      {8000, 15000, 1080},   // one BitBlt faster
      {10000, 10000, 1080},  // a tie keeps the one BitBlt
  };
  for (const Case& c : cases) {
    CaptureBandTrial trial;
    CaptureBandTrialStart(&trial, 1920, 1080);
    const std::vector<int> asked = RunTrial(&trial, c.whole_us, c.band_us, captures);
    // whole, band, band, whole, whole, band, ...: each kind lands on either
    // of two alternating images as often as the other.
    const std::vector<int> turns = {1080, 26, 26, 1080, 1080, 26, 26, 1080, 1080, 26, 26, 1080, 1080, 26};
    EXPECT_EQ(turns, asked);
    EXPECT_EQ(c.chosen, trial.chosen) << c.whole_us << " / " << c.band_us;
    EXPECT_EQ(c.chosen, CaptureBandTrialRows(trial));
    // Later captures neither ask nor change anything else.
    RunTrial(&trial, c.band_us, c.whole_us, 20);
    EXPECT_EQ(c.chosen, trial.chosen);
  }
}

TEST(CaptureBands, WarmupAndOutliersDoNotDecide) {
  CaptureBandTrial trial;
  CaptureBandTrialStart(&trial, 1920, 1080);
  // Slow first captures of each kind (memory touched for the first time),
  // and one stalled band capture among the timed ones: bands still win on
  // their median.
  const uint64_t times[] = {900000, 900000, 12000, 30000, 31000, 5000000, 13000,
                            29000,  30000,  11000, 12000, 30000, 30000,   12500};
  for (uint64_t t : times) {
    EXPECT_EQ(0, trial.chosen);
    CaptureBandTrialRecord(&trial, t);
  }
  EXPECT_EQ(26, trial.chosen);
}

TEST(CaptureBands, NothingToTryWhenOneBandIsTheImage) {
  CaptureBandTrial trial;
  CaptureBandTrialStart(&trial, 640, 40);
  EXPECT_EQ(40, trial.chosen);
  EXPECT_EQ(40, CaptureBandTrialRows(trial));
  CaptureBandTrial never_started;
  EXPECT_EQ(1, CaptureBandTrialRows(never_started));
}

}  // namespace
