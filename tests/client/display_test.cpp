// The display-mode choice over scripted mode lists.
#include "client/display.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Size = std::pair<uint32_t, uint32_t>;

// A scripted display: Current reports current unless has_current is false, Mode answers each index
// from modes and returns false past the end, and Apply logs every request but takes it as the new
// current size only when apply_result is 0.
struct FakeDisplay {
  std::vector<Size> modes;
  bool has_current = true;
  Size current{1920, 1080};
  long apply_result = 0;
  std::vector<Size> applied;
  uint32_t highest_index_read = 0;

  // The source carries this object as its context pointer, so the FakeDisplay has to outlive every
  // DisplayModeSource taken from it.
  DisplayModeSource Source() { return {this, Current, Mode, Apply}; }

  static bool Current(void* ctx, uint32_t* w, uint32_t* h) {
    auto* d = static_cast<FakeDisplay*>(ctx);
    if (!d->has_current) return false;
    *w = d->current.first;
    *h = d->current.second;
    return true;
  }
  static bool Mode(void* ctx, uint32_t index, uint32_t* w, uint32_t* h) {
    auto* d = static_cast<FakeDisplay*>(ctx);
    // Recorded before the range check, so an index asked for past the list end still counts and
    // shows how far a search read.
    if (index > d->highest_index_read) d->highest_index_read = index;
    if (index >= d->modes.size()) return false;
    *w = d->modes[index].first;
    *h = d->modes[index].second;
    return true;
  }
  static long Apply(void* ctx, uint32_t w, uint32_t h) {
    auto* d = static_cast<FakeDisplay*>(ctx);
    d->applied.push_back({w, h});
    // A refused change leaves current as it was, so later Current calls see only sizes that took.
    if (d->apply_result == 0) d->current = {w, h};
    return d->apply_result;
  }
};

// Index 6, 1920 x 1080, is the first mode wider and taller than a 1366 x 768 request;
// SearchStopsAtFirstModeWiderAndTaller checks that nothing after it is read.
const std::vector<Size> kLaptop = {{800, 600},  {1024, 768}, {1280, 720},  {1280, 768},
                                   {1280, 800}, {1360, 768}, {1920, 1080}, {1280, 800}};

// want_w and want_h go in; got_w and got_h are what the pair holds afterwards, which on a -2
// result is the request unchanged.
struct ChoiceCase {
  const char* name;
  std::vector<Size> modes;
  int want_w, want_h;
  int result;
  int got_w, got_h;  // the pair afterwards
};

class ModeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ModeChoice, ChoosesLargestFittingMode) {
  const ChoiceCase& c = GetParam();
  FakeDisplay d;
  d.modes = c.modes;
  DisplayModeSource src = d.Source();
  int w = c.want_w, h = c.want_h;
  // Trace of wider_only_skipped: 1366 x 768 fits every mode up to 1360 x 768 except 1280 x 800,
  // which is too tall, the search stops at 1920 x 1080, and 1360 x 768 has the largest area; in
  // first_mode_too_big the search ends at 1920 x 1080 before 800 x 600 is read, giving -2.
  EXPECT_EQ(SetResolutionOn(&src, &w, &h), c.result);
  EXPECT_EQ(w, c.got_w);
  EXPECT_EQ(h, c.got_h);
  // A success applies exactly one mode, the one reported back; a -2 never calls Apply.
  if (c.result == 0) {
    ASSERT_EQ(d.applied.size(), 1u);
    EXPECT_EQ(d.applied[0], Size(c.got_w, c.got_h));
  } else {
    EXPECT_TRUE(d.applied.empty());
  }
}

