// AVX2 kernels, chosen at run time on processors that have AVX2. This file
// alone is compiled with -mavx2 (codec/simd.cmake, in every target); it includes nothing that
// could leave a shared inline function built for AVX2 behind (see
// simd_dct.h), and the table borrows the SSE2 kernels where a wider one does
// not pay.
#include "codec/zvq_simd.h"

#if defined(__AVX2__)

#include <immintrin.h>
#include <string.h>

#include "codec/simd_dct.h"
#include "codec/simd_dct4_lanes.h"

namespace {

// 256-bit operations: every one works inside each 128-bit lane exactly as
// its SSE2 namesake, so one register carries two independent problems.
struct V256 {
  using R = __m256i;
  static R Set32(int32_t v) { return _mm256_set1_epi32(v); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm256_sub_epi32(a, b); }
  static R Madd(R a, R b) { return _mm256_madd_epi16(a, b); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Lo16(R a, R b) { return _mm256_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm256_unpackhi_epi16(a, b); }
  static R Lo32(R a, R b) { return _mm256_unpacklo_epi32(a, b); }
  static R Hi32(R a, R b) { return _mm256_unpackhi_epi32(a, b); }
  static R Lo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  static R Hi64(R a, R b) { return _mm256_unpackhi_epi64(a, b); }
  static R Packs32(R a, R b) { return _mm256_packs_epi32(a, b); }
  static R Packs16(R a, R b) { return _mm256_packs_epi16(a, b); }
  // The float quantiser's steps (simd_dct.h).
  using F = __m256;
  static F CvtF(R a) { return _mm256_cvtepi32_ps(a); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static R TruncF(F a) { return _mm256_cvttps_epi32(a); }
  template <int n>
  static R Srai32(R a) {
    return _mm256_srai_epi32(a, n);
  }
  template <int n>
  static R Slli32(R a) {
    return _mm256_slli_epi32(a, n);
  }
};

using Dct = simd_dct::Kernels<V256>;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline __m128i Load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline __m256i Join(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Up to `capacity` marked blocks from *b on; returns how many.
inline int PickMarked(const uint8_t* time_map, int32_t blocks, int32_t* b, int32_t* pick, int capacity) {
  int n = 0;
  for (; *b < blocks && n < capacity; ++*b)
    if (time_map[*b]) pick[n++] = *b;
  for (int k = n; k < capacity && n > 0; ++k) pick[k] = pick[0];
  return n;
}

// Shuffle masks that move Block8's row-pair bytes into zig-zag order:
// chunk c (output bytes 16c..16c+15) of each lane gathers from output
// register i the bytes that belong there.
void Zigzag8Masks(__m256i masks[4][4]) {
  uint8_t source[64];
  simd_dct::Zigzag8Sources(source);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) {
      alignas(16) uint8_t m[16];
      for (int k = 0; k < 16; ++k) {
        const uint8_t s = source[16 * c + k];
        m[k] = s / 16 == i ? static_cast<uint8_t>(s % 16) : 0x80;
      }
      const __m128i x = Load128(m);
      masks[c][i] = Join(x, x);
    }
}

// The 8x8 transform with AVX2's 32-bit multiply and per-lane shifts: the
// first pass as in simd_dct.h (pmaddwd on 16-bit samples), then the 32-bit
// results transposed and the second pass on them directly, even part folded
// down to the 2-point level, and the quantiser as one variable shift. The
// arithmetic is still the exact product, so the bytes are the scalar ones.
constexpr int F8(int k, int i) {
  return ZVQForwardBasis8.row[k][i];
}
static_assert(F8(0, 0) == F8(0, 1) && F8(4, 0) == -F8(4, 1), "even rows 0 and 4 fold");
static_assert(F8(2, 3) == -F8(2, 0) && F8(2, 2) == -F8(2, 1), "even row 2 folds");
static_assert(F8(6, 3) == -F8(6, 0) && F8(6, 2) == -F8(6, 1), "even row 6 folds");

// The passes' 32-bit factors as broadcast registers that the kernels fill
// once a call and then read from memory: left as immediates, the compiler
// rebuilds them in every block (three instructions each, two on the shuffle
// port) or turns the multiply into shifts and adds, more instructions than
// the multiply's two.
template <int kCount>
struct Factors {
  __m256i k[kCount];
};
template <int kCount>
Factors<kCount> MakeFactors(const int32_t (&values)[kCount]) {
  Factors<kCount> f;
  for (int i = 0; i < kCount; ++i) f.k[i] = _mm256_set1_epi32(values[i]);
  // Opaque from here on: the loop loads the factors as operands.
  __asm__ volatile("" : : "r"(f.k) : "memory");
  return f;
}

inline __m256i Mul(__m256i a, const __m256i& k) {
  return _mm256_mullo_epi32(a, k);
}

// 4x4 int32 transpose inside each lane.
inline void Transpose4x32(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t2);
  b = _mm256_unpackhi_epi64(t0, t2);
  c = _mm256_unpacklo_epi64(t1, t3);
  d = _mm256_unpackhi_epi64(t1, t3);
}

// The odd rows of the basis are c1 c3 c5 c7 in the pattern below, so the
// odd half of the 8-point pass takes the rotation form: 9 products instead
// of 16. It is an identity in the coefficients whatever their values, and
// every step is a ring operation modulo 2^32 (mullo, add), so the results
// are the plain sums exactly; nothing even comes near wrapping (first-pass
// results below 2^18, so |d| < 2^19 times at most 281, |z3 + z4| < 2^21
// times 107).
constexpr int kC1 = F8(1, 0), kC3 = F8(1, 1), kC5 = F8(1, 2), kC7 = F8(1, 3);
static_assert(F8(3, 0) == kC3 && F8(3, 1) == -kC7 && F8(3, 2) == -kC1 && F8(3, 3) == -kC5, "odd row 3");
static_assert(F8(5, 0) == kC5 && F8(5, 1) == -kC1 && F8(5, 2) == kC7 && F8(5, 3) == kC3, "odd row 5");
static_assert(F8(7, 0) == kC7 && F8(7, 1) == -kC5 && F8(7, 2) == kC3 && F8(7, 3) == -kC1, "odd row 7");

// The factors of Pass32, in the order it takes them.
enum : int { kDc8, kRow2a, kRow2b, kRow6a, kRow6b, kZ5, kZ1, kZ2, kZ3, kZ4, kD0, kD1, kD2, kD3, kFactors8 };
Factors<kFactors8> MakeFactors8() {
  return MakeFactors<kFactors8>({F8(0, 0), F8(2, 0), F8(2, 1), F8(6, 0), F8(6, 1), kC3, kC7 - kC3, -kC1 - kC3,
                                 -kC3 - kC5, kC5 - kC3, kC1 + kC3 - kC5 - kC7, kC1 + kC3 + kC5 - kC7,
                                 kC1 + kC3 - kC5 + kC7, kC3 + kC5 - kC1 - kC7});
}
static_assert(F8(4, 0) == F8(0, 0), "rows 0 and 4 share their magnitude");

// Second pass over the columns u of one half (u 0..3 or 4..7): y[k] for the
// eight frequencies from x[j], j = 0..7.
inline void Pass32(const __m256i* x, __m256i* y, const Factors<kFactors8>& f) {
  __m256i s[4], d[4];
  for (int j = 0; j < 4; ++j) {
    s[j] = _mm256_add_epi32(x[j], x[7 - j]);
    d[j] = _mm256_sub_epi32(x[j], x[7 - j]);
  }
  const __m256i e0 = _mm256_add_epi32(s[0], s[3]), e1 = _mm256_add_epi32(s[1], s[2]);
  const __m256i e2 = _mm256_sub_epi32(s[0], s[3]), e3 = _mm256_sub_epi32(s[1], s[2]);
  y[0] = Mul(_mm256_add_epi32(e0, e1), f.k[kDc8]);
  y[4] = Mul(_mm256_sub_epi32(e0, e1), f.k[kDc8]);
  y[2] = _mm256_add_epi32(Mul(e2, f.k[kRow2a]), Mul(e3, f.k[kRow2b]));
  y[6] = _mm256_add_epi32(Mul(e2, f.k[kRow6a]), Mul(e3, f.k[kRow6b]));
  // y1 = c1 d0 + c3 d1 + c5 d2 + c7 d3 and so on: each d's own product
  // plus two of the shared ones, z5 = c3 (d0 + d1 + d2 + d3) in z3 and z4.
  const __m256i z3 = _mm256_add_epi32(d[1], d[3]), z4 = _mm256_add_epi32(d[0], d[2]);
  const __m256i z5 = Mul(_mm256_add_epi32(z3, z4), f.k[kZ5]);
  const __m256i p1 = Mul(_mm256_add_epi32(d[0], d[3]), f.k[kZ1]);
  const __m256i p2 = Mul(_mm256_add_epi32(d[1], d[2]), f.k[kZ2]);
  const __m256i p3 = _mm256_add_epi32(Mul(z3, f.k[kZ3]), z5);
  const __m256i p4 = _mm256_add_epi32(Mul(z4, f.k[kZ4]), z5);
  y[1] = _mm256_add_epi32(Mul(d[0], f.k[kD0]), _mm256_add_epi32(p1, p4));
  y[3] = _mm256_add_epi32(Mul(d[1], f.k[kD1]), _mm256_add_epi32(p2, p3));
  y[5] = _mm256_add_epi32(Mul(d[2], f.k[kD2]), _mm256_add_epi32(p2, p4));
  y[7] = _mm256_add_epi32(Mul(d[3], f.k[kD3]), _mm256_add_epi32(p1, p3));
}

// The samples go in as they are, 0..255, not centred on 0: every basis row
// but the first sums to zero, so the offset of 128 reaches only the DC
// coefficient, as F[0][0]^2 * 64 * 128, which is taken off it once (the same
// integers; the sums keep well inside their ranges: eight samples sum to at
// most 2040 in the 16-bit first pass, |DC| < 2^28).
constexpr int32_t RowSum8(int k) {
  int32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += F8(k, i);
  return sum;
}
static_assert(RowSum8(1) == 0 && RowSum8(2) == 0 && RowSum8(3) == 0 && RowSum8(4) == 0 && RowSum8(5) == 0 &&
                  RowSum8(6) == 0 && RowSum8(7) == 0,
              "only the first row sees the sample bias");
constexpr int32_t kDcBias8 = F8(0, 0) * F8(0, 0) * 64 * 128;

// x: the sample rows as words, 0..255. shifts[v][0] for u 0..3 and
// [v][1] for u 4..7: 16 + the quantiser shift.
inline void Block8(const __m256i* x, const __m256i (*shifts)[2], const Factors<kFactors8>& f, __m256i* out) {
  __m256i lo[8], hi[8];
  Dct::Pass8(x, lo, hi);
  // Columns j of the first-pass results, u 0..3 (ul) and 4..7 (uh).
  __m256i ul[8] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
  __m256i uh[8] = {lo[4], lo[5], lo[6], lo[7], hi[4], hi[5], hi[6], hi[7]};
  Transpose4x32(ul[0], ul[1], ul[2], ul[3]);
  Transpose4x32(ul[4], ul[5], ul[6], ul[7]);
  Transpose4x32(uh[0], uh[1], uh[2], uh[3]);
  Transpose4x32(uh[4], uh[5], uh[6], uh[7]);
  __m256i cl[8], ch[8];
  Pass32(ul, cl, f);
  Pass32(uh, ch, f);
  cl[0] = _mm256_sub_epi32(cl[0], _mm256_setr_epi32(kDcBias8, 0, 0, 0, kDcBias8, 0, 0, 0));
  __m256i q[8];
  for (int v = 0; v < 8; ++v) {
    const __m256i ql = _mm256_sign_epi32(_mm256_srlv_epi32(_mm256_abs_epi32(cl[v]), shifts[v][0]), cl[v]);
    const __m256i qh = _mm256_sign_epi32(_mm256_srlv_epi32(_mm256_abs_epi32(ch[v]), shifts[v][1]), ch[v]);
    q[v] = _mm256_packs_epi32(ql, qh);
  }
  for (int i = 0; i < 4; ++i) out[i] = _mm256_packs_epi16(q[2 * i], q[2 * i + 1]);
}

// Two marked 8x8 blocks at a time, one in each lane.
void Plane8(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  // 16 + shift of coefficient (u, v) at entry v * 8 + u, for levels 0 and quality.
  alignas(16) int32_t shift[2][64];
  for (int l = 0; l < 2; ++l) {
    const int32_t* row = ZVQShiftTable8.row[simd_dct::Row(l ? quality : 0, 6)];
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) shift[l][v * 8 + u] = 16 + row[u * 8 + v];
  }
  // The shift registers of the four level pairs (first block, second block).
  __m256i pair_shifts[4][8][2];
  for (int combo = 0; combo < 4; ++combo)
    for (int v = 0; v < 8; ++v)
      for (int half = 0; half < 2; ++half)
        pair_shifts[combo][v][half] =
            Join(Load128(shift[combo & 1] + v * 8 + 4 * half), Load128(shift[combo >> 1] + v * 8 + 4 * half));
  __m256i masks[4][4];
  Zigzag8Masks(masks);
  const Factors<kFactors8> factors = MakeFactors8();
  const __m256i zero = _mm256_setzero_si256();
  simd_dct::PageAhead ahead;
  int32_t b = 0;
  for (;;) {
    int32_t pick[2];
    const int n = PickMarked(time_map, blocks, &b, pick, 2);
    if (n == 0) break;
    ahead.At(samples, coefficients, static_cast<intptr_t>(pick[1]) * 64);
    const uint8_t* s0 = samples + static_cast<intptr_t>(pick[0]) * 64;
    const uint8_t* s1 = samples + static_cast<intptr_t>(pick[1]) * 64;
    const int combo = (time_map[pick[0]] != 1) | (time_map[pick[1]] != 1) << 1;
    __m256i x[8], out[4];
    // Two rows of each block a load, widened inside the lanes: two shuffles
    // a row pair, where a widening across lanes would take two a row.
    for (int i = 0; i < 4; ++i) {
      const __m256i rows = Join(Load128(s0 + 16 * i), Load128(s1 + 16 * i));
      x[2 * i] = _mm256_unpacklo_epi8(rows, zero);
      x[2 * i + 1] = _mm256_unpackhi_epi8(rows, zero);
    }
    Block8(x, pair_shifts[combo], factors, out);
    int8_t* c0 = coefficients + static_cast<intptr_t>(pick[0]) * 64;
    int8_t* c1 = coefficients + static_cast<intptr_t>(pick[1]) * 64;
    for (int c = 0; c < 4; ++c) {
      const __m256i z = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(out[0], masks[c][0]), _mm256_shuffle_epi8(out[1], masks[c][1])),
          _mm256_or_si256(_mm256_shuffle_epi8(out[2], masks[c][2]),
                          _mm256_shuffle_epi8(out[3], masks[c][3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c0 + 16 * c), _mm256_castsi256_si128(z));
      if (n > 1) _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + 16 * c), _mm256_extracti128_si256(z, 1));
    }
  }
}

