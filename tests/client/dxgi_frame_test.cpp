// The DXGI back-end's frame logic against scripted duplications: time-outs,
// dirty and move rectangles (union, clipping), a growing metadata size, lost
// access, failing reads, and a staging texture whose row pitch is wider
// than the image.
#include "client/dxgi_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Failure codes the fake returns; as int32_t each is negative, and kMoreData is what a rectangle
// getter returns when the offered buffer is too small.
constexpr int32_t kInvalidCall = static_cast<int32_t>(0x887A0001);
constexpr int32_t kMoreData = static_cast<int32_t>(0x887A0003);
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);

// Written into the metadata as source x and y in the first 8 bytes, then the 16-byte destination
// rectangle.
struct MoveRect {
  int32_t src_x, src_y;
  CaptureRect dst;
};

// AcquireNextFrame pops one per call; a negative acquire fails without holding a frame, and the
// other result fields make the later calls for that same frame fail.
struct ScriptedFrame {
  int32_t acquire = 0;  // S_OK, a time-out or a failure
  std::vector<MoveRect> moves;
  std::vector<CaptureRect> dirty;
  uint32_t extra_metadata = 0;  // bytes reported beyond the rectangles
  int32_t move_result = 0;
  int32_t dirty_result = 0;
  int32_t query_result = 0;
  int32_t release_result = 0;
  int desktop_generation = -1;  // the desktop's content from this frame on (-1: unchanged)
};

// Every byte depends on the generation, the pixel and the channel; generations 0 to 3 differ at
// every byte (steps of 61), so a pixel taken from the wrong generation never matches.
uint8_t DesktopByte(int generation, int x, int y, int c) {
  return static_cast<uint8_t>(generation * 61 + x * 7 + y * 13 + c * 3 + 1);
}

// A desktop, the frame texture, and a staging texture with padded rows.
class FakeDuplication : public DXGIDuplicationOps {
 public:
  FakeDuplication(int w, int h, uint32_t pitch) : w_(w), h_(h), pitch_(pitch) {
    desktop_.resize(w * h * 4);
    frame_.assign(w * h * 4, 0);
    staging_.assign(pitch * h, 0xCD);  // the padding must never reach the image
    SetDesktop(0);
  }

  std::deque<ScriptedFrame> script;
  std::vector<CaptureRect> copied_regions;
  int acquires = 0, releases = 0, staging_copies = 0, maps = 0, unmaps = 0;
  std::vector<uint32_t> move_sizes_given;
  // Set by a successful acquire and cleared by ReleaseFrame; acquiring while it is set, or
  // releasing while it is clear, returns kInvalidCall, so a frame left unreleased makes the next
  // acquire fail.
  bool held = false;

