// The GIF layout reader on pictures written block by block here, and
// natively also on GIFs written by ImageMagick, whose own reading (identify)
// is the reference for frame counts, delays, positions and disposals, and
// which must accept every frame file the reader rebuilds.
#include "ui/controls/gif_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where a frame lies in the writer's bytes (end is one past its last byte) and the values the
// reader must report for it; delay -1 stands for a frame without a graphic control extension.
struct Expected {
  size_t start, end;
  int32_t delay, disposal, left, top, width, height;
};

// Writes a GIF block by block and records where each frame lies.
class GifWriter {
 public:
  // tableBits < 0: no global colour table; else 3 * 2^(tableBits+1) bytes.
  GifWriter(int width, int height, int tableBits) {
    // Six signature bytes and a seven-byte screen descriptor, so the blocks start at 13 plus the
    // table; with tableBits 1 that is 13 + 12 = 25.
    Put("GIF89a");
    Put16(width);
    Put16(height);
    // Bit 7 marks a global table and the low bits give its size field, so 0x80 | 7 announces 768
    // table bytes.
    bytes_.push_back(tableBits < 0 ? 0x00 : static_cast<uint8_t>(0x80 | tableBits));
    bytes_.push_back(0);  // background index
    bytes_.push_back(0);  // aspect ratio
    if (tableBits >= 0) Table(tableBits);
  }

  void Gce(int disposal, int delay) {
    // A control extension opens its frame, so the frame's recorded start is this block and not the
    // image descriptor after it.
    pending_ = {bytes_.size(), 0, delay, disposal, 0, 0, 0, 0};
    hasGce_ = true;
    // Disposal goes into bits 2 to 4 and bit 0 is the transparency flag; disposal 7 gives 7 << 2 |
    // 1 = 29.
    Put({0x21, 0xF9, 0x04, static_cast<uint8_t>(disposal << 2 | 1)});
    Put16(delay);
    Put({0x07, 0x00});
  }

  // An image with the LZW data of one pixel, or with the given sub-block
  // payloads (each 1 to 255 bytes) after the code size byte.
  void Image(int left, int top, int width, int height, int localBits = -1,
             const std::vector<Bytes>* subBlocks = nullptr) {
    // Keeps the start set by a preceding Gce; without one the frame starts at the descriptor with
    // delay -1.
    Begin();
    pending_.left = left;
    pending_.top = top;
    pending_.width = width;
    pending_.height = height;
    bytes_.push_back(0x2C);
    Put16(left);
    Put16(top);
    Put16(width);
    Put16(height);
    bytes_.push_back(localBits < 0 ? 0x00 : static_cast<uint8_t>(0x80 | localBits));
    if (localBits >= 0) Table(localBits);
    bytes_.push_back(0x02);  // LZW minimum code size
    // Each given payload gets its own length byte; an empty list leaves the code size byte
    // followed directly by the terminator.
    if (subBlocks) {
      for (const Bytes& b : *subBlocks) {
        bytes_.push_back(static_cast<uint8_t>(b.size()));
        Put(b);
      }
      bytes_.push_back(0);
    } else {
      Put({0x02, 0x44, 0x01, 0x00});  // clear, index 0, end
    }
    End();
  }

  // A plain-text extension is a graphic block and closes a frame like an image does; its position
  // and size stay 0 in the expectation because only Image sets them.
  void PlainText(const std::string& text) {
    Begin();
    Put({0x21, 0x01, 0x0C});
    for (int i = 0; i < 12; ++i) bytes_.push_back(static_cast<uint8_t>(i));
    SubBlocks(text);
    End();
  }

  // A comment neither opens nor closes a frame: one written after Gce falls inside that frame's
  // range, while one written between frames lies outside every frame.
  void Comment(const std::string& text) {
    Put({0x21, 0xFE});
    SubBlocks(text);
  }

  // An 11-byte application identifier followed by one 3-byte sub-block and a terminator; like a
  // comment it is not a frame.
  void Application() {
    Put({0x21, 0xFF, 0x0B});
    Put("NETSCAPE2.0");
    Put({0x03, 0x01, 0x00, 0x00, 0x00});
  }

  void Raw(const Bytes& b) { Put(b); }
  void Trailer() { bytes_.push_back(0x3B); }

  const Bytes& bytes() const { return bytes_; }
  const std::vector<Expected>& frames() const { return frames_; }

