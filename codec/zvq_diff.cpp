/*
 * Copies or XORs the coefficient tiles of marked blocks between whole coefficient planes and three
 * packed streams (Y, C1, C2), and scatters them back for decoding. Layout444 and Layout420 give
 * each tile's size and where the chroma planes start. The encoding walks (Gather, DiffXor, Fused)
 * visit blocks in map order and append each marked block's tiles to the streams. Apply reverses
 * this. The XOR walks read a reference laid out like the planes, then overwrite each coded tile of
 * it with the fresh coefficients. Fused produces both methods' data in one pass.
 */
#include "zvq_diff.h"

#include <string.h>

namespace {

// These matrix sizes give tiles of 64, 256 or 1024 bytes. All are multiples of 4, as XorTile
// needs, and each has a FusedWalk instantiation.
bool Handled(int32_t m) {
  return m == 8 || m == 16 || m == 32;
}

// Plane layout of one plane kind: offsets of C1 and C2 in the coefficient
// planes and the tile sizes of the luma and chroma planes.
struct Layout {
  uint32_t tile;
  uint32_t chroma_tile;
  uint32_t c1;
  uint32_t c2;
  uint32_t blocks;
};

// All three planes hold samples bytes, so C1 starts at samples and C2 at 2*samples. For example,
// m=8 and samples=4096 give tile 64, c1 4096, c2 8192 and 64 blocks.
Layout Layout444(int32_t m, uint32_t samples) {
  uint32_t t = (uint32_t)(m * m);
  return Layout{t, t, samples, 2 * samples, samples / t};
}

// Chroma tiles and planes are a quarter of the luma ones. For example, m=16 and samples=65536 give
// tile 256, chroma tile 64, c1 65536, c2 81920 and 256 blocks.
Layout Layout420(int32_t m, uint32_t samples) {
  uint32_t t = (uint32_t)(m * m);
  return Layout{t, t / 4, samples, samples + samples / 4, samples / t};
}

// The P luma tiles come first, then two chroma streams of P tiles each. For 4:4:4 with m=8 and
// p=10 this is 640+1280=1920, the value ZVQDiffLength444 gives.
uint32_t StreamLength(const Layout& l, uint32_t p) {
  return p * l.tile + 2 * (p * l.chroma_tile);
}

// Each step XORs one 4-byte word through memcpy, so no alignment is needed, but n must be a
// multiple of 4. out may be the same pointer as a, because each word is read before it is written.
inline void XorTile(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 4) {
    uint32_t x, y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    x ^= y;
    memcpy(out + i, &x, 4);
  }
}

// The streams lie back to back: Y at 0, C1 at p*tile, C2 at p*(tile+chroma_tile). Each marked
// block adds one tile to each stream. p should equal the number of marked blocks so the streams
// meet exactly. The full length is returned whatever the walk found.
int32_t Gather(const Layout& l, const uint8_t* coef, uint8_t* diff, const uint8_t* map, uint32_t p) {
  uint8_t* y = diff;
  uint8_t* c1 = diff + p * l.tile;
  uint8_t* c2 = c1 + p * l.chroma_tile;
  for (uint32_t b = 0; b < l.blocks; ++b) {
    if (!map[b]) continue;
    memcpy(y, coef + b * l.tile, l.tile);
    memcpy(c1, coef + l.c1 + b * l.chroma_tile, l.chroma_tile);
    memcpy(c2, coef + l.c2 + b * l.chroma_tile, l.chroma_tile);
    y += l.tile;
    c1 += l.chroma_tile;
    c2 += l.chroma_tile;
  }
  return (int32_t)StreamLength(l, p);
}

// out = new ^ reference, then reference = new, tile by tile.
inline void DiffTile(uint8_t* out, const uint8_t* fresh, uint8_t* ref, uint32_t n) {
  // The XOR must read ref before memcpy replaces it with fresh.
  XorTile(out, fresh, ref, n);
  memcpy(ref, fresh, n);
}

// The reference uses the same offsets as the coefficient planes. Only the tiles of marked blocks
// are XORed and refreshed; unmarked blocks keep their old reference bytes.
int32_t DiffXor(const Layout& l, const uint8_t* coef, uint8_t* ref, uint8_t* diff, const uint8_t* map,
                uint32_t p) {
  uint8_t* y = diff;
  uint8_t* c1 = diff + p * l.tile;
  uint8_t* c2 = c1 + p * l.chroma_tile;
  for (uint32_t b = 0; b < l.blocks; ++b) {
    if (!map[b]) continue;
    uint32_t yo = b * l.tile, co = b * l.chroma_tile;
    DiffTile(y, coef + yo, ref + yo, l.tile);
    DiffTile(c1, coef + l.c1 + co, ref + l.c1 + co, l.chroma_tile);
    DiffTile(c2, coef + l.c2 + co, ref + l.c2 + co, l.chroma_tile);
    y += l.tile;
    c1 += l.chroma_tile;
    c2 += l.chroma_tile;
  }
  return (int32_t)StreamLength(l, p);
}

