/*
 * Difference methods: the coefficient tiles of the marked blocks as they are
 * (method A, diff_type 4) or XORed with the block's previous coefficients
 * (method B, diff_type 8), in three streams Y, C1, C2 of P tiles each.
 * Every routine returns 0 and touches nothing for a matrix other than 8, 16, 32.
 */
#ifndef ORV_CODEC_ZVQ_DIFF_H
#define ORV_CODEC_ZVQ_DIFF_H

#include <stdint.h>

/* Length of the difference data of P marked blocks. */
uint32_t ZVQDiffLength444(uint32_t predictions, int32_t matrix);
uint32_t ZVQDiffLength420(uint32_t predictions, int32_t matrix);

int32_t ZVQGatherBlocks444(const uint8_t* coefficients, uint8_t* diff, const uint8_t* time_map,
                           uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQGatherBlocks420(const uint8_t* coefficients, uint8_t* diff, const uint8_t* time_map,
                           uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQDiffXor444(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff, const uint8_t* time_map,
                      uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQDiffXor420(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff, const uint8_t* time_map,
                      uint32_t predictions, int32_t matrix, uint32_t samples);

/* Methods A and B in one walk: the bytes of ZVQGatherBlocks* into diff_a
 * and of ZVQDiffXor* into diff_b, the reference updated as ZVQDiffXor*
 * does. Either output may be null, which skips it; the reference is
 * always updated. Returns the length of one method's data. */
int32_t ZVQGatherDiffXor444(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff_a, uint8_t* diff_b,
                            const uint8_t* time_map, uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQGatherDiffXor420(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff_a, uint8_t* diff_b,
                            const uint8_t* time_map, uint32_t predictions, int32_t matrix, uint32_t samples);

/* The decoding routines take at most P marked blocks, so a stream is never
 * read past its P tiles whatever the map holds. */
int32_t ZVQScatterBlocks444(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                            uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQScatterBlocks420(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                            uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQUndoDiffXor444(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                          uint32_t predictions, int32_t matrix, uint32_t samples);
int32_t ZVQUndoDiffXor420(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                          uint32_t predictions, int32_t matrix, uint32_t samples);

/* Number of marked (non-zero) bytes among the first mapsize of time_map. */
uint32_t ZVQCountMarked(const uint8_t* time_map, uint32_t mapsize);

#endif
