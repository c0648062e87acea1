#include "ui/controls/gif_parser.h"

#include <cstring>

namespace {

enum : uint8_t {
  kExtensionIntroducer = 0x21,
  kImageSeparator = 0x2C,
  kTrailer = 0x3B,
  kLabelApplication = 0xFF,
  kLabelComment = 0xFE,
  kLabelGraphicControl = 0xF9,
  kLabelPlainText = 0x01,
};

// Fixed part of each block before its sub-blocks: application extension
// (introducer, label, size byte, 11 bytes), comment (introducer, label),
// graphic control extension (all of it, terminator included), plain text
// (introducer, label, size byte, 12 bytes), image (descriptor and the LZW
// code size byte).
enum : size_t {
  kApplicationFixed = 14,
  kCommentFixed = 2,
  kGraphicControlLength = 8,
  kPlainTextFixed = 15,
  kImageFixed = 11,
  kLogicalScreenEnd = 13,
};

enum BlockKind { kUnknown, kApplication, kComment, kGraphicControl, kPlainText, kImage, kEnd };

uint32_t ColourTableSize(uint8_t packed) {
  return (packed & 0x80) ? 3u * (2u << (packed & 7)) : 0u;
}

int32_t Read16(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8));
}

BlockKind KindAt(const uint8_t* data, size_t size, size_t offset) {
  if (offset >= size) return kUnknown;
  switch (data[offset]) {
    case kImageSeparator:
      return kImage;
    case kTrailer:
      return kEnd;
    case kExtensionIntroducer:
      if (size - offset < 2) return kUnknown;
      switch (data[offset + 1]) {
        case kLabelApplication:
          return kApplication;
        case kLabelComment:
          return kComment;
        case kLabelGraphicControl:
          return kGraphicControl;
        case kLabelPlainText:
          return kPlainText;
      }
      return kUnknown;
  }
  return kUnknown;
}

// End of the sub-block chain that starts at offset (one past its zero
// terminator), or 0 when the chain runs past the end of the data.
size_t SubBlocksEnd(const uint8_t* data, size_t size, size_t offset) {
  while (offset < size) {
    const size_t n = data[offset];
    if (n == 0) return offset + 1;
    offset += n + 1;  // the size byte and its n bytes
  }
  return 0;
}

}  // namespace

bool GifIsGif(const uint8_t* data, size_t size) {
  return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool GifReadHeader(const uint8_t* data, size_t size, GifHeader* header) {
  if (!GifIsGif(data, size) || size < kLogicalScreenEnd) return false;
  const uint32_t table = ColourTableSize(data[10]);
  if (size - kLogicalScreenEnd < table) return false;
  header->width = Read16(data + 6);
  header->height = Read16(data + 8);
  header->globalTableSize = table;
  header->blocksOffset = static_cast<uint32_t>(kLogicalScreenEnd + table);
  return true;
}

size_t GifBlockLength(const uint8_t* data, size_t size, size_t offset) {
  size_t fixed = 0;
  switch (KindAt(data, size, offset)) {
    case kUnknown:
      return 0;
    case kEnd:
      return 1;
    case kGraphicControl:
      return size - offset >= kGraphicControlLength ? size_t{kGraphicControlLength} : size_t{0};
    case kApplication:
      fixed = kApplicationFixed;
      break;
    case kComment:
      fixed = kCommentFixed;
      break;
    case kPlainText:
      fixed = kPlainTextFixed;
      break;
    case kImage:
      if (size - offset < 10) return 0;  // the descriptor's packed byte is at 9
      fixed = kImageFixed + ColourTableSize(data[offset + 9]);
      break;
  }
  if (size - offset < fixed) return 0;
  const size_t end = SubBlocksEnd(data, size, offset + fixed);
  return end == 0 ? 0 : end - offset;
}

bool GifNextFrame(const uint8_t* data, size_t size, size_t* offset, GifFrameInfo* frame) {
  size_t at = *offset;
  bool inFrame = false;  // a graphic control extension has been passed
  GifFrameInfo f = {};
  f.delay = -1;
  for (;;) {
    const BlockKind kind = KindAt(data, size, at);
    const size_t length = GifBlockLength(data, size, at);
    if (kind == kUnknown || kind == kEnd || length == 0) return false;
    if (kind == kGraphicControl && !inFrame) {
      inFrame = true;
      f.start = at;
      f.disposal = (data[at + 3] >> 2) & 7;
      f.delay = Read16(data + at + 4);
    } else if (kind == kImage || kind == kPlainText) {
      if (!inFrame) f.start = at;
      if (kind == kImage) {
        f.left = Read16(data + at + 1);
        f.top = Read16(data + at + 3);
        f.width = Read16(data + at + 5);
        f.height = Read16(data + at + 7);
      }
      f.end = at + length;
      *offset = f.end;
      *frame = f;
      return true;
    }
    // Blocks before a frame, and those between its graphic control
    // extension and its graphic block (which then belong to the frame).
    at += length;
  }
}

int GifCountFrames(const uint8_t* data, size_t size, const GifHeader& header) {
  size_t offset = header.blocksOffset;
  GifFrameInfo frame;
  int count = 0;
  while (GifNextFrame(data, size, &offset, &frame)) ++count;
  return count;
}

size_t GifFrameFileSize(const GifHeader& header, const GifFrameInfo& frame) {
  return header.blocksOffset + (frame.end - frame.start) + 1;
}

void GifWriteFrameFile(const uint8_t* data, const GifHeader& header, const GifFrameInfo& frame,
                       uint8_t* out) {
  std::memcpy(out, data, header.blocksOffset);
  std::memcpy(out + header.blocksOffset, data + frame.start, frame.end - frame.start);
  out[header.blocksOffset + (frame.end - frame.start)] = kTrailer;
}

uint32_t GifFrameWaitMs(int32_t delay) {
  return delay >= 5 ? static_cast<uint32_t>(delay) * 10u : 100u;
}