// What the 4x4 kernel of simd_dct4_lanes.h needs beyond V256: block k in
// the low lane, block k + 8 in the high one.
template <>
struct simd_dct4::Ops<256> : V256 {
  static constexpr int kGroup = 16;
  static R Load(const uint8_t* const* block, int k) { return Join(Load128(block[k]), Load128(block[k + 8])); }
  static void Store(R v, int8_t* const* block, int k, int n) {
    if (k < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(block[k]), _mm256_castsi256_si128(v));
    if (k + 8 < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(block[k + 8]), _mm256_extracti128_si256(v, 1));
  }
  static R Zero() { return _mm256_setzero_si256(); }
  static R Set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  static F SetF(float v) { return _mm256_set1_ps(v); }
  static R Load32(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static R Sign16(R a) { return _mm256_srai_epi16(a, 15); }
  static R Select(R mask, R a, R b) { return _mm256_blendv_epi8(b, a, mask); }
  static F SelectF(R mask, F a, F b) { return _mm256_blendv_ps(b, a, _mm256_castsi256_ps(mask)); }
  static R MulhiU16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R Lo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
};

// Sixteen marked 4x4 blocks at a time, eight in each lane, one a word lane
// (simd_dct4_lanes.h, as the 128-bit tables).
void Plane4(const uint8_t* samples, int8_t* coefficients, const uint8_t* time_map, int32_t blocks,
            int32_t quality) {
  simd_dct4::Plane4<256, Dct>(samples, coefficients, time_map, blocks, quality);
}

// ---- colour ----

// One channel (byte c of every pixel) of two rows of eight 32-bit pixels as
// int16: lane 0 holds row a pixels 0..3 then row b pixels 0..3, lane 1 the
// same for pixels 4..7.
inline __m256i Channel(__m256i a, __m256i b, int c) {
  const __m256i from_a = _mm256_setr_epi8(
      (char)c, -128, (char)(c + 4), -128, (char)(c + 8), -128, (char)(c + 12), -128, -128, -128, -128, -128,
      -128, -128, -128, -128, (char)c, -128, (char)(c + 4), -128, (char)(c + 8), -128, (char)(c + 12), -128,
      -128, -128, -128, -128, -128, -128, -128, -128);
  const __m256i from_b =
      _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, (char)c, -128, (char)(c + 4), -128,
                       (char)(c + 8), -128, (char)(c + 12), -128, -128, -128, -128, -128, -128, -128, -128,
                       -128, (char)c, -128, (char)(c + 4), -128, (char)(c + 8), -128, (char)(c + 12), -128);
  return _mm256_or_si256(_mm256_shuffle_epi8(a, from_a), _mm256_shuffle_epi8(b, from_b));
}