  void SetDesktop(int generation) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        for (int c = 0; c < 4; ++c) desktop_[(y * w_ + x) * 4 + c] = DesktopByte(generation, x, y, c);
  }
  const std::vector<uint8_t>& desktop() const { return desktop_; }

  // An empty script is a time-out with no frame held; the reported metadata size counts each move
  // and dirty rectangle at its record size plus extra_metadata.
  int32_t AcquireNextFrame(uint32_t, uint32_t* metadata_size) override {
    if (held) return kInvalidCall;  // the previous frame was never released
    ++acquires;
    if (script.empty()) return kDxgiWaitTimeout;
    current_ = script.front();
    script.pop_front();
    if (current_.acquire < 0) return current_.acquire;
    if (current_.desktop_generation >= 0) SetDesktop(current_.desktop_generation);
    held = true;
    *metadata_size = static_cast<uint32_t>(current_.moves.size() * DXGI_MOVE_RECT_BYTES +
                                           current_.dirty.size() * DXGI_DIRTY_RECT_BYTES) +
                     current_.extra_metadata;
    return 0;
  }
  // Every size offered is recorded; when it is smaller than the moves need, used tells the need
  // and kMoreData comes back with nothing written.
  int32_t GetFrameMoveRects(uint32_t size, void* buffer, uint32_t* used) override {
    move_sizes_given.push_back(size);
    if (current_.move_result < 0) return current_.move_result;
    const uint32_t need = static_cast<uint32_t>(current_.moves.size() * DXGI_MOVE_RECT_BYTES);
    *used = need;
    if (need > size) return kMoreData;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (const MoveRect& m : current_.moves) {
      std::memcpy(out, &m.src_x, 4);
      std::memcpy(out + 4, &m.src_y, 4);
      std::memcpy(out + 8, &m.dst, 16);
      out += DXGI_MOVE_RECT_BYTES;
    }
    return 0;
  }
  int32_t GetFrameDirtyRects(uint32_t size, void* buffer, uint32_t* used) override {
    if (current_.dirty_result < 0) return current_.dirty_result;
    const uint32_t need =
        static_cast<uint32_t>(current_.dirty.size() * DXGI_DIRTY_RECT_BYTES) + current_.extra_metadata;
    *used = need;
    if (need > size) return kMoreData;
    // Rectangles go at the front of a span first filled with 0x7F, so the extra_metadata bytes
    // after them hold only filler.
    std::memset(buffer, 0x7F, need);
    if (!current_.dirty.empty()) std::memcpy(buffer, current_.dirty.data(), current_.dirty.size() * 16);
    return 0;
  }
  // Only the given rows and columns move from the desktop into the frame texture, so what lies
  // outside keeps its older generation; a failing query_result returns before any copy and before
  // the region is recorded.
  int32_t CopyDesktopRegion(const CaptureRect& r) override {
    if (current_.query_result < 0) return current_.query_result;
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= w_ && r.bottom <= h_) << "region outside the texture";
    copied_regions.push_back(r);
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(&frame_[(y * w_ + r.left) * 4], &desktop_[(y * w_ + r.left) * 4], (r.right - r.left) * 4);
    return 0;
  }
  void ReleaseDesktopImage() override {}
  // The frame is released and counted even when release_result is a failure, so a failed release
  // still clears held.
  int32_t ReleaseFrame() override {
    if (!held) return kInvalidCall;
    held = false;
    ++releases;
    return current_.release_result;
  }
  // Each packed w * 4-byte row goes to the start of its pitch-sized staging row, leaving the 0xCD
  // bytes after it untouched.
  void CopyFrameToStaging() override {
    ++staging_copies;
    for (int y = 0; y < h_; ++y) std::memcpy(&staging_[y * pitch_], &frame_[y * w_ * 4], w_ * 4);
  }
  int32_t MapStaging(const uint8_t** data, uint32_t* row_pitch) override {
    ++maps;
    *data = staging_.data();
    *row_pitch = pitch_;
    return 0;
  }
  void UnmapStaging() override { ++unmaps; }

 private:
  int w_, h_;
  uint32_t pitch_;
  std::vector<uint8_t> desktop_, frame_, staging_;
  ScriptedFrame current_;
};

// One dirty rectangle over the whole texture plus a switch to the generation, so afterwards the
// whole image is that generation.
ScriptedFrame Full(int generation, int w, int h) {
  ScriptedFrame f;
  f.dirty = {{0, 0, w, h}};
  f.desktop_generation = generation;
  return f;
}

class DxgiFrames : public ::testing::Test {
 protected:
  static constexpr int kW = 37, kH = 23;  // odd sizes; the pitch is padded past the row
  // With kW 37 a row is 148 bytes and the pitch 200, leaving 52 padding bytes per row.
  FakeDuplication dup{kW, kH, kW * 4 + 52};
  DXGIFrameSource src;
  std::vector<uint8_t> image = std::vector<uint8_t>(kW * kH * 4, 0);

