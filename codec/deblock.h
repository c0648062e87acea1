// ZVQ block-edge filter (decoder output): softens the edges between blocks
// where the two sides differ by less than 32, writing the blocks this frame
// changed (and the facing edges of their unchanged neighbours) from the
// source planes into the destination planes, which keep everything else from
// earlier frames.
//
// Planes are tiled like the colour stages' planes: block b's N x N tile at
// b x N x N. Border blocks (first and last block row and column) are copied
// unchanged when marked and never written otherwise; only interior blocks are
// smoothed. The pass over the first plane writes space_map: time_map's states,
// plus, for an unmarked interior block whose edge it rewrote, the state of the
// last marked neighbour in the order above, below, left, right. The decoder
// converts by space_map afterwards.
//
// A picture whose last block row is partial keeps that row's samples packed
// block after block in its tiles (see the colour stages): with packed_bottom
// set, the bottom edge of the row above it is not smoothed toward them.
//
// With view set the filter paints its decisions instead (at an edge sample:
// unchanged when both sides are equal, 127 when they would be smoothed, 255
// when they differ by 32 or more); the 4x4 routine smooths in both modes.
#ifndef ORV_CODEC_DEBLOCK_H
#define ORV_CODEC_DEBLOCK_H

#include <cstdint>

// Frame formats 132 and 140: three planes of S = pw x ph samples at 0, S, 2S,
// each with the routine for N = matrix. Returns 3 x S; 0 with nothing written
// for a matrix other than 8, 16 and 32. multi_core changes nothing.
int ZVQDeblock444(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                  int pw, int ph, int matrix, int view, int multi_core, int packed_bottom = 0);
// Frame formats 141 to 143: Y (pw x ph, N = matrix) at 0, then C1 at S and C2
// at S + S/4 (pw/2 x ph/2, N = matrix/2). Returns S + S/2, or 0 as above.
int ZVQDeblock420(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                  int pw, int ph, int matrix, int view, int multi_core, int packed_bottom = 0);

// One plane of w x h samples in N x N tiles; space_map may be null (the
// second and third planes). Band depth: 1 sample for N = 4 and 8, 4 for 16,
// 8 for 32.
void ZVQDeblockBlocks4(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                       uint8_t* space_map, int w, int h, int multi_core);
void ZVQDeblockBlocks8(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                       uint8_t* space_map, int w, int h, int multi_core);
void ZVQDeblockBlocks16(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                        uint8_t* space_map, int w, int h, int multi_core);
void ZVQDeblockBlocks32(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                        uint8_t* space_map, int w, int h, int multi_core);
void ZVQDeblockView4(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                     int w, int h);
void ZVQDeblockView8(const uint8_t* source, uint8_t* destination, const uint8_t* time_map, uint8_t* space_map,
                     int w, int h);
void ZVQDeblockView16(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                      uint8_t* space_map, int w, int h);
void ZVQDeblockView32(const uint8_t* source, uint8_t* destination, const uint8_t* time_map,
                      uint8_t* space_map, int w, int h);

#endif
