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

/*
 * The last mapsize mod 4 blocks (the tail) have no place in the packed map:
 * a receiver takes their states from the byte behind it, the first byte of
 * the difference data. That byte is the first coefficient of the first coded
 * block, sent as is or XORed with its previous value, so the encoder codes
 * the tail blocks that the byte names, at the states it names, and moves the
 * coefficient where a block that must be coded would go unnamed.
 *
 * What is asked of tail block t (0 to count - 1), named by bits 2t, 2t + 1:
 */
typedef struct ZVQTailNeeds {
  uint32_t count;     /* tail blocks: 1 to 3 */
  uint8_t allowed[3]; /* bit v set: its field may be v (0 = not coded, else the state it is coded at) */
  uint8_t in_row[3];  /* 1: it lies in a partial bottom block row, coded whole or not at all */
  uint8_t row_coded;  /* 1: that row is coded already */
} ZVQTailNeeds;

typedef struct ZVQTailPlan {
  int32_t value;     /* the first coefficient to send, -128 to 127 */
  uint8_t states[3]; /* the tail's states as the byte names them */
  uint8_t row_added; /* 1: the partial bottom row is coded for the tail's sake */
} ZVQTailPlan;

/* The plan whose coefficient lies fewest quantiser steps from value (a whole
 * bottom row coded for the tail counts as a few steps more); prev is the
 * byte that the coefficient is XORed with on the wire, 0 for data sent as is.
 * Some value always meets the needs: every byte is reachable. */
ZVQTailPlan ZVQPlanTail(const ZVQTailNeeds* needs, int32_t value, uint8_t prev);

/* 1 when byte x, as it stands, names the tail as needs asks without coding
 * a bottom row for it, else 0. */
int ZVQTailNamedBy(const ZVQTailNeeds* needs, uint8_t x);

#endif