  void SetUp() override {
    src.duplication = &dup;
    src.width = kW;
    src.height = kH;
  }
  // Every test must end with no frame held and each map matched by an unmap.
  void TearDown() override {
    EXPECT_FALSE(dup.held) << "a frame was left acquired";
    EXPECT_EQ(dup.maps, dup.unmaps);
    DXGIFrameSourceFree(&src);
  }
  // The 5 is the time-out passed through to AcquireNextFrame, which the fake ignores; a result of
  // 0 covers both a new frame and a time-out.
  int Capture() { return ScreenCaptureDXGIFrameToImage(&src, 5, image.data()); }
  uint8_t Pixel(int x, int y, int c) const { return image[(y * kW + x) * 4 + c]; }
  // How many pixels of the image differ from the given desktop generation.
  int DiffersFrom(int generation) const {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 4; ++c)
          if (Pixel(x, y, c) != DesktopByte(generation, x, y, c)) {
            ++n;
            break;
          }
    return n;
  }
};

// The second call meets an empty script and times out, neither copying to staging nor releasing a
// frame, so both counts stay at 1 and the image at generation 1.
TEST_F(DxgiFrames, FirstFrameThenTimeoutKeepsImage) {
  dup.script.push_back(Full(1, kW, kH));
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(DiffersFrom(1), 0);  // packed rows, no pitch padding
  // The desktop changes, but no frame comes within the time-out.
  dup.SetDesktop(2);
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(DiffersFrom(1), 0);
  EXPECT_EQ(dup.staging_copies, 1);
  EXPECT_EQ(dup.releases, 1);
}

// {2,3,5,6} and {30,15,33,19} unite to {2,3,33,19}; the region checked is index 1 because index 0
// is the first full-frame copy.
TEST_F(DxgiFrames, OnlyTheBoundingBoxOfDirtyRectsIsCopied) {
  dup.script.push_back(Full(1, kW, kH));
  ASSERT_EQ(Capture(), 0);
  // Two small rectangles at opposite corners: the whole box between them is
  // taken; what lies outside it keeps the old content even though the fake
  // desktop changed everywhere.
  ScriptedFrame f;
  f.desktop_generation = 2;
  f.dirty = {{2, 3, 5, 6}, {30, 15, 33, 19}};
  dup.script.push_back(f);
  ASSERT_EQ(Capture(), 0);
  ASSERT_EQ(dup.copied_regions.size(), 2u);
  const CaptureRect r = dup.copied_regions[1];
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.right, 33);
  EXPECT_EQ(r.bottom, 19);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= 2 && x < 33 && y >= 3 && y < 19;
      ASSERT_EQ(Pixel(x, y, 0), DesktopByte(inside ? 2 : 1, x, y, 0)) << x << "," << y;
    }
}

// Each rectangle is clipped to 37 x 23 before the union: {-5,-5,0,0} clips to empty, so with
// {1,1,2,2} the region is {1,1,2,2}, not the {0,0,2,2} a union-then-clip would give; a move counts
// by its destination only.
TEST_F(DxgiFrames, RectanglesAreClippedToTheTexture) {
  struct Case {
    std::vector<CaptureRect> dirty;
    std::vector<MoveRect> moves;
    bool copies;
    CaptureRect region;
  };
  const Case cases[] = {
      {{{-10, -4, 5, 3}}, {}, true, {0, 0, 5, 3}},
      {{{30, 20, kW + 100, kH + 7}}, {}, true, {30, 20, kW, kH}},
      {{{kW, 0, kW + 10, 5}}, {}, false, {}},  // wholly outside: nothing copied
      {{{-5, -5, 0, 0}, {1, 1, 2, 2}}, {}, true, {1, 1, 2, 2}},
      {{}, {{0, 0, {10, 10, 20, 12}}}, true, {10, 10, 20, 12}},  // a move's destination
      {{{0, 0, 1, 1}}, {{0, 0, {30, 20, kW + 3, kH + 3}}}, true, {0, 0, kW, kH}},
      {{{4, 4, 4, 9}}, {}, false, {}},  // empty rectangle
  };
  for (const Case& c : cases) {
    dup.copied_regions.clear();
    ScriptedFrame f;
    f.dirty = c.dirty;
    f.moves = c.moves;
    dup.script.push_back(f);
    // Each case acquires a new frame, so this passes only if the previous case's frame was
    // released.
    ASSERT_EQ(ScreenCaptureDXGIAcquireFrame(&src, 5), 1);
    if (!c.copies) {
      EXPECT_TRUE(dup.copied_regions.empty());
      continue;
    }
    ASSERT_EQ(dup.copied_regions.size(), 1u);
    const CaptureRect& r = dup.copied_regions[0];
    EXPECT_EQ(r.left, c.region.left);
    EXPECT_EQ(r.top, c.region.top);
    EXPECT_EQ(r.right, c.region.right);
    EXPECT_EQ(r.bottom, c.region.bottom);
  }
}

