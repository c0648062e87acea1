/*
 * ZVQ screen codec: the one public interface.
 *
 * A ZVQHandle is an opaque codec instance. Create it, configure it for a
 * picture size, block size and image format, then encode captured images
 * into ZVQ frames (or decode frames back into images), and destroy it.
 * Every function but ZVQCreate, ZVQFormatBits and the header helpers takes
 * the handle first and answers a null handle with -1.
 *
 * All frame data is little-endian. Results are 0 or a byte count for
 * success and small negative numbers for distinct failures.
 */
#ifndef ORV_CODEC_ZVQ_H
#define ORV_CODEC_ZVQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version and limits ---- */
#define ZVQ_VERSION 0x0200000Du /* 2.0.13 */
#define ZVQ_VERSION_MAJOR 2u
#define ZVQ_VERSION_MINOR 0u
#define ZVQ_VERSION_PATCH 13u
#define ZVQ_VERSION_BUILD 2512u
#define ZVQ_MAGIC 0x3251565Au /* 'Z','V','Q','2' read as a little-endian word */
#define ZVQ_MAX_DIMENSION 4096
#define ZVQ_MAX_LENGTH 0x4000000u
#define ZVQ_HEADER_SIZE 88
#define ZVQ_HEADER_WORDS 22
#define ZVQ_MAX_QUALITY 5

/* ---- image (pixel) formats ---- */
#define ZVQ_IMAGE_R5G6B5 9u
#define ZVQ_IMAGE_B5G6R5 14u
#define ZVQ_IMAGE_R5G5B5X1 15u
#define ZVQ_IMAGE_B5G5R5X1 20u
#define ZVQ_IMAGE_R8G8B8A8 39u
#define ZVQ_IMAGE_B8G8R8A8 44u
#define ZVQ_IMAGE_R8G8B8X8 51u
#define ZVQ_IMAGE_B8G8R8X8 56u

/* ---- frame formats ---- */
#define ZVQ_FRAME_PLANAR_BGR 132u
#define ZVQ_FRAME_444 140u
#define ZVQ_FRAME_420_CORNER 141u
#define ZVQ_FRAME_420_MEAN 142u
#define ZVQ_FRAME_420_DIAGONAL 143u

/* ---- flags word ---- */
#define ZVQ_FLAG_DIFF_BLOCKS 0x1u
#define ZVQ_FLAG_DIFF_XOR 0x2u
#define ZVQ_FLAG_DEBLOCK 0x10u
#define ZVQ_FLAG_PACE 0x20u
#define ZVQ_FLAG_MULTI_CORE 0x8000u
#define ZVQ_FLAG_DEBLOCK_VIEW 0x80000000u
#define ZVQ_FLAGS_DEFAULT 0x8013u

/* ---- block states (one byte per block in time_map) ---- */
#define ZVQ_BLOCK_UNCHANGED 0
#define ZVQ_BLOCK_LIGHT 1
#define ZVQ_BLOCK_MEDIUM 2
#define ZVQ_BLOCK_HEAVY 3

/* ---- difference types and pack formats (frame header words) ---- */
#define ZVQ_DIFF_ABSOLUTE 0u
#define ZVQ_DIFF_BLOCKS 4u
#define ZVQ_DIFF_XOR 8u
#define ZVQ_PACK_RLE 1u
#define ZVQ_PACK_LZ 2u

/* ---- result codes ---- */
#define ZVQ_OK 0
#define ZVQ_ERR_HANDLE (-1) /* every function: null handle */

/* ZVQConfig */
#define ZVQ_CONFIG_ERR_MATRIX (-2)
#define ZVQ_CONFIG_ERR_IMAGE_FORMAT (-3)
#define ZVQ_CONFIG_ERR_TIME_MAP (-4)
#define ZVQ_CONFIG_ERR_SPACE_MAP (-5)
#define ZVQ_CONFIG_ERR_WORK (-6)
#define ZVQ_CONFIG_ERR_SIZE (-7)

/* ZVQEncodeFrame, ZVQEncodeAbsoluteFrame (0 from ZVQEncodeFrame: nothing changed) */
#define ZVQ_ENCODE_ERR_NOT_CONFIGURED (-2)
#define ZVQ_ENCODE_ERR_FRAME_FORMAT (-3) /* also: image format without a converter */
#define ZVQ_ENCODE_ERR_NO_FRAME (-3)     /* ZVQEncodeAbsoluteFrame: nothing to re-send */
#define ZVQ_ENCODE_ERR_COMPRESS (-4)     /* also: output area too small */
#define ZVQ_ENCODE_ERR_QUALITY (-5)

/* ZVQDecodeFrame, ZVQDecodeFrameEx (0: relative frame out of sequence, skipped) */
#define ZVQ_DECODE_ERR_HEADER (-2)
#define ZVQ_DECODE_ERR_VERSION (-3)
#define ZVQ_DECODE_ERR_EXPECT_ABSOLUTE (-4)
#define ZVQ_DECODE_ERR_CONFIGURE (-5)
#define ZVQ_DECODE_ERR_LENGTH (-6)
#define ZVQ_DECODE_ERR_FRAME_FORMAT (-7)
#define ZVQ_DECODE_ERR_CONVERT (-8)
#define ZVQ_DECODE_ERR_CAPACITY (-9)

/* ZVQCheckFrameHeader */
#define ZVQ_CHECK_ERR_MAGIC (-1)
#define ZVQ_CHECK_ERR_CHECKSUM (-2)
#define ZVQ_CHECK_ERR_MATRIX (-3)
#define ZVQ_CHECK_ERR_SIZE (-4)
#define ZVQ_CHECK_ERR_PACK_LENGTH (-5)
#define ZVQ_CHECK_ERR_DIFF_LENGTH (-6)
#define ZVQ_CHECK_ERR_TRANS_LENGTH (-7)
#define ZVQ_CHECK_ERR_QUALITY (-8)
#define ZVQ_CHECK_ERR_DIFF_TYPE (-9)
#define ZVQ_CHECK_ERR_PREDICTIONS (-10)