inline __m256i LumaOf(__m256i r, __m256i g, __m256i b) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(r, g), b), _mm256_set1_epi16(0x5555));
}

// (2a - b - c + 510) >> 2, never negative.
inline __m256i DiffOf(__m256i a, __m256i b, __m256i c) {
  const __m256i t = _mm256_sub_epi16(_mm256_add_epi16(a, a), _mm256_add_epi16(b, c));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(510)), 2);
}

// Bytes packed from Channel's layout back into rows: the result's quadwords
// are row a of the first input, row b of it, then the same for the second.
inline __m256i Rows(__m256i x, __m256i y) {
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(x, y), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline void StoreRows(__m256i v, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q1), _mm_srli_si128(lo, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q2), hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q3), _mm_srli_si128(hi, 8));
}

// Four rows a step, so that each plane's four tile rows are one register:
// at the usual side of 8 they lie back to back, one store a plane.
void Ycc444(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, size_t S, int row) {
  for (int j = 0; j < 8; j += 4, pixels += 4 * stride, y += 4 * row) {
    __m256i luma[2], c1[2], c2[2];
    for (int k = 0; k < 2; ++k) {
      const uint8_t* p = pixels + 2 * k * stride;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride));
      const __m256i c0 = Channel(a, b, 0), g = Channel(a, b, 1), c2nd = Channel(a, b, 2);
      const __m256i r = red_first ? c0 : c2nd, bl = red_first ? c2nd : c0;
      luma[k] = LumaOf(r, g, bl);
      c1[k] = DiffOf(r, g, bl);
      c2[k] = DiffOf(bl, g, r);
    }
    const __m256i planes[3] = {Rows(luma[0], luma[1]), Rows(c1[0], c1[1]), Rows(c2[0], c2[1])};
    for (int c = 0; c < 3; ++c) {
      uint8_t* q = y + c * S;
      if (row == 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), planes[c]);
      else
        StoreRows(planes[c], q, q + row, q + 2 * row, q + 3 * row);
    }
  }
}