 private:
  void Begin() {
    // A fresh frame is started only when no control extension has already opened one.
    if (!hasGce_) pending_ = {bytes_.size(), 0, -1, 0, 0, 0, 0, 0};
  }
  void End() {
    pending_.end = bytes_.size();
    frames_.push_back(pending_);
    // Clears the flag so that the next image without its own Gce is expected with delay -1.
    hasGce_ = false;
  }
  void Table(int bits) {
    // 2 << bits is 2^(bits+1) colours of 3 bytes each: bits 0 gives 6 bytes and bits 7 gives 768.
    // The filler values do not matter.
    const int n = 3 * (2 << bits);
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(i * 7));
  }
  void SubBlocks(const std::string& text) {
    // Splits the text into chunks of at most 255 bytes, so 600 characters become 255, 255 and 90.
    // An empty text writes only the terminator.
    for (size_t at = 0; at < text.size(); at += 255) {
      const std::string piece = text.substr(at, 255);
      bytes_.push_back(static_cast<uint8_t>(piece.size()));
      Put(piece);
    }
    bytes_.push_back(0);
  }
  void Put(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void Put(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Put(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
  // Little-endian, as GIF stores its 16-bit fields; 65535 becomes FF FF.
  void Put16(int v) {
    bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
  }

  Bytes bytes_;
  std::vector<Expected> frames_;
  Expected pending_ = {};
  bool hasGce_ = false;
};

struct Case {
  const char* name;
  GifWriter (*make)();
};

GifWriter Still() {
  GifWriter w(16, 12, 1);
  w.Image(0, 0, 16, 12);
  w.Trailer();
  return w;
}

GifWriter TwoFrames() {
  GifWriter w(16, 12, 1);
  w.Gce(1, 10);
  w.Image(0, 0, 16, 12);
  w.Gce(0, 20);
  w.Image(2, 3, 4, 5);
  w.Trailer();
  return w;
}

GifWriter TwentyThree() {
  // A 7-bit global table (768 bytes) after a loop block, with disposals cycling 0 to 3 and each
  // frame shifted and shrunk by its index.
  GifWriter w(170, 170, 7);
  w.Application();
  for (int i = 0; i < 23; ++i) {
    w.Gce(i % 4, 10);
    w.Image(i, 2 * i, 170 - i, 170 - 2 * i);
  }
  w.Trailer();
  return w;
}

GifWriter WithoutGce() {
  GifWriter w(16, 12, 1);
  w.Gce(1, 7);
  w.Image(0, 0, 16, 12);
  // Written without a Gce, so this frame starts at its descriptor and is expected with delay -1.
  w.Image(1, 1, 3, 3);  // no graphic control extension: delay -1
  w.Gce(2, 0);
  w.Image(0, 0, 16, 12);
  w.Trailer();
  return w;
}

GifWriter Disposals() {
  GifWriter w(40, 30, 2);
  w.Gce(2, 5);
  w.Image(10, 5, 20, 10);
  w.Gce(3, 4);
  w.Image(300, 400, 65535, 1);  // positions are read, not checked
  w.Gce(7, 65535);
  w.Image(0, 0, 40, 30);
  w.Trailer();
  return w;
}

GifWriter Extensions() {
  GifWriter w(16, 12, 0);
  w.Comment("made by hand");
  w.Application();
  w.Gce(1, 10);
  // Because Gce already opened the frame, these 600 comment bytes lie between the frame's start
  // and its image.
  w.Comment(std::string(600, 'c'));  // between the extension and its image: part of the frame
  w.Image(0, 0, 16, 12);
  w.Comment("");
  w.Gce(0, 30);
  w.PlainText("plain text frame");  // a graphic block of its own
  w.PlainText("");                  // without a control extension
  w.Application();
  w.Gce(2, 10);
  w.Application();  // ImageMagick writes its loop block here
  w.Image(4, 4, 8, 8);
  w.Trailer();
  return w;
}

GifWriter LocalTable() {
  GifWriter w(16, 12, -1);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12, 7);
  w.Gce(0, 10);
  w.Image(0, 0, 8, 8, 0);
  w.Trailer();
  return w;
}

GifWriter EmptyChain() {
  GifWriter w(16, 12, 1);
  const std::vector<Bytes> none;
  // Two maximal 255-byte sub-blocks around a 1-byte one, testing both ends of the length byte's
  // range.
  const std::vector<Bytes> full = {Bytes(255, 0xAA), Bytes(1, 0x55), Bytes(255, 0x11)};
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12, -1, &none);  // code size byte, then the terminator at once
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12, -1, &full);
  w.Trailer();
  return w;
}

