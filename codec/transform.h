// ZVQ block transform: integer DCT of square blocks of side 4, 8, 16 and 32,
// quantised by level and stored as signed bytes in zig-zag order, and its
// inverse.
//
// Stateless stages over buffers the driver owns. Plane sets: three equal
// planes of S bytes at 0, S and 2S (frame formats 132 and 140), or the 4:2:0
// set of Y (S bytes at 0) and two chroma planes of S / 4 bytes at S and
// S + S / 4 with blocks of half the side (141 to 143). Block b of every plane
// lies at b times its block size in bytes and follows time_map[b]; a block
// whose state is 0 is neither read nor written. multi_core is accepted and
// changes no result.
//
// Level of a block: 0 for a light block (state 1), `quality` for any other
// non-zero state. Coefficients are saturated to -128..127. `quality` is the
// caller's to keep in 0..5; a stray value is clamped to the table, never read
// past it.
#ifndef ORV_CODEC_TRANSFORM_H
#define ORV_CODEC_TRANSFORM_H

#include <stdint.h>

// ---- plane dispatch ----
// Forward: 3 S (444) or S + S / 2 (420) bytes of the plane set; 0, nothing
// read or written, for a block size the dispatcher does not handle (444:
// 4, 8, 16, 32; 420: 8, 16, 32).
int32_t ZVQForwardTransform444(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t multi_core);
int32_t ZVQForwardTransform420(int32_t matrix, const uint8_t* planes, int8_t* coefficients,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t multi_core);
// Inverse: the same results; samples of unmarked blocks keep their values.
int32_t ZVQInverseTransform444(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t multi_core);
int32_t ZVQInverseTransform420(int32_t matrix, const int8_t* coefficients, uint8_t* planes,
                               const uint8_t* time_map, int32_t S, int32_t quality, uint8_t multi_core);

// ---- per-size kernels over one plane of plane_size bytes ----
// Only whole blocks (plane_size / N^2 of them) are coded; a plane size of 0
// or less codes nothing.
void ZVQForwardDCT4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t multi_core);
void ZVQForwardDCT8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t multi_core);
void ZVQForwardDCT16(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t multi_core);
void ZVQForwardDCT32(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t multi_core);
void ZVQInverseDCT4(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t multi_core);
void ZVQInverseDCT8(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map, int32_t plane_size,
                    int32_t quality, uint8_t multi_core);
void ZVQInverseDCT16(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t multi_core);
void ZVQInverseDCT32(const int8_t* coefficients, uint8_t* samples, const uint8_t* time_map,
                     int32_t plane_size, int32_t quality, uint8_t multi_core);

// ---- split transforms, block size 32 ----
// A tile of 1024 bytes (4:2:0 chroma: 256) is coded as pieces by its block's
// state: 1 one 32x32, 2 four 16x16, 3 sixteen 8x8 (chroma one size smaller),
// every piece at level `quality`. A piece is a run of consecutive tile bytes
// read as a square, not a quadrant. States 0 and 4 to 255 are skipped. The
// tile and coefficient buffers have the plane offsets above with S =
// 1024 x blocks; only floor(S / 1024) whole tiles per plane are coded.
// Results: 3 S (444) or S + S / 2 (420), whatever the states.
int32_t ZVQForwardSplitTransform444(const uint8_t* tiles, int8_t* coefficients, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t multi_core);
int32_t ZVQForwardSplitTransform420(const uint8_t* tiles, int8_t* coefficients, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t multi_core);
int32_t ZVQInverseSplitTransform444(const int8_t* coefficients, uint8_t* tiles, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t multi_core);
// The decoder's mirror of ZVQForwardSplitTransform420, so that 4:2:0 frames
// of block size 32 decode to what was coded.
int32_t ZVQInverseSplitTransform420(const int8_t* coefficients, uint8_t* tiles, const uint8_t* time_map,
                                    int32_t S, int32_t quality, uint8_t multi_core);

#endif  // ORV_CODEC_TRANSFORM_H