// pmaddubsw weights w0, w1, w2 for the bytes 0, 1, 2 of every pixel (byte 3,
// the unused one, weighs 0).
inline __m256i PixelWeights(int w0, int w1, int w2) {
  return _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(w0 & 0xFF) |
                                            static_cast<uint32_t>(w1 & 0xFF) << 8 |
                                            static_cast<uint32_t>(w2 & 0xFF) << 16));
}

// The weighted sum of the three channels of every pixel as int32, in pixel
// order (lane 0 pixels 0..3, lane 1 pixels 4..7). Two rows given as their
// pmaddubsw words added first give the sum over both rows: every word stays
// within +-1020, no saturation.
inline __m256i PixelSums(__m256i words) {
  return _mm256_madd_epi16(words, _mm256_set1_epi16(1));
}

// Two rows a step: every channel sum by pmaddubsw against fixed weights, the
// colour differences (2 r - g - b and 2 b - g - r) of both rows added as
// words, then summed per pixel and per pair of pixels: the group sums of
// 2 sr - sg - sb (within +-2040, so they pack to words exactly). The block's
// samples are gathered whole before anything is stored: the luma tile as two
// registers of four rows, both chroma tiles in one, so that a block of an
// 8x8 plane takes four stores.
void Ycc420(const uint8_t* pixels, size_t stride, int red_first, uint8_t* y, uint8_t* c1, uint8_t* c2,
            int row) {
  const __m256i ones = PixelWeights(1, 1, 1);
  const __m256i red = red_first ? PixelWeights(2, -1, -1) : PixelWeights(-1, -1, 2);
  const __m256i blue = red_first ? PixelWeights(-1, -1, 2) : PixelWeights(2, -1, -1);
  const __m256i third = _mm256_set1_epi16(0x5555);
  // Per lane: luma words of row 2 gy pixels 0..3 (lane 1: 4..7), then of
  // row 2 gy + 1; group sums C1 g, C1 g + 1, C2 g, C2 g + 1 (g = 0, lane 1: 2).
  __m256i luma[4], groups[4];
  for (int gy = 0; gy < 4; ++gy, pixels += 2 * stride) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + stride));
    luma[gy] = _mm256_mulhi_epu16(_mm256_packs_epi32(PixelSums(_mm256_maddubs_epi16(t, ones)),
                                                     PixelSums(_mm256_maddubs_epi16(u, ones))),
                                  third);
    const __m256i dr =
        PixelSums(_mm256_add_epi16(_mm256_maddubs_epi16(t, red), _mm256_maddubs_epi16(u, red)));
    const __m256i db =
        PixelSums(_mm256_add_epi16(_mm256_maddubs_epi16(t, blue), _mm256_maddubs_epi16(u, blue)));
    groups[gy] = _mm256_hadd_epi32(dr, db);
  }
  // Dword k of lane 0 next to dword k of lane 1: rows of eight luma bytes,
  // and the chroma bytes of one group row of both planes, groups 0, 1 then 2, 3.
  const __m256i interleave = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i top = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma[0], luma[1]), interleave);
  const __m256i bottom = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma[2], luma[3]), interleave);
  const __m256i bias = _mm256_set1_epi16(2040);
  const __m256i upper =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(groups[0], groups[1]), bias), 4);
  const __m256i lower =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(groups[2], groups[3]), bias), 4);
  // C1's word pairs ahead of C2's in each lane, then lane 0's C1 rows 0, 1
  // next to lane 1's rows 2, 3: the C1 tile, then the C2 tile.
  const __m256i planes_first = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4,
                                                5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i chroma = _mm256_permute4x64_epi64(
      _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(upper, lower), interleave),
                          planes_first),
      0xD8);
  if (row == 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 32), bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2), _mm256_extracti128_si256(chroma, 1));
    return;
  }
  // A block of a larger tile: row by row.
  uint8_t tile[96];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile), top);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + 32), bottom);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + 64), chroma);
  for (int j = 0; j < 8; ++j) memcpy(y + j * row, tile + 8 * j, 8);
  for (int j = 0; j < 4; ++j) {
    memcpy(c1 + j * (row / 2), tile + 64 + 4 * j, 4);
    memcpy(c2 + j * (row / 2), tile + 80 + 4 * j, 4);
  }
}