GifWriter UnknownBlock() {
  GifWriter w(16, 12, 1);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  w.Raw({0x55, 0x00, 0x00});  // not a GIF block: the walk ends, two frames stay
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  w.Trailer();
  return w;
}

GifWriter UnknownExtension() {
  GifWriter w(16, 12, 1);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  w.Gce(0, 10);
  // Since this follows a Gce, the unknown label sits inside the second frame; the reader drops
  // that frame, and ReachableFrames expects 1.
  w.Raw({0x21, 0x77, 0x01, 0x00, 0x00});  // unknown label inside a frame
  w.Image(0, 0, 16, 12);
  w.Trailer();
  return w;
}

GifWriter NoTrailer() {
  GifWriter w(16, 12, 1);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  w.Gce(0, 10);
  w.Image(0, 0, 16, 12);
  return w;
}

// Frames written before the unknown block are all the walk can find.
size_t FramesBefore(const GifWriter& w, size_t limit) {
  // Counts the frames whose last byte lies before the limit. TruncatedAnywhere uses this as the
  // number a cut picture can still yield.
  size_t n = 0;
  for (const Expected& e : w.frames())
    if (e.end <= limit) ++n;
  return n;
}

const Case kCases[] = {
    {"still", Still},
    {"two frames", TwoFrames},
    {"23 frames", TwentyThree},
    {"frame without control extension", WithoutGce},
    {"disposals 2, 3 and 7", Disposals},
    {"comment, plain-text and application extensions", Extensions},
    {"local colour tables", LocalTable},
    {"empty and full sub-block chains", EmptyChain},
    {"unknown block", UnknownBlock},
    {"unknown extension label", UnknownExtension},
    {"no trailer", NoTrailer},
};

// How many of the writer's frames the walk must find in the whole picture.
size_t ReachableFrames(const char* name, const GifWriter& w) {
  const std::string n = name;
  // These names must match the kCases strings exactly; any other case expects every written frame.
  if (n == "unknown block") return 2;
  if (n == "unknown extension label") return 1;
  return w.frames().size();
}

// The picture in a heap block of exactly its size, so that AddressSanitizer
// sees any read past it.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b, size_t n) {
  // A zero-byte cut still gets a one-byte block, but the reader is given length 0 and must not
  // touch it.
  std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
  if (n) std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), p.get());
  return p;
}

TEST(GifParser, FramesOfEachPicture) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const GifWriter w = c.make();
    const Bytes& b = w.bytes();
    auto data = Exact(b, b.size());
    GifHeader h;
    ASSERT_TRUE(GifReadHeader(data.get(), b.size(), &h));
    // The screen width is read little-endian from bytes 6 and 7.
    EXPECT_EQ(h.width, b[6] | b[7] << 8);
    // 13 is the signature plus the screen descriptor; the global table follows them.
    EXPECT_EQ(h.blocksOffset, 13 + h.globalTableSize);
    const size_t reachable = ReachableFrames(c.name, w);
    EXPECT_EQ(GifCountFrames(data.get(), b.size(), h), static_cast<int>(reachable));

    size_t offset = h.blocksOffset;
    // GifNextFrame advances offset to each frame's end, so the walk visits the frames in order and
    // each expectation is checked against its own frame.
    for (size_t i = 0; i < reachable; ++i) {
      SCOPED_TRACE(i);
      const Expected& e = w.frames()[i];
      GifFrameInfo f;
      ASSERT_TRUE(GifNextFrame(data.get(), b.size(), &offset, &f));
      EXPECT_EQ(f.start, e.start);
      EXPECT_EQ(f.end, e.end);
      EXPECT_EQ(offset, e.end);
      EXPECT_EQ(f.delay, e.delay);
      EXPECT_EQ(f.disposal, e.disposal);
      EXPECT_EQ(f.left, e.left);
      EXPECT_EQ(f.top, e.top);
      EXPECT_EQ(f.width, e.width);
      EXPECT_EQ(f.height, e.height);

      // The frame's own file: the picture's first bytes up to the blocks,
      // the frame, a trailer.
      Bytes file(GifFrameFileSize(h, f));
      GifWriteFrameFile(data.get(), h, f, file.data());
      // Expected frame file: everything before the blocks (header and any global table), the
      // frame's bytes, and the trailer 0x3B.
      Bytes want(b.begin(), b.begin() + h.blocksOffset);
      want.insert(want.end(), b.begin() + static_cast<std::ptrdiff_t>(e.start),
                  b.begin() + static_cast<std::ptrdiff_t>(e.end));
      want.push_back(0x3B);
      EXPECT_EQ(file, want);
    }
    GifFrameInfo f;
    // Once the reachable frames are used up, another step fails even where an unknown block or
    // label stopped the walk early.
    EXPECT_FALSE(GifNextFrame(data.get(), b.size(), &offset, &f)) << "after the last frame";
  }
}