// A frame with no rectangles still refreshes staging from the frame texture, which it left as it
// was, so the image stays generation 1 although the desktop moved to 3.
TEST_F(DxgiFrames, PointerOnlyFrameCopiesNothingButRefreshesStaging) {
  dup.script.push_back(Full(1, kW, kH));
  ASSERT_EQ(Capture(), 0);
  ScriptedFrame pointer_only;  // no metadata at all
  pointer_only.desktop_generation = 3;
  dup.script.push_back(pointer_only);
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(dup.copied_regions.size(), 1u);
  EXPECT_EQ(dup.staging_copies, 2);
  EXPECT_EQ(DiffersFrom(1), 0);
}

// The capacity becomes the reported size when that is larger (1, 4 and 8 rectangles give 16, 64
// and 128) and never shrinks; each recorded move size is that frame's own size, such as 32 for 2
// rectangles, and the empty frame has no entry because its move rectangles are never asked for.
TEST_F(DxgiFrames, MetadataBufferGrowsToLargestSizeOnly) {
  struct Step {
    int dirty_rects;
    uint32_t capacity_after;
  };
  const Step steps[] = {{1, 16}, {4, 64}, {2, 64}, {8, 128}, {0, 128}, {3, 128}};
  for (const Step& s : steps) {
    ScriptedFrame f;
    for (int i = 0; i < s.dirty_rects; ++i) f.dirty.push_back({i, i, i + 1, i + 1});
    dup.script.push_back(f);
    ASSERT_GE(ScreenCaptureDXGIAcquireFrame(&src, 5), 1);
    EXPECT_EQ(src.metadata_capacity, s.capacity_after) << s.dirty_rects << " rectangles";
  }
  // The move rectangles were offered the whole size every time.
  EXPECT_EQ(dup.move_sizes_given, (std::vector<uint32_t>{16, 64, 32, 128, 48}));
}

// 16 bytes of rectangle plus 10 extra make 26; only the one whole 16-byte record is read, so the
// region is that rectangle.
TEST_F(DxgiFrames, PartialRectangleBytesAreIgnored) {
  ScriptedFrame f;
  f.dirty = {{1, 2, 3, 4}};
  f.extra_metadata = 10;  // not a whole rectangle: 0x7F filler must not be read as one
  dup.script.push_back(f);
  ASSERT_EQ(ScreenCaptureDXGIAcquireFrame(&src, 5), 1);
  ASSERT_EQ(dup.copied_regions.size(), 1u);
  EXPECT_EQ(dup.copied_regions[0].right, 3);
  EXPECT_EQ(dup.copied_regions[0].bottom, 4);
}

