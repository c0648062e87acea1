/*
 * The encoder's hot kernels, each in a plain scalar form and in vector
 * forms (SSE2, the baseline of both builds; SSSE3 and AVX2 where the
 * processor has them). One table of kernels is chosen once, at the first call, from
 * what the processor supports; nothing else (no flag of a handle) selects
 * it. Every vector kernel gives exactly the bytes of its scalar twin; the
 * tests compare them on random and corpus input.
 */
#ifndef ORV_CODEC_ZVQ_SIMD_H
#define ORV_CODEC_ZVQ_SIMD_H

#include <stddef.h>
#include <stdint.h>

struct ZVQKernels {
  const char* name;

  /* Forward 8x8 or 4x4 transform of the first `blocks` tiles of one plane:
   * every tile whose time_map byte is not 0, at level 0 for a light block
   * (state 1) and at `quality` for any other state. */
  void (*forward_plane8)(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                         int32_t blocks, int32_t quality);
  void (*forward_plane4)(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map,
                         int32_t blocks, int32_t quality);

  /* Colour conversion of one whole 8x8 block of 32-bit pixels (rows
   * `stride` bytes apart; red at byte 0 when red_first, else byte 2,
   * green at byte 1, byte 3 ignored).
   * 4:4:4: Y, C1 and C2 tiles at y, y + S and y + 2 S, rows `row` apart.
   * 4:2:0 mean: Y rows `row` apart at y, C1 and C2 (4x4) rows `row` / 2
   * apart at c1 and c2. */
  void (*ycc444_block8)(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, size_t S, int row);
  void (*ycc420_block8)(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1,
                        uint8_t* c2, int row);

  /* Change detection of one block of 32-bit pixels: `rows` rows of `cols`
   * pixels, rows `width` pixels apart in both buffers. Counts the pixels
   * that differ and copies them into the reference. */
  uint32_t (*sync_block32)(uint32_t* reference, const uint32_t* image, size_t width, int cols, int rows);
};

/* The table in use: the widest the processor supports, or a lower level
 * named by the environment variable ZVQ_KERNELS ("scalar", "sse2", "ssse3",
 * "avx2"), read when the table is chosen: at the first call, and again by
 * ZVQUseKernels(NULL). It lets a user on a faulty processor, the tests and
 * the benchmark step down; it never selects a table the processor lacks. */
const struct ZVQKernels* ZVQActiveKernels(void);
/* The table a level name allows: the widest available one whose level is
 * at or below `limit`; null, empty or unknown names give the widest. */
const struct ZVQKernels* ZVQChooseKernels(const char* limit);
/* For the benchmark and tests only: runs the codec on another available
 * table (null: choose again as at start-up). Call it while no encode runs. */
void ZVQUseKernels(const struct ZVQKernels* kernels);
/* Every table this build has, widest last, for tests and the benchmark;
 * tables the processor cannot run are left out. Returns the count. */
int ZVQAvailableKernels(const struct ZVQKernels** tables, int capacity);
const struct ZVQKernels* ZVQScalarKernels(void);
const char* ZVQSimdName(void);

/* Vector tables, defined by simd_sse2.cpp, simd_ssse3.cpp and simd_avx2.cpp
 * (null when the build has no such file for its target). */
const struct ZVQKernels* ZVQSse2Kernels(void);
const struct ZVQKernels* ZVQSsse3Kernels(void);
const struct ZVQKernels* ZVQAvx2Kernels(void);

#endif