// Method A and method B of one tile: a = fresh, b = fresh ^ ref, ref = fresh.
// A fixed tile size lets the compiler keep the three streams in registers.
template <uint32_t N>
inline void FusedTile(const uint8_t* fresh, uint8_t* ref, uint8_t* a, uint8_t* b) {
  if (a) memcpy(a, fresh, N);
  if (b) XorTile(b, fresh, ref, N);
  memcpy(ref, fresh, N);
}

// T and C are the luma and chroma tile sizes, fixed at compile time. The stream offsets match
// Gather and DiffXor, so diff_a gets Gather's bytes and diff_b gets DiffXor's.
template <uint32_t T, uint32_t C>
void FusedWalk(const Layout& l, const uint8_t* coef, uint8_t* ref, uint8_t* diff_a, uint8_t* diff_b,
               const uint8_t* map, uint32_t p) {
  const uint32_t c1 = p * T, c2 = c1 + p * C;
  uint32_t y = 0, c = 0;
  for (uint32_t b = 0; b < l.blocks; ++b) {
    if (!map[b]) continue;
    const uint32_t yo = b * T, co = b * C;
    FusedTile<T>(coef + yo, ref + yo, diff_a ? diff_a + y : nullptr, diff_b ? diff_b + y : nullptr);
    FusedTile<C>(coef + l.c1 + co, ref + l.c1 + co, diff_a ? diff_a + c1 + c : nullptr,
                 diff_b ? diff_b + c1 + c : nullptr);
    FusedTile<C>(coef + l.c2 + co, ref + l.c2 + co, diff_a ? diff_a + c2 + c : nullptr,
                 diff_b ? diff_b + c2 + c : nullptr);
    y += T;
    c += C;
  }
}

// Every block marked: each stream is its plane whole, and the planes lie
// back to back like the streams, so the walk is one pass over the planes.
void FusedWhole(const uint8_t* coef, uint8_t* ref, uint8_t* diff_a, uint8_t* diff_b, uint32_t n) {
  // With every block marked, n equals the plane total. For example, 4:2:0 with m=8 and
  // samples=4096 gives 64*64 + 2*64*16 = 6144 = 1.5*samples. So the streams are the planes
  // themselves.
  if (diff_a) memcpy(diff_a, coef, n);
  if (diff_b) {
    // Whole words go through XorTile; any remainder below 4 bytes is XORed byte by byte.
    const uint32_t words = n & ~3u;
    XorTile(diff_b, coef, ref, words);
    for (uint32_t i = words; i < n; ++i) diff_b[i] = coef[i] ^ ref[i];
  }
  memcpy(ref, coef, n);
}

int32_t Fused(const Layout& l, int32_t m, const uint8_t* coef, uint8_t* ref, uint8_t* diff_a, uint8_t* diff_b,
              const uint8_t* map, uint32_t p) {
  const uint32_t length = StreamLength(l, p);
  // The one-pass shortcut applies only when p covers every block and the map has no zero byte.
  if (p == l.blocks && !memchr(map, 0, l.blocks)) {
    FusedWhole(coef, ref, diff_a, diff_b, length);
    return (int32_t)length;
  }
  // A chroma tile smaller than the luma tile marks the 4:2:0 layout.
  const bool quarter = l.chroma_tile != l.tile;
  switch (m) {
    case 8:
      if (quarter)
        FusedWalk<64, 16>(l, coef, ref, diff_a, diff_b, map, p);
      else
        FusedWalk<64, 64>(l, coef, ref, diff_a, diff_b, map, p);
      break;
    case 16:
      if (quarter)
        FusedWalk<256, 64>(l, coef, ref, diff_a, diff_b, map, p);
      else
        FusedWalk<256, 256>(l, coef, ref, diff_a, diff_b, map, p);
      break;
    // Handled has already limited m to 8, 16 or 32, so only 32 reaches here.
    default:
      if (quarter)
        FusedWalk<1024, 256>(l, coef, ref, diff_a, diff_b, map, p);
      else
        FusedWalk<1024, 1024>(l, coef, ref, diff_a, diff_b, map, p);
      break;
  }
  return (int32_t)length;
}