// Cut after every byte (every block boundary among them): the frames that
// end before the cut are found, nothing is read past it.
TEST(GifParser, TruncatedAnywhere) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const GifWriter w = c.make();
    const Bytes& b = w.bytes();
    GifHeader full;
    ASSERT_TRUE(GifReadHeader(b.data(), b.size(), &full));
    const size_t reachable = ReachableFrames(c.name, w);
    // Every length from 0 to the full size. A cut inside the header or global table makes the
    // header read fail; for Still, whose blocks start at 25, cuts 0 to 24 fail.
    for (size_t cut = 0; cut <= b.size(); ++cut) {
      auto data = Exact(b, cut);
      GifHeader h;
      if (cut < full.blocksOffset) {
        EXPECT_FALSE(GifReadHeader(data.get(), cut, &h)) << cut;
        continue;
      }
      ASSERT_TRUE(GifReadHeader(data.get(), cut, &h));
      // Capped by ReachableFrames, because frames after an unknown block stay unreachable even
      // when the cut lies beyond them.
      const size_t want = std::min(FramesBefore(w, cut), reachable);
      EXPECT_EQ(GifCountFrames(data.get(), cut, h), static_cast<int>(want)) << "cut at " << cut;
    }
  }
}

TEST(GifParser, HeaderTable) {
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
    uint32_t table;
  } cases[] = {
      {"87a", {'G', 'I', 'F', '8', '7', 'a', 1, 0, 2, 0, 0x00, 0, 0}, true, 0},
      {"89a, table of 2", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 2, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6}, true, 6},
      {"table cut short", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 2, 0, 0x80, 0, 0, 1, 2, 3, 4, 5}, false, 0},
      {"256-colour table missing", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 2, 0, 0x87, 0, 0}, false, 0},
      {"version 88a", {'G', 'I', 'F', '8', '8', 'a', 1, 0, 2, 0, 0, 0, 0}, false, 0},
      {"signature only", {'G', 'I', 'F', '8', '9', 'a'}, false, 0},
      {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I'}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = Exact(c.bytes, c.bytes.size());
    GifHeader h;
    ASSERT_EQ(GifReadHeader(data.get(), c.bytes.size(), &h), c.ok);
    if (c.ok) {
      EXPECT_EQ(h.width, 1);
      EXPECT_EQ(h.height, 2);
      EXPECT_EQ(h.globalTableSize, c.table);
      // These headers are followed by no blocks, so no frames are found.
      EXPECT_EQ(GifCountFrames(data.get(), c.bytes.size(), h), 0);
    }
  }
  const Bytes gif = Still().bytes();
  // Only the six signature bytes decide, so a 5-byte prefix is rejected.
  EXPECT_TRUE(GifIsGif(gif.data(), gif.size()));
  EXPECT_TRUE(GifIsGif(gif.data(), 6));
  EXPECT_FALSE(GifIsGif(gif.data(), 5));
}

TEST(GifParser, BlockLengths) {
  const struct {
    const char* name;
    Bytes bytes;
    size_t length;
  } cases[] = {
      {"trailer", {0x3B}, 1},
      {"control extension", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, 8},
      {"control extension cut", {0x21, 0xF9, 4, 0, 0, 0, 0}, 0},
      {"comment, no text", {0x21, 0xFE, 0}, 3},
      {"comment, two sub-blocks", {0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0}, 8},
      {"comment, terminator missing", {0x21, 0xFE, 2, 'a', 'b'}, 0},
      {"comment, sub-block past the end", {0x21, 0xFE, 9, 'a', 'b', 0}, 0},
      {"introducer alone", {0x21}, 0},
      {"unknown label", {0x21, 0x02, 0}, 0},
      {"image, no table", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 0}, 12},
      {"image, table of 4",
       {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0},
       24},
      {"image, table past the end", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 2, 0}, 0},
      {"image descriptor cut", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0}, 0},
      {"unknown byte", {0x00}, 0},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = Exact(c.bytes, c.bytes.size());
    EXPECT_EQ(GifBlockLength(data.get(), c.bytes.size(), 0), c.length);
  }
}

