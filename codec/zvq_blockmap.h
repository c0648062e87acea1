/* Block change detection and the packed two-bit block map. */
#ifndef ORV_CODEC_ZVQ_BLOCKMAP_H
#define ORV_CODEC_ZVQ_BLOCKMAP_H

#include <stdint.h>

/* Compares image with reference block by block, copies every differing pixel
 * into reference and writes each block's new state into time_map. Returns the
 * number of blocks whose new state is not 0; 0 (nothing written) when
 * image_bits is neither 16 nor 32. */
int32_t ZVQDetectChanges(uint8_t* reference, const uint8_t* image, uint8_t* time_map, int32_t width,
                         int32_t height, int32_t matrix, uint32_t image_bits);

/* Writes floor(mapsize / 4) bytes and nothing behind them; returns that count. */
uint32_t ZVQPackMap(const uint8_t* time_map, uint8_t* packed, uint32_t mapsize);

/* Reads ceil(mapsize / 4) bytes (one past the packed map when mapsize is not a
 * multiple of 4); returns floor(mapsize / 4). */
uint32_t ZVQUnpackMap(uint8_t* time_map, const uint8_t* packed, uint32_t mapsize);

#endif