// Equal pixels are counted in the vector (each compare adds -1 per equal
// lane) and only rows with a difference are stored back.
uint32_t Sync32(uint32_t* reference, const uint32_t* image, size_t width, int cols, int rows) {
  uint32_t count = 0;
  const int whole = cols & ~7;
  __m256i equal_lanes = _mm256_setzero_si256();
  for (int y = 0; y < rows; ++y, reference += width, image += width) {
    int x = 0;
    for (; x < whole; x += 8) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + x));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + x));
      const __m256i equal = _mm256_cmpeq_epi32(a, r);
      equal_lanes = _mm256_add_epi32(equal_lanes, equal);
      if (_mm256_movemask_ps(_mm256_castsi256_ps(equal)) != 0xFF)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reference + x), a);
    }
    for (; x < cols; ++x) {
      if (reference[x] != image[x]) {
        reference[x] = image[x];
        ++count;
      }
    }
  }
  const __m128i sum4 =
      _mm_add_epi32(_mm256_castsi256_si128(equal_lanes), _mm256_extracti128_si256(equal_lanes, 1));
  const __m128i sum2 = _mm_add_epi32(sum4, _mm_srli_si128(sum4, 8));
  const __m128i sum1 = _mm_add_epi32(sum2, _mm_srli_si128(sum2, 4));
  const uint32_t equal_count = 0u - static_cast<uint32_t>(_mm_cvtsi128_si32(sum1));
  return count + static_cast<uint32_t>(whole) * static_cast<uint32_t>(rows) - equal_count;
}

ZVQKernels MakeTable() {
  ZVQKernels t = *ZVQSse2Kernels();
  t.name = "avx2";
  t.forward_plane8 = Plane8;
  t.forward_plane4 = Plane4;
  t.sync_block32 = Sync32;
  t.ycc444_block8 = Ycc444;
  t.ycc420_block8 = Ycc420;
  return t;
}

}  // namespace

const ZVQKernels* ZVQAvx2Kernels(void) {
  static const ZVQKernels table = MakeTable();
  return &table;
}

#elif defined(__i386__) || defined(__x86_64__)

// An x86 build that compiles this file without -mavx2 would silently lose
// the table: refuse it (codec/simd.cmake sets the flag per target).
#error "simd_avx2.cpp must be compiled with -mavx2 on x86"

#else

const ZVQKernels* ZVQAvx2Kernels(void) {
  return nullptr;
}

#endif