/* ---- frame header: 22 plain little-endian words, chained on the wire ---- */
typedef struct ZVQFrameHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t reserved;
  uint32_t id;
  uint32_t command;
  int32_t width;
  int32_t height;
  uint32_t matrix;
  uint32_t predictions;
  uint32_t frame_format;
  uint32_t frame_bits;
  uint32_t frame_length;
  uint32_t trans_format;
  uint32_t trans_bits;
  uint32_t trans_length;
  uint32_t quality;
  uint32_t diff_type;
  uint32_t diff_length;
  uint32_t pack_format;
  uint32_t pack_length;
  uint32_t timestamp;
  uint32_t checksum;
} ZVQFrameHeader;

typedef struct ZVQHandleRecord* ZVQHandle;

/* ---- handle and configuration ---- */
ZVQHandle ZVQCreate(void);
void ZVQDestroy(ZVQHandle handle);
int ZVQConfig(ZVQHandle handle, int matrix, int width, int height, unsigned image_format);
int ZVQConfigByLayout(ZVQHandle handle, int matrix, int width, int height, int blue_shift, int channel_bits,
                      int red_shift);
void ZVQSetFlags(ZVQHandle handle, unsigned mask);
void ZVQClearFlags(ZVQHandle handle, unsigned mask);
int ZVQResetEncoder(ZVQHandle handle);
int ZVQSetEncodeQuality(ZVQHandle handle, unsigned quality);
int ZVQSetEncodeFrameFormat(ZVQHandle handle, unsigned frame_format);
int ZVQSetDecodeImageFormat(ZVQHandle handle, unsigned image_format);
int ZVQSetDecodeImageBits(ZVQHandle handle, unsigned bits);
int ZVQFormatBits(int code);
/* Stops the codec's own worker thread when one runs and releases its buffers. */
int ZVQStop(ZVQHandle handle);

/* Largest frame (header included) that the configured picture can give;
 * 0 when the handle is not configured. */
uint32_t ZVQMaxFrameSize(ZVQHandle handle);

/* ---- encoding and decoding ---- */
/* out must hold the largest frame of the configured picture: at least
 * ZVQMaxFrameSize() bytes, or width x height x 4 - 36 for a 32-bit picture
 * of at least one block (what the engine hands in); a smaller area is
 * refused with -4 instead of being overrun. */
int ZVQEncodeFrame(ZVQHandle handle, const void* image, void* out, int quality, unsigned frame_format);
int ZVQEncodeFrameEx(ZVQHandle handle, const void* image, void* out, uint32_t out_capacity, int quality,
                     unsigned frame_format);
int ZVQEncodeAbsoluteFrame(ZVQHandle handle, void* out);
int ZVQEncodeAbsoluteFrameEx(ZVQHandle handle, void* out, uint32_t out_capacity);
/* For callers that guarantee a complete frame and an image large enough for it. */
int ZVQDecodeFrame(ZVQHandle handle, const void* frame, void* image, int* quality);
/* Hostile-input decode: frame_length bytes of frame, image_capacity bytes of image. */
int ZVQDecodeFrameEx(ZVQHandle handle, const void* frame, uint32_t frame_length, void* image,
                     uint32_t image_capacity, int* quality);

/* ---- worker-thread mode ----
 * One worker thread per handle encodes or decodes without pause, fed by a
 * read callback or ZVQPut*, drained by a write callback or ZVQGet*. A
 * callback moves exactly count bytes and returns count; any other result
 * ends the worker. Ring sizes of 0 take the defaults. ZVQStop ends the
 * worker and releases its rings and buffers. */
typedef int (*ZVQIoFn)(void* ctx, void* buffer, int count);
int ZVQStartEncoder(ZVQHandle handle, ZVQIoFn read_fn, void* read_ctx, ZVQIoFn write_fn, void* write_ctx,
                    int in_ring_size, int out_ring_size);
int ZVQStartDecoder(ZVQHandle handle, ZVQIoFn read_fn, void* read_ctx, ZVQIoFn write_fn, void* write_ctx,
                    int in_ring_size, int out_ring_size);
int ZVQPutImage(ZVQHandle handle, const void* buffer, int n);
int ZVQPutFrame(ZVQHandle handle, const void* buffer, int n);
/* buffer: at least ZVQMaxFrameSize() bytes of the handle as it was started.
 * Returns the frame's length (header included). */
int ZVQGetFrame(ZVQHandle handle, void* buffer);
/* buffer: one image of the handle as it was started: width x height x image
 * bits / 8, or, with an image format that is a frame format, the sample
 * planes of the padded picture (a handle started unconfigured: of the first
 * image's picture). Returns the image's length; an image longer than that
 * (the stream changed the picture size) is skipped with -3. */
int ZVQGetImage(ZVQHandle handle, void* buffer);

/* ---- frame header utilities ---- */
uint32_t ZVQHeaderChecksum(const void* buffer, int n);
void ZVQHeaderChain(void* out, const uint32_t* words, int n);
void ZVQHeaderUnchain(const void* chained, uint32_t* words, int n);
uint32_t ZVQGetVersion(void);
uint32_t ZVQGetFrameVersion(const void* frame);
/* text: at least 457 bytes, or null to write the dump to the codec log. */
void ZVQDumpFrameHeader(const void* frame, char* text);
int ZVQCheckFrameHeader(const ZVQFrameHeader* header);

/* ---- codec log ---- */
int ZVQSetLogFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ORV_CODEC_ZVQ_H */
