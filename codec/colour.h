// ZVQ colour stages: image pixels <-> sample planes.
//
// Forward (encoder): the marked blocks of an image become the Y/C1/C2 planes of
// frame formats 140..143, or the blue/green/red planes of 132.
// Inverse (decoder output): the same planes become pixels again, for the
// blocks that a block map marks.
//
// All functions are stateless: buffers, map and geometry in, byte count out.
// A block is converted when its map byte is not 0. Samples and pixels that a
// call does not convert keep their values. The layout of the planes (tiles in
// block order, the packed bottom partial block row, the 4:2:0 odd-remainder
// rule) is described in colour_walk.h.
#ifndef ORV_CODEC_COLOUR_H
#define ORV_CODEC_COLOUR_H

#include <cstdint>

// Forward conversions. Result: 3 x S (132, 140) or S + S/2 (141..143) bytes
// of planes; 0 with nothing written for an image format outside the eight
// supported ones or a matrix other than 8, 16 and 32. The planar converter
// alone reports 3 x S also when it cannot convert (it then writes nothing);
// it converts at block size 16 too, by the same walk as at 8 and 32.
int ZVQImageToFrame444(const void* image, uint8_t* planes, const uint8_t* time_map, int width, int height,
                       int matrix, int image_format);
int ZVQImageToFrame420Mean(const void* image, uint8_t* planes, const uint8_t* time_map, int width, int height,
                           int matrix, int image_format);
int ZVQImageToFrame420Corner(const void* image, uint8_t* planes, const uint8_t* time_map, int width,
                             int height, int matrix, int image_format);
int ZVQImageToFrame420Diagonal(const void* image, uint8_t* planes, const uint8_t* time_map, int width,
                               int height, int matrix, int image_format);
int ZVQImageToPlanarBGR(const void* image, uint8_t* planes, const uint8_t* time_map, int matrix, int width,
                        int height, int image_format);
// The conversion of frame format 132 or 140..143 as above, copying every
// converted block's pixels on the way to the same place of `reference` (an
// image of the same size and layout), so the picture is read once: with
// every block marked and a size of whole blocks, the reference ends as a
// copy of the image. -1, with nothing written, when it cannot convert.
int ZVQImageToFrameCopy(unsigned frame_format, const void* image, uint8_t* planes, const uint8_t* time_map,
                        int width, int height, int matrix, int image_format, uint8_t* reference);

// Inverse conversions. Result: width x height x bytes per pixel; 0 with
// nothing written for an unsupported image format or matrix (planar
// included: 8, 16 and 32 convert), or an empty picture. multi_core is
// accepted and changes nothing.
int ZVQFrame444ToImage(const uint8_t* planes, void* image, const uint8_t* map, int multi_core, int width,
                       int height, int matrix, int image_format);
// Frame formats 141, 142 and 143 alike: every chroma sample goes to the four
// pixels of its 2x2 group.
int ZVQFrame420ToImage(const uint8_t* planes, void* image, const uint8_t* map, int multi_core, int width,
                       int height, int matrix, int image_format);
int ZVQPlanarBGRToImage(const uint8_t* planes, void* image, const uint8_t* map, int matrix, int width,
                        int height, int image_format);

#endif
