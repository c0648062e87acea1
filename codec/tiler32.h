// ZVQ matrix-32 block tiler: moves the marked blocks between the sample
// planes and the tile buffer that the split transforms read and write.
//
// The sample planes are already laid out tile by tile (block b at b x M x M
// of each plane, 4:2:0 chroma at b x (M / 2)^2), so both directions copy the
// tile of every block whose time_map byte is not 0 to the same offset of the
// other buffer, one plane after another, and leave every other byte alone.
// Reading the planes as raster squares instead would code samples of other
// blocks into a changed block of a partial frame.
//
// PW and PH are the padded picture, multiples of M; the drivers pass M = 32.
// Results: 3 S (444) or S + S / 2 (420), S = PW x PH; 0, nothing copied,
// for a block size of 0 or less or a negative picture size.
#ifndef ORV_CODEC_TILER32_H
#define ORV_CODEC_TILER32_H

#include <stdint.h>

int32_t ZVQTileBlocks444(const uint8_t* planes, uint8_t* tiles, const uint8_t* time_map, int32_t M,
                         int32_t PW, int32_t PH);
int32_t ZVQTileBlocks420(const uint8_t* planes, uint8_t* tiles, const uint8_t* time_map, int32_t M,
                         int32_t PW, int32_t PH);
int32_t ZVQUntileBlocks444(const uint8_t* tiles, uint8_t* planes, const uint8_t* time_map, int32_t M,
                           int32_t PW, int32_t PH);
int32_t ZVQUntileBlocks420(const uint8_t* tiles, uint8_t* planes, const uint8_t* time_map, int32_t M,
                           int32_t PW, int32_t PH);

#endif  // ORV_CODEC_TILER32_H