// This undoes the encoding walks. Counting taken blocks stops the walk after p tiles even if the
// map marks more. The XOR form recovers fresh only when coef holds the same bytes as the encoder's
// reference. The copy form overwrites. Unmarked blocks are never touched.
template <bool kXor>
void Apply(const Layout& l, const uint8_t* diff, uint8_t* coef, const uint8_t* map, uint32_t p) {
  const uint8_t* y = diff;
  const uint8_t* c1 = diff + p * l.tile;
  const uint8_t* c2 = c1 + p * l.chroma_tile;
  uint32_t taken = 0;
  for (uint32_t b = 0; b < l.blocks && taken < p; ++b) {
    if (!map[b]) continue;
    uint8_t* ty = coef + b * l.tile;
    uint8_t* t1 = coef + l.c1 + b * l.chroma_tile;
    uint8_t* t2 = coef + l.c2 + b * l.chroma_tile;
    if (kXor) {
      XorTile(ty, ty, y, l.tile);
      XorTile(t1, t1, c1, l.chroma_tile);
      XorTile(t2, t2, c2, l.chroma_tile);
    } else {
      memcpy(ty, y, l.tile);
      memcpy(t1, c1, l.chroma_tile);
      memcpy(t2, c2, l.chroma_tile);
    }
    y += l.tile;
    c1 += l.chroma_tile;
    c2 += l.chroma_tile;
    ++taken;
  }
}

}  // namespace

// For example, P=10 and m=16 give 3*10*256 = 7680.
uint32_t ZVQDiffLength444(uint32_t predictions, int32_t matrix) {
  return Handled(matrix) ? 3 * predictions * (uint32_t)(matrix * matrix) : 0;
}

// Chroma adds half the luma size. For example, P=10 and m=8 give t=640 and a total of 960, which
// equals 640 + 2*10*16.
uint32_t ZVQDiffLength420(uint32_t predictions, int32_t matrix) {
  if (!Handled(matrix)) return 0;
  uint32_t t = predictions * (uint32_t)(matrix * matrix);
  return t + t / 2;
}

int32_t ZVQGatherBlocks444(const uint8_t* coefficients, uint8_t* diff, const uint8_t* time_map,
                           uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return Gather(Layout444(matrix, samples), coefficients, diff, time_map, predictions);
}

int32_t ZVQGatherBlocks420(const uint8_t* coefficients, uint8_t* diff, const uint8_t* time_map,
                           uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return Gather(Layout420(matrix, samples), coefficients, diff, time_map, predictions);
}

int32_t ZVQDiffXor444(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff, const uint8_t* time_map,
                      uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return DiffXor(Layout444(matrix, samples), coefficients, reference, diff, time_map, predictions);
}

int32_t ZVQDiffXor420(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff, const uint8_t* time_map,
                      uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return DiffXor(Layout420(matrix, samples), coefficients, reference, diff, time_map, predictions);
}

int32_t ZVQGatherDiffXor444(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff_a, uint8_t* diff_b,
                            const uint8_t* time_map, uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return Fused(Layout444(matrix, samples), matrix, coefficients, reference, diff_a, diff_b, time_map,
               predictions);
}

int32_t ZVQGatherDiffXor420(const uint8_t* coefficients, uint8_t* reference, uint8_t* diff_a, uint8_t* diff_b,
                            const uint8_t* time_map, uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  return Fused(Layout420(matrix, samples), matrix, coefficients, reference, diff_a, diff_b, time_map,
               predictions);
}

int32_t ZVQScatterBlocks444(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                            uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  Apply<false>(Layout444(matrix, samples), diff, coefficients, time_map, predictions);
  // The return value is the whole plane size, 3*samples, not the length of the difference data.
  return (int32_t)(3 * samples);
}

int32_t ZVQScatterBlocks420(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                            uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  Apply<false>(Layout420(matrix, samples), diff, coefficients, time_map, predictions);
  // The 4:2:0 planes total samples plus two quarter planes.
  return (int32_t)(samples + samples / 2);
}

int32_t ZVQUndoDiffXor444(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                          uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  Apply<true>(Layout444(matrix, samples), diff, coefficients, time_map, predictions);
  return (int32_t)(3 * samples);
}

int32_t ZVQUndoDiffXor420(const uint8_t* diff, uint8_t* coefficients, const uint8_t* time_map,
                          uint32_t predictions, int32_t matrix, uint32_t samples) {
  if (!Handled(matrix)) return 0;
  Apply<true>(Layout420(matrix, samples), diff, coefficients, time_map, predictions);
  return (int32_t)(samples + samples / 2);
}

uint32_t ZVQCountMarked(const uint8_t* time_map, uint32_t mapsize) {
  uint32_t n = 0;
  // Any non-zero byte counts as marked, matching the map test the walks use.
  for (uint32_t b = 0; b < mapsize; ++b) n += time_map[b] != 0;
  return n;
}
