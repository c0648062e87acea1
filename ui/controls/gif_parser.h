// Reading an animated GIF's layout: the logical screen, the blocks and the
// frames, so that each frame can be rebuilt as a small GIF file of its own
// (header, logical screen and global colour table, the frame's blocks, a
// trailer) and decoded by the system's picture loader. Portable: it reads
// bytes and nothing of Windows; the picture control (ui/controls/picture_ex.h) uses it.
//
// The data is outside input. Every read stays inside [data, data + size): a
// block, a sub-block chain or a colour table that runs past the end ends the
// walk there, and the frames found before it stay.
#pragma once

#include <cstddef>
#include <cstdint>

// The logical screen as the parser reads it.
struct GifHeader {
  int32_t width;             // logical screen width: the image width
  int32_t height;            // logical screen height
  uint32_t globalTableSize;  // bytes of the global colour table, 0 without one
  uint32_t blocksOffset;     // 13 + globalTableSize: where the blocks begin
};

// One frame: a graphic block (an image or a plain-text extension) with the
// graphic control extension before it, when there is one.
struct GifFrameInfo {
  size_t start;                      // first byte of the frame (its graphic control extension, if any)
  size_t end;                        // one past the image or plain-text extension it ends with
  int32_t delay;                     // hundredths of a second; -1 without a graphic control extension
  int32_t disposal;                  // 0 to 7; 0 without a graphic control extension
  int32_t left, top, width, height;  // from the image descriptor; 0 for plain text
};

// True when the data begins with "GIF87a" or "GIF89a".
bool GifIsGif(const uint8_t* data, size_t size);

// Reads the logical screen. False when the data is not a GIF or is too short
// to hold the logical screen and its global colour table.
bool GifReadHeader(const uint8_t* data, size_t size, GifHeader* header);

// Length of the block at offset, sub-blocks included; 0 when the block is
// unrecognised or runs past the end of the data.
size_t GifBlockLength(const uint8_t* data, size_t size, size_t offset);

// Walks from *offset to the next frame. On success fills frame and moves
// *offset behind it; fails at the trailer, at an unrecognised or malformed
// block and at the end of the data.
bool GifNextFrame(const uint8_t* data, size_t size, size_t* offset, GifFrameInfo* frame);

// The number of frames that can be walked from the first block.
int GifCountFrames(const uint8_t* data, size_t size, const GifHeader& header);

// Bytes of a frame's own GIF file: header, logical screen and global colour
// table, the frame's bytes, and the trailer.
size_t GifFrameFileSize(const GifHeader& header, const GifFrameInfo& frame);

// Writes that file into out, which holds GifFrameFileSize bytes. data is the
// picture the header and the frame were read from.
void GifWriteFrameFile(const uint8_t* data, const GifHeader& header, const GifFrameInfo& frame, uint8_t* out);

// How long a frame stays on screen, in milliseconds: its delay when that is
// 5 hundredths or more, else 100 ms (also for a frame without a delay).
uint32_t GifFrameWaitMs(int32_t delay);