// Access lost gives -1, a failed rectangle read -2, a failed region copy -3 and a failed release
// -5; in each case no frame stays held and the following capture times out with 0.
TEST_F(DxgiFrames, FailuresEndTheCaptureAndReleaseTheFrame) {
  struct Case {
    const char* name;
    ScriptedFrame frame;
    int acquire_result;
  };
  ScriptedFrame lost;
  lost.acquire = kDxgiAccessLost;
  ScriptedFrame moves_fail = Full(1, kW, kH);
  moves_fail.move_result = kInvalidCall;
  ScriptedFrame dirty_fail = Full(1, kW, kH);
  dirty_fail.dirty_result = kInvalidCall;
  ScriptedFrame query_fail = Full(1, kW, kH);
  query_fail.query_result = kNoInterface;
  ScriptedFrame release_fail = Full(1, kW, kH);
  release_fail.release_result = kInvalidCall;
  const Case cases[] = {
      {"access_lost", lost, -1},         {"move_rects", moves_fail, -2},      {"dirty_rects", dirty_fail, -2},
      {"texture_query", query_fail, -3}, {"release_frame", release_fail, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dup.script.push_back(c.frame);
    EXPECT_EQ(Capture(), c.acquire_result);
    EXPECT_FALSE(dup.held);
    // The next capture is not blocked by a frame left acquired.
    EXPECT_EQ(Capture(), 0);
  }
}

// The mapped pitch must cover width * 4 bytes: 15 is one short of 16 for 4 pixels, so nothing is
// copied; at 16 all 3 rows, 48 bytes, are.
TEST(CopyRowsByPitch, PitchShorterThanRowRefused) {
  std::vector<uint8_t> mapped(3 * 20, 9), image(3 * 4 * 4, 0);
  EXPECT_FALSE(CopyRowsByPitch(image.data(), mapped.data(), 15, 4, 3));
  EXPECT_EQ(image, std::vector<uint8_t>(48, 0));
  EXPECT_TRUE(CopyRowsByPitch(image.data(), mapped.data(), 16, 4, 3));
  EXPECT_EQ(image, std::vector<uint8_t>(48, 9));
}

// A union ignores an empty operand, zero-sized or inverted, and two empty ones give all zeros; a
// clip intersects with 0..w by 0..h and turns a rectangle wholly outside into all zeros.
TEST(CaptureRect, UnionAndClipTable) {
  struct Case {
    CaptureRect a, b, expected;
  };
  const Case unions[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},     {{1, 2, 3, 4}, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {{0, 0, 0, 0}, {5, 5, 5, 9}, {0, 0, 0, 0}},  // both empty
      {{1, 1, 2, 2}, {8, 9, 10, 11}, {1, 1, 10, 11}}, {{-3, 4, 2, 6}, {0, -1, 1, 5}, {-3, -1, 2, 6}},
      {{7, 7, 3, 9}, {1, 1, 2, 2}, {1, 1, 2, 2}},  // inverted counts as empty
  };
  for (const Case& c : unions) {
    const CaptureRect u = CaptureRectUnion(c.a, c.b);
    EXPECT_EQ(std::memcmp(&u, &c.expected, sizeof u), 0)
        << u.left << "," << u.top << "," << u.right << "," << u.bottom;
  }
  const Case clips[] = {
      // b holds width and height in right and bottom
      {{-5, -5, 10, 10}, {0, 0, 8, 6}, {0, 0, 8, 6}},
      {{2, 3, 4, 5}, {0, 0, 8, 6}, {2, 3, 4, 5}},
      {{9, 0, 12, 3}, {0, 0, 8, 6}, {0, 0, 0, 0}},
      {{0, -9, 3, -1}, {0, 0, 8, 6}, {0, 0, 0, 0}},
  };
  for (const Case& c : clips) {
    const CaptureRect r = CaptureRectClip(c.a, c.b.right, c.b.bottom);
    EXPECT_EQ(std::memcmp(&r, &c.expected, sizeof r), 0)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// The first attached output at 0,0 with the capture's size wins: index 0 is off the origin, index
// 1 is not attached, and index 2 is taken before its equal at index 3; with a count of 2 none
// qualifies.
TEST(DXGIChooseOutput, TakesOutputAtOriginWithCaptureSize) {
  const DXGIOutputInfo secondary_first[] = {
      {true, {-1280, 0, 0, 800}},   // left of the primary
      {false, {0, 0, 1920, 1080}},  // not attached
      {true, {0, 0, 1920, 1080}},   // the primary
      {true, {0, 0, 1920, 1080}},
  };
  EXPECT_EQ(DXGIChooseOutput(secondary_first, 4, 1920, 1080), 2);
  EXPECT_EQ(DXGIChooseOutput(secondary_first, 4, 1280, 800), -1);  // no output of the capture's size
  EXPECT_EQ(DXGIChooseOutput(secondary_first, 2, 1920, 1080), -1);
  EXPECT_EQ(DXGIChooseOutput(nullptr, 0, 1920, 1080), -1);
}

}  // namespace