TEST(GifParser, FrameWait) {
  const struct {
    int32_t delay;
    uint32_t ms;
  } cases[] = {{-1, 100}, {0, 100}, {4, 100}, {5, 50}, {10, 100}, {20, 200}, {65535, 655350}};
  for (const auto& c : cases) EXPECT_EQ(GifFrameWaitMs(c.delay), c.ms) << c.delay;
}

#ifndef _WIN32
// ImageMagick writes the pictures and reads them back: its reading of each
// frame is the reference, and it must accept every rebuilt frame file.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A nonzero exit status prefixes the output with "failed: ", so a comparison with "" catches
  // both a failing command and any unexpected output.
  return pclose(p) == 0 ? out : "failed: " + out;
}

int DisposalOf(const std::string& name) {
  // Maps identify's disposal names to GIF disposal numbers; any other name, such as Undefined,
  // maps to 0.
  if (name == "None") return 1;
  if (name == "Background") return 2;
  if (name == "Previous") return 3;
  return 0;
}

TEST(GifParser, AgainstImageMagick) {
  char dirTemplate[] = "/tmp/orv-gif-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"23 frames",
       "-size 17x13 -delay 10 xc:red xc:blue xc:green xc:white xc:black xc:red xc:blue xc:green "
       "xc:white xc:black xc:red xc:blue xc:green xc:white xc:black xc:red xc:blue xc:green "
       "xc:white xc:black xc:red xc:blue xc:green -loop 0"},
      {"positions, disposals, delays",
       "-size 20x16 -delay 20 xc:red -delay 3 -dispose Background -page 20x16+3+4 -size 6x5 xc:blue "
       "-dispose Previous -delay 50 -page +7+1 -size 9x9 gradient:yellow-navy -dispose None -delay 0 "
       "-page +0+0 -size 20x16 plasma:fractal"},
      {"still", "-size 33x21 gradient:red-blue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/p.gif";
    ASSERT_EQ(Shell("convert " + c.args + " " + path + " 2>&1"), "");
    // Prints one line per frame: delay, page offset X and Y, size and disposal, read in that order
    // by the loop below.
    std::istringstream ref(Shell("identify -format '%T %X %Y %w %h %D\\n' " + path));
    Bytes b;
    ASSERT_TRUE(orv_test::ReadFile(path, &b));
    GifHeader h;
    ASSERT_TRUE(GifReadHeader(b.data(), b.size(), &h));
    size_t offset = h.blocksOffset;
    int frames = 0;
    int delay, x, y, width, height;
    std::string dispose;
    // Each identify line must match the next frame from GifNextFrame, so a missing frame fails the
    // ASSERT and an extra one shows up in the final count.
    while (ref >> delay >> x >> y >> width >> height >> dispose) {
      SCOPED_TRACE(frames);
      GifFrameInfo f;
      ASSERT_TRUE(GifNextFrame(b.data(), b.size(), &offset, &f));
      ++frames;
      // A frame without a control extension has no delay: identify says 0.
      EXPECT_EQ(f.delay < 0 ? 0 : f.delay, delay);
      EXPECT_EQ(f.left, x);
      EXPECT_EQ(f.top, y);
      EXPECT_EQ(f.width, width);
      EXPECT_EQ(f.height, height);
      EXPECT_EQ(f.disposal, DisposalOf(dispose));

      Bytes file(GifFrameFileSize(h, f));
      GifWriteFrameFile(b.data(), h, f, file.data());
      const std::string framePath = dir + "/frame.gif";
      FILE* out = fopen(framePath.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      fwrite(file.data(), 1, file.size(), out);
      fclose(out);
      std::ostringstream want;
      // identify prints the offsets of %X and %Y with a sign, such as +3; showpos is set only
      // after width and height, so the sizes carry no sign.
      want << width << " " << height << " " << std::showpos << x << " " << y << "\n";
      EXPECT_EQ(Shell("identify -format '%w %h %X %Y\\n' " + framePath), want.str())
          << "ImageMagick reads the rebuilt frame file as one image of the frame's size";
    }
    EXPECT_GT(frames, 0);
    // The frame count must match both identify's line count and the walk done step by step.
    EXPECT_EQ(GifCountFrames(b.data(), b.size(), h), frames);
  }
  // Removes the temporary directory, including p.gif and the last frame.gif.
  Shell("rm -rf " + dir);
}
#endif

}  // namespace
