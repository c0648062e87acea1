/*
 * Payload compression: pack format 2 (an LZ77 whose matches name a slot of a
 * 4096-entry hash table, the level-1 stream of QuickLZ without its header) and
 * pack format 1 (run-length groups of 4-byte words).
 */
#ifndef ORV_CODEC_ZVQ_COMPRESS_H
#define ORV_CODEC_ZVQ_COMPRESS_H

#include <stdint.h>

/* Returns the stream length (>= 5 for n >= 1), n itself when n <= 0, and 0
 * when the data does not compress or the stream would not fit capacity. */
int32_t ZVQCompressLZ(const uint8_t* source, uint8_t* destination, int32_t n, int32_t capacity);

/* Decodes a stream of source_length bytes into exactly expected bytes and
 * returns expected; returns expected with nothing written when expected <= 0.
 * A malformed stream, or expected above capacity, gives -1. */
int32_t ZVQDecompressLZ(const uint8_t* source, int32_t source_length, uint8_t* destination, int32_t expected,
                        int32_t capacity);

/* Returns the stream length (>= 1), or 0 when it would not fit capacity. */
int32_t ZVQCompressRLE(const uint8_t* source, uint8_t* destination, int32_t n, int32_t capacity);

/* Returns the number of bytes written from a stream of n bytes, or -1 when the
 * output would pass capacity. */
int32_t ZVQDecompressRLE(const uint8_t* source, int32_t n, uint8_t* destination, int32_t capacity);

/* Copies one byte at a time upwards, so an overlapping copy repeats a pattern. */
void ZVQCopyBytes(int32_t n, const uint8_t* source, uint8_t* destination);
/* 0 when equal (or n <= 0), 1 at the first difference. */
int32_t ZVQCompareBytes(int32_t n, const uint8_t* a, const uint8_t* b);

/* Largest stream either compressor can write for n bytes. */
uint32_t ZVQCompressBound(uint32_t n);

#endif