// kLaptop ends with a 1280 x 800 listed after 1920 x 1080: it is never read
// when the search stops at the first mode wider and taller than the request.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeChoice,
    ::testing::Values(
        ChoiceCase{"exact", kLaptop, 1280, 800, 0, 1280, 800},
        ChoiceCase{"wider_only_skipped", kLaptop, 1366, 768, 0, 1360, 768},
        ChoiceCase{"first_mode_too_big", {{1920, 1080}, {800, 600}}, 1024, 768, -2, 1024, 768},
        ChoiceCase{"larger_than_all_first_equal_area_wins",
                   {{1600, 900}, {1440, 1000}, {1024, 768}},
                   5000,
                   5000,
                   0,
                   1600,
                   900},
        ChoiceCase{
            "one_dimension_never_stops", {{1920, 600}, {800, 1200}, {1024, 768}}, 1280, 800, 0, 1024, 768},
        ChoiceCase{"zero_request", kLaptop, 0, 0, -2, 0, 0},
        ChoiceCase{"minus_one_is_largest", {{800, 600}, {1920, 1080}, {1280, 800}}, -1, -1, 0, 1920, 1080},
        ChoiceCase{
            "nearest_smaller", {{800, 600}, {1280, 720}, {1280, 768}, {1920, 1080}}, 1280, 800, 0, 1280, 768},
        ChoiceCase{"empty_list", {}, 1280, 800, -2, 1280, 800},
        ChoiceCase{
            "same_size_at_several_depths", {{1024, 768}, {1024, 768}, {800, 600}}, 1024, 768, 0, 1024, 768}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(ModeChoice, SearchStopsAtFirstModeWiderAndTaller) {
  FakeDisplay d;
  d.modes = kLaptop;
  DisplayModeSource src = d.Source();
  int w = 1366, h = 768;
  ASSERT_EQ(SetResolutionOn(&src, &w, &h), 0);
  EXPECT_EQ(d.highest_index_read, 6u);  // 1920 x 1080, not the 1280 x 800 after it
}

// Apply's refusal gives -3, leaves the pair at the request, and no other mode is tried after it.
TEST(ModeChoice, RefusedChangeLeavesRequest) {
  FakeDisplay d;
  d.modes = kLaptop;
  d.apply_result = -1;  // DISP_CHANGE_FAILED
  DisplayModeSource src = d.Source();
  int w = 1280, h = 800;
  EXPECT_EQ(SetResolutionOn(&src, &w, &h), -3);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_EQ(d.applied.size(), 1u);
}

// A null width or height returns 0 with nothing applied.
TEST(ModeChoice, NullPointerChangesNothing) {
  FakeDisplay d;
  d.modes = kLaptop;
  DisplayModeSource src = d.Source();
  int w = 1280;
  EXPECT_EQ(SetResolutionOn(&src, &w, nullptr), 0);
  EXPECT_EQ(SetResolutionOn(&src, nullptr, &w), 0);
  EXPECT_TRUE(d.applied.empty());
}

// On -2 the outputs keep their old values, so 7 stays 7.
TEST(GetResolution, ReadsCurrentOrFails) {
  FakeDisplay d;
  d.current = {1366, 768};
  DisplayModeSource src = d.Source();
  int w = 0, h = 0;
  EXPECT_EQ(GetResolutionFrom(&src, &w, nullptr), -1);
  ASSERT_EQ(GetResolutionFrom(&src, &w, &h), 0);
  EXPECT_EQ(w, 1366);
  EXPECT_EQ(h, 768);
  d.has_current = false;
  w = h = 7;
  EXPECT_EQ(GetResolutionFrom(&src, &w, &h), -2);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 7);
}

// A request equal to the current size returns 0 without calling Apply and still reports that size
// as the previous one.
TEST(ResolutionProb, SameSizeDoesNotSwitch) {
  FakeDisplay d;
  d.modes = kLaptop;
  d.current = {1280, 800};
  DisplayModeSource src = d.Source();
  int w = 1280, h = 800, pw = 0, ph = 0;
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, &ph), 0);
  EXPECT_TRUE(d.applied.empty());
  EXPECT_EQ(pw, 1280);
  EXPECT_EQ(ph, 800);
  EXPECT_EQ(w, 1280);
}

// From 1920 x 1080, a 1366 x 768 request sets 1360 x 768; passing pw and ph back asks for 1920 x
// 1080, which index 6 matches exactly, so the old mode is found again.
TEST(ResolutionProb, SwitchReportsSizeSetAndPrevious) {
  FakeDisplay d;
  d.modes = kLaptop;
  d.current = {1920, 1080};
  DisplayModeSource src = d.Source();
  int w = 1366, h = 768, pw = 0, ph = 0;
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, &ph), 0);
  EXPECT_EQ(pw, 1920);
  EXPECT_EQ(ph, 1080);
  EXPECT_EQ(w, 1360);
  EXPECT_EQ(h, 768);
  // Restoring with the previous size finds the previous mode again.
  EXPECT_EQ(SetResolutionOn(&src, &pw, &ph), 0);
  EXPECT_EQ(d.current, Size(1920, 1080));
}

// The previous size is filled in before the switch fails, so pw and ph hold 1920 x 1080 even on
// -3; 640 x 480 fails because 800 x 600, the first mode, is already wider and taller.
TEST(ResolutionProb, Failures) {
  FakeDisplay d;
  d.modes = kLaptop;
  DisplayModeSource src = d.Source();
  int w = 640, h = 480, pw = 0, ph = 0;
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, nullptr), -1);
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, &ph), -3);  // nothing fits 640 x 480
  EXPECT_EQ(pw, 1920);
  EXPECT_EQ(ph, 1080);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  w = 0;
  h = 0;
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, &ph), -3);
  EXPECT_TRUE(d.applied.empty());
  d.has_current = false;
  EXPECT_EQ(ResolutionProbOn(&src, &w, &h, &pw, &ph), -2);
}

}  // namespace
