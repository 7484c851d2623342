// sampler.h — texture sampling: point and bilinear filtering with the
// Direct3D 9 address modes, one lookup per call (SampleTexture) or one per
// lane (SampleLanes, the tile loops' form, with the same bits).
//
// Texel k of an n-texel axis has its centre at u = (k + 0.5) / n. Bilinear:
// x = u * n - 0.5, k0 = floor(x), f = x - k0, c = (1 - f) * T[k0] + f * T[k0 + 1],
// in both axes; the address mode maps each integer index. Point: k = floor(u * n).
#pragma once

#include <cstddef>
#include <cstdint>

#include "soft/isa.h"
#include "soft/pipeline_types.h"
#include "soft/simd.h"

namespace soft {

struct Texel {
  float r, g, b, a;  // 0..1
};

inline namespace SOFT_ISA {

namespace sampler_detail {

// Keeps a texel coordinate finite and far inside int32 (NaN becomes 0).
inline float SafeCoordinate(float x) {
  constexpr float kLimit = 16777216.0f;  // 2^24
  if (!(x > -kLimit)) return x != x ? 0.0f : -kLimit;
  return x < kLimit ? x : kLimit;
}

// Maps index i of an axis of n texels; -1 means "the border colour".
inline int32_t Address(int32_t i, int32_t n, uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_CLAMP:
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_BORDER:
      return (i < 0 || i >= n) ? -1 : i;
    case D3DTADDRESS_MIRROR: {
      const int32_t period = 2 * n;
      int32_t m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      const int32_t j = i < 0 ? -i - 1 : i;
      return j >= n ? n - 1 : j;
    }
    default: {  // D3DTADDRESS_WRAP and unknown values
      int32_t m = i % n;
      return m < 0 ? m + n : m;
    }
  }
}

inline uint32_t Fetch(const TextureView& t, const SamplerSetup& s, int32_t x, int32_t y) {
  if (x < 0 || y < 0) return s.border;
  return t.texels[static_cast<size_t>(y) * static_cast<size_t>(t.pitch) + static_cast<size_t>(x)] | t.alphaOr;
}

// floor() for values that SafeCoordinate has bounded; exact, and free of a
// library call on the baseline instruction set.
inline int32_t FloorToInt(float x) {
  const int32_t i = static_cast<int32_t>(x);
  return static_cast<float>(i) > x ? i - 1 : i;
}

inline float Channel(uint32_t c, int shift) { return static_cast<float>((c >> shift) & 255u); }

}  // namespace sampler_detail

// Samples level 0 at (u, v). Requires t.width and t.height > 0.
inline Texel SampleTexture(const TextureView& t, const SamplerSetup& s, bool linear, float u, float v) {
  using namespace sampler_detail;
  constexpr float kByte = 1.0f / 255.0f;
  const float w = static_cast<float>(t.width);
  const float h = static_cast<float>(t.height);
  if (!linear) {
    const int32_t x = Address(FloorToInt(SafeCoordinate(u * w)), t.width, s.addressU);
    const int32_t y = Address(FloorToInt(SafeCoordinate(v * h)), t.height, s.addressV);
    const uint32_t c = Fetch(t, s, (y < 0) ? -1 : x, (x < 0) ? -1 : y);
    return Texel{Channel(c, 16) * kByte, Channel(c, 8) * kByte, Channel(c, 0) * kByte, Channel(c, 24) * kByte};
  }
  const float fx = SafeCoordinate(u * w - 0.5f);
  const float fy = SafeCoordinate(v * h - 0.5f);
  const int32_t ix = FloorToInt(fx);
  const int32_t iy = FloorToInt(fy);
  const float ax = fx - static_cast<float>(ix);
  const float ay = fy - static_cast<float>(iy);
  const int32_t x0 = Address(ix, t.width, s.addressU);
  const int32_t x1 = Address(ix + 1, t.width, s.addressU);
  const int32_t y0 = Address(iy, t.height, s.addressV);
  const int32_t y1 = Address(iy + 1, t.height, s.addressV);
  // A border index on either axis reads the border colour.
  const uint32_t c00 = Fetch(t, s, y0 < 0 ? -1 : x0, x0 < 0 ? -1 : y0);
  const uint32_t c10 = Fetch(t, s, y0 < 0 ? -1 : x1, x1 < 0 ? -1 : y0);
  const uint32_t c01 = Fetch(t, s, y1 < 0 ? -1 : x0, x0 < 0 ? -1 : y1);
  const uint32_t c11 = Fetch(t, s, y1 < 0 ? -1 : x1, x1 < 0 ? -1 : y1);
  const float bx = 1.0f - ax;
  const float by = 1.0f - ay;
  auto blend = [&](int shift) {
    const float top = bx * Channel(c00, shift) + ax * Channel(c10, shift);
    const float bottom = bx * Channel(c01, shift) + ax * Channel(c11, shift);
    return (by * top + ay * bottom) * kByte;
  };
  return Texel{blend(16), blend(8), blend(0), blend(24)};
}

// [SECTION] Lanes

// A sample in every lane (F = FV), or one (F = float).
template <class F>
struct TexelLanes {
  F r, g, b, a;
};

// True when the bordered layout serves an axis of n texels in this mode:
// clamped, or wrapped on a power-of-two size (a mask is the wrap).
inline bool BorderedAddressing(uint32_t mode, int32_t n) {
  return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && n > 0 && (n & (n - 1)) == 0);
}

namespace sampler_detail {

// Per-lane lookups for what the vector forms do not cover.
__attribute__((noinline)) inline TexelLanes<FV> SampleEachLane(const TextureView& t, const SamplerSetup& s,
                                                               bool linear, FV u, FV v, IV active) {
  alignas(32) float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    // Lanes outside the triangle may hold anything; they are not sampled.
    if (active[k] == 0) {
      r[k] = g[k] = b[k] = a[k] = 0.0f;
      continue;
    }
    const Texel c = SampleTexture(t, s, linear, u[k], v[k]);
    r[k] = c.r;
    g[k] = c.g;
    b[k] = c.b;
    a[k] = c.a;
  }
  return {LoadF(r), LoadF(g), LoadF(b), LoadF(a)};
}

// The vector twins of SampleTexture's steps, with the same operations.
inline FV SafeCoordinates(FV x) {
  const FV limit = SplatF(16777216.0f);
  x = Select(x == x, x, SplatF(0.0f));
  return Min(Max(x, -limit), limit);
}

inline IV FloorToInts(FV x) {
  const IV i = ToInt(x);
  return i + (ToFloat(i) > x);  // a true lane is -1
}

// Clamp, or wrap on a power-of-two size.
inline IV AddressLanes(IV i, int32_t n, uint32_t mode) {
  if (mode == D3DTADDRESS_CLAMP) {
    i = Select(i < SplatI(0), SplatI(0), i);
    return Select(i >= SplatI(n), SplatI(n - 1), i);
  }
  return i & SplatI(n - 1);
}

// The bordered column (or row) of the first texel of a bilinear pair at
// index i, less 1: the pair is that one and the next. Clamped, i below 0
// reads the left border (texel 0 twice) and i at or past n - 1 the pair
// (n - 1, right border = texel n - 1); wrapped, the right border is
// texel 0.
inline IV BorderedLanes(IV i, int32_t n, uint32_t mode) {
  if (mode == D3DTADDRESS_CLAMP) {
    const IV low = SplatI(-1), high = SplatI(n - 1);
    i = i > low ? i : low;
    return i < high ? i : high;
  }
  return i & SplatI(n - 1);
}

// BorderedLanes(floor(x) as FloorParts gives it after the clamp to
// +-2^24, n, mode), given that floor (whole). Clamped, with a rounding
// instruction, from x itself: floor commutes with the clamp to +-2^24, and
// the bounds -1 and n - 1 lie inside it, so floor(x) clamped to them is the
// same index (NaN gives -1 both ways: Max returns its second operand, and
// -2^24 clamps to -1); the pixel's chain to its texel loads is then two
// steps shorter.
inline IV BorderedIndex([[maybe_unused]] FV x, IV whole, int32_t n, uint32_t mode) {
#if defined(__AVX512F__) || defined(__AVX2__)
  if (mode == D3DTADDRESS_CLAMP) {
#if defined(__AVX512F__)
    const FV f = reinterpret_cast<FV>(
        _mm512_roundscale_ps(reinterpret_cast<__m512>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
    const FV f = reinterpret_cast<FV>(
        _mm256_round_ps(reinterpret_cast<__m256>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#endif
    return ToInt(Min(Max(f, SplatF(-1.0f)), SplatF(static_cast<float>(n - 1))));
  }
#endif
  return BorderedLanes(whole, n, mode);
}

// floor(x) as an integer and x less it, for x within +-2^24.
inline void FloorParts(FV x, IV* whole, FV* fraction) {
#if defined(__AVX512F__)
  const FV f = reinterpret_cast<FV>(
      _mm512_roundscale_ps(reinterpret_cast<__m512>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  *whole = ToInt(f);
  *fraction = x - f;
#elif defined(__AVX2__)
  const FV f = reinterpret_cast<FV>(_mm256_round_ps(reinterpret_cast<__m256>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  *whole = ToInt(f);
  *fraction = x - f;
#else
  *whole = FloorToInts(x);
  *fraction = x - ToFloat(*whole);
#endif
}

inline TexelLanes<FV> Unpack(IV v) {
  const FV k = SplatF(1.0f / 255.0f);
  return {ToFloat((v >> 16) & SplatI(255)) * k, ToFloat((v >> 8) & SplatI(255)) * k, ToFloat(v & SplatI(255)) * k,
          ToFloat((v >> 24) & SplatI(255)) * k};
}

// A channel of packed texels as a float: its byte times 2^shift, taken in
// place (c & mask), or the byte itself for the alpha (shift 24).
inline FV ChannelTimesScale(IV c, int shift) {
  return shift == 24 ? ToFloat((c >> 24) & SplatI(255)) : ToFloat(c & SplatI(255 << shift));
}

// Constant vectors read from memory: GCC builds a constant integer vector
// in a general register and broadcasts it (three instructions) at each use
// in the pixel loops; read through a pointer it cannot follow, each is an
// operand of the instruction that uses it. Row k (0 .. 2) holds
// 255 << (8 * k) in every lane, row 3 the 1s.
alignas(64) inline constexpr int32_t kLaneConstants[4][16] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8,
     255 << 8, 255 << 8, 255 << 8, 255 << 8, 255 << 8},
    {255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16,
     255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16, 255 << 16},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
static_assert(kLanes <= 16, "a row of kLaneConstants holds a vector");
inline const int32_t* LaneConstants() {
  const int32_t* p = &kLaneConstants[0][0];
  asm("" : "+r"(p));
  return p;
}
// The eight-lane build reads them so (measured: Pebbles 1920x1080 one
// thread, 4 % fewer instructions in the tile loop, ~2 % less time); the
// sixteen-lane build broadcasts from a general register in one instruction
// and keeps its constants (no gain measured), the baseline has no footprint.
inline IV Ones(const int32_t* constants) {
  if constexpr (kLanes == 8) return LoadI(constants + 3 * 16);
  return SplatI(1);
}

// ChannelTimesScale with its mask read from LaneConstants() (eight lanes).
inline FV ChannelTimesScaleKept(IV c, int shift, const int32_t* constants) {
  if constexpr (kLanes != 8) return ChannelTimesScale(c, shift);
  return shift == 24 ? ToFloat((c >> 24) & LoadI(constants)) : ToFloat(c & LoadI(constants + 16 * (shift / 8)));
}

// The bilinear blend of one channel from the values ChannelTimesScale
// gives. The power of two is taken out again by the last factor: scaling by
// a power of two is exact in every product and sum here, so the bits are
// those of blending the bytes themselves.
inline FV BlendScaled(FV f00, FV f10, FV f01, FV f11, int shift, FV ax, FV bx, FV ay, FV by) {
  const FV top = bx * f00 + ax * f10;
  const FV bottom = bx * f01 + ax * f11;
  const float unscale = shift == 24 ? 1.0f : 1.0f / static_cast<float>(1 << shift);
  return (by * top + ay * bottom) * SplatF((1.0f / 255.0f) * unscale);
}

inline FV BlendChannel(IV c00, IV c10, IV c01, IV c11, int shift, FV ax, FV bx, FV ay, FV by) {
  return BlendScaled(ChannelTimesScale(c00, shift), ChannelTimesScale(c10, shift), ChannelTimesScale(c01, shift),
                     ChannelTimesScale(c11, shift), shift, ax, bx, ay, by);
}

using UV = uint32_t __attribute__((vector_size(kLanes * 4)));

// v's lanes in the order index gives (each lane 0 .. kLanes - 1), in the
// builds of eight lanes or more; a template (over both types) so that only
// the width being built is compiled.
template <class V, class I>
__attribute__((always_inline)) inline V Permute(V v, I index) {
  [[maybe_unused]] constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));
#if defined(__AVX512F__)
  if constexpr (kWidth == 16) {
    return reinterpret_cast<V>(_mm512_permutexvar_ps(reinterpret_cast<__m512i>(index), reinterpret_cast<__m512>(v)));
  }
#endif
#if defined(__AVX2__)
  if constexpr (kWidth == 8) {
    return reinterpret_cast<V>(
        _mm256_permutevar8x32_ps(reinterpret_cast<__m256>(v), reinterpret_cast<__m256i>(index)));
  }
#endif
  V out;
  for (int k = 0; k < kWidth; ++k) out[k] = v[index[k]];
  return out;
}

// Lane k of the result is lane index[k] of a (0 .. kLanes - 1) or of b
// (kLanes .. 2 * kLanes - 1), in the sixteen-lane build.
template <class V, class I>
__attribute__((always_inline)) inline V Permute2(V a, V b, I index) {
  [[maybe_unused]] constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));
#if defined(__AVX512F__)
  if constexpr (kWidth == 16) {
    return reinterpret_cast<V>(_mm512_permutex2var_ps(reinterpret_cast<__m512>(a), reinterpret_cast<__m512i>(index),
                                                      reinterpret_cast<__m512>(b)));
  }
#endif
  V out;
  for (int k = 0; k < kWidth; ++k) out[k] = index[k] < kWidth ? a[index[k]] : b[index[k] - kWidth];
  return out;
}

// Texels at (x, y) of every lane; the indices are inside the texture (so
// y * pitch + x < 2^26 fits the lanes).
inline IV Gather(const TextureView& t, IV x, IV y) {
  const IV index = y * SplatI(t.pitch) + x;
#if defined(__AVX512F__)
  const IV texels = reinterpret_cast<IV>(_mm512_i32gather_epi32(reinterpret_cast<__m512i>(index), t.texels, 4));
#elif defined(__AVX2__)
  const IV texels = reinterpret_cast<IV>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.texels), reinterpret_cast<__m256i>(index), 4));
#else
  IV texels;
  for (int k = 0; k < kLanes; ++k) texels[k] = static_cast<int32_t>(t.texels[static_cast<uint32_t>(index[k])]);
#endif
  return texels | SplatI(static_cast<int32_t>(t.alphaOr));
}

// The texel pairs at index and index + 1 of every lane (which may be
// negative) from row, and the pairs below them at index + pitch.
// Lanes not in active are not read (their texels are left 0) in the
// sixteen-lane build, and read in the others.
inline void LoadPairs(const uint32_t* row, int pitch, IV index, [[maybe_unused]] IV active, IV* c00, IV* c10,
                      IV* c01, IV* c11) {
#if defined(__AVX512F__)
  // Each pair is one 8-byte element of a gather, eight lanes a gather; the
  // even words of both halves are the first texels, the odd ones the second.
  // The gathers load only the live lanes' pairs (a group's lanes are live
  // for 60 to 75 % on the water's triangles).
  const __mmask16 live = ToMask(active);
  const __m512i at = reinterpret_cast<__m512i>(index);
  const __m256i low = _mm512_castsi512_si256(at);
  const __m256i high = _mm512_extracti64x4_epi64(at, 1);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  auto rows = [&](const uint32_t* base, IV* first, IV* second) {
    const __m512i a = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(live), low, base, 4);
    const __m512i b =
        _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(live >> 8), high, base, 4);
    *first = reinterpret_cast<IV>(_mm512_permutex2var_epi32(a, even, b));
    *second = reinterpret_cast<IV>(_mm512_permutex2var_epi32(a, odd, b));
  };
  rows(row, c00, c10);
  rows(row + pitch, c01, c11);
#elif defined(__AVX2__)
  // Each pair is one 8-byte load; the pairs of lanes {0, 1, 4, 5} and
  // {2, 3, 6, 7} go into two registers, so that taking the even and the odd
  // words of both puts the lanes back in order.
  alignas(32) int32_t at[kLanes];
  StoreI(at, index);
    const uint32_t* below = row + pitch;
  auto pair = [](const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  auto two = [&](const uint32_t* base, int j, int k) {
    const __m128i lo = pair(base + at[j]);
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(base + at[k])));
  };
  auto rows = [&](const uint32_t* base, IV* first, IV* second) {
    const __m256 a = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(two(base, 0, 1)), two(base, 4, 5), 1));
    const __m256 b = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(two(base, 2, 3)), two(base, 6, 7), 1));
    *first = reinterpret_cast<IV>(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = reinterpret_cast<IV>(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  rows(row, c00, c10);
  rows(below, c01, c11);
#else
  alignas(16) int32_t f[4][kLanes];
  for (int k = 0; k < kLanes; ++k) {
    const uint32_t* p = row + static_cast<ptrdiff_t>(index[k]);
    f[0][k] = static_cast<int32_t>(p[0]);
    f[1][k] = static_cast<int32_t>(p[1]);
    f[2][k] = static_cast<int32_t>(p[pitch]);
    f[3][k] = static_cast<int32_t>(p[pitch + 1]);
  }
  *c00 = LoadI(f[0]);
  *c10 = LoadI(f[1]);
  *c01 = LoadI(f[2]);
  *c11 = LoadI(f[3]);
#endif
}

// The texels a few rows below a lane group's are read soon after it: by
// the groups of the next rows and of the next strip of triangles below, a
// few texel rows further down on the water's mesh. Asking for their cache
// lines now (the two a group's sixteen words from there may touch) hides
// much of the wait for them: Pebbles 1920x1080, one thread, 5 to 8 % less
// time a frame with five rows ahead (three to six measured alike). A
// prefetch never faults, so the address may lie past the copy.
constexpr int kPrefetchRows = 5;
__attribute__((always_inline)) inline void PrefetchRowsBelow(const uint32_t* pair, int32_t pitch) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(pair) + static_cast<uintptr_t>(kPrefetchRows) *
                                                                 static_cast<uintptr_t>(pitch) * sizeof(uint32_t);
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at + 15 * sizeof(uint32_t)));
}

}  // namespace sampler_detail

// Where a bilinear lookup of the bordered copy reads: the weights of the
// second texel of each axis and each lane's first texel from the copy's
// origin (every lane's pairs lie inside the bordered texels).
struct PairIndex {
  FV ax, ay;
  IV index;
};

__attribute__((always_inline)) inline PairIndex LocateBorderedPairs(const TextureView& t, uint32_t addressU,
                                                                     uint32_t addressV, FV u, FV v) {
  using namespace sampler_detail;
  const FV w = SplatF(static_cast<float>(t.width));
  const FV h = SplatF(static_cast<float>(t.height));
  PairIndex c;
  // NaN becomes -2^24 here, where SampleTexture makes it 0: on these
  // address modes both read texel 0 (or its wrapped twin) with weight 1.
  const FV limit = SplatF(16777216.0f);
  const FV x = u * w - SplatF(0.5f);
  const FV y = v * h - SplatF(0.5f);
  IV ix, iy;
  FloorParts(Min(Max(x, -limit), limit), &ix, &c.ax);
  FloorParts(Min(Max(y, -limit), limit), &iy, &c.ay);
  const IV column = BorderedIndex(x, ix, t.width, addressU);
  const IV row = BorderedIndex(y, iy, t.height, addressV);
  c.index = row * SplatI(t.borderedPitch) + column;
  return c;
}

// The bilinear blend of each lane's four texels, channel by channel.
__attribute__((always_inline)) inline TexelLanes<FV> BlendTexels(IV c00, IV c10, IV c01, IV c11, FV ax, FV ay,
                                                                 bool withAlpha) {
  using namespace sampler_detail;
  const FV bx = SplatF(1.0f) - ax;
  const FV by = SplatF(1.0f) - ay;
  return {BlendChannel(c00, c10, c01, c11, 16, ax, bx, ay, by), BlendChannel(c00, c10, c01, c11, 8, ax, bx, ay, by),
          BlendChannel(c00, c10, c01, c11, 0, ax, bx, ay, by),
          withAlpha ? BlendChannel(c00, c10, c01, c11, 24, ax, bx, ay, by) : SplatF(0.0f)};
}

// The texels of any pairs, by a load of each live lane's pair (the others 0
// where the loads are masked).
__attribute__((always_inline)) inline TexelLanes<FV> GatheredTexels(const TextureView& t, const PairIndex& c,
                                                                    bool withAlpha, IV active) {
  using namespace sampler_detail;
  const uint32_t* origin = t.bordered + t.borderedPitch + 1;
  IV c00, c10, c01, c11;
  PrefetchRowsBelow(origin + c.index[0], t.borderedPitch);
  LoadPairs(origin, t.borderedPitch, c.index, active, &c00, &c10, &c01, &c11);
  return BlendTexels(c00, c10, c01, c11, c.ax, c.ay, withAlpha);
}

// A bilinear lookup of the bordered copy, as SampleBordered does it, up to
// the point where its way of reading the texels is known: the weights, each
// lane's pair and whether every live lane's pair lies in the group's
// footprint. The sixteen-lane build, which also has the two ways to finish
// it (FootprintTexels, GatheredTexels); a tile loop may so finish its lane
// groups in any order.
#if defined(__AVX512F__)
struct BorderedPairs : PairIndex {
  __mmask16 near;   // lanes within kLanes - 2 words of lane 0's (or dead)
  bool footprint;   // every live lane near, or as near to the word a row below
};

__attribute__((always_inline)) inline BorderedPairs FindBorderedPairs(const TextureView& t, uint32_t addressU,
                                                                      uint32_t addressV, FV u, FV v,
                                                                      __mmask16 active) {
  BorderedPairs c;
  static_cast<PairIndex&>(c) = LocateBorderedPairs(t, addressU, addressV, u, v);
  // Most groups on a magnified texture read pairs that start within
  // kLanes - 2 words of lane 0's in the bordered copy's memory (the offset
  // is taken in memory, so it holds across a row's end as well). Sixteen
  // lanes cover two rows of pixels, whose pairs often lie in two rows of
  // texels: a lane may also start within kLanes - 2 words of the word one
  // row below lane 0's. The tests look straight into mask registers, on the
  // live lanes only (a lane outside the triangle has its coordinates carried
  // on past the edge, often far from the others': counted on Pebbles,
  // testing only the live lanes takes 58 % of the groups here instead of
  // 52 %). Lane 0 is the reference either way; a dead one is still inside
  // the copy.
  const IV offset = c.index - SplatI(c.index[0]);
  const __mmask16 dead = static_cast<__mmask16>(~active);
  c.near = static_cast<__mmask16>(
      _mm512_cmple_epu32_mask(reinterpret_cast<__m512i>(offset), _mm512_set1_epi32(kLanes - 2)) | dead);
  const __mmask16 below = _mm512_cmple_epu32_mask(reinterpret_cast<__m512i>(offset - SplatI(t.borderedPitch)),
                                                  _mm512_set1_epi32(kLanes - 2));
  c.footprint = static_cast<__mmask16>(c.near | below) == 0xFFFF;
  return c;
}

// The texels of pairs whose footprint test passed: three rows of kLanes
// words from lane 0's pair on, each lane's four packed texels by four
// permutes of them, then each channel as the pair loads give it.
__attribute__((always_inline)) inline TexelLanes<FV> FootprintTexels(const TextureView& t, const BorderedPairs& c,
                                                                     bool withAlpha) {
  using namespace sampler_detail;
  const int32_t pitch = t.borderedPitch;
  const int32_t first = c.index[0];
  const IV offset = c.index - SplatI(first);
  const uint32_t* p = t.bordered + pitch + 1 + first;
  const IV left = reinterpret_cast<IV>(_mm512_mask_blend_epi32(
      c.near, reinterpret_cast<__m512i>(offset - SplatI(pitch - kLanes)), reinterpret_cast<__m512i>(offset)));
  const IV right = left + Ones(LaneConstants());
  // The third row is read only when a live lane needs it (it may lie past
  // the copy otherwise); else the second stands in, unused.
  const uint32_t* third = c.near != 0xFFFF ? p + 2 * pitch : p + pitch;
  const IV rows[3] = {LoadI(p), LoadI(p + pitch), LoadI(third)};
  PrefetchRowsBelow(p, pitch);
  const IV c00 = Permute2(rows[0], rows[1], left), c10 = Permute2(rows[0], rows[1], right);
  const IV c01 = Permute2(rows[1], rows[2], left), c11 = Permute2(rows[1], rows[2], right);
  return BlendTexels(c00, c10, c01, c11, c.ax, c.ay, withAlpha);
}
#elif defined(__AVX2__)
struct BorderedPairs : PairIndex {
  bool footprint;  // every lane within kLanes - 2 words of lane 0's
};

__attribute__((always_inline)) inline BorderedPairs FindBorderedPairs(const TextureView& t, uint32_t addressU,
                                                                      uint32_t addressV, FV u, FV v) {
  using namespace sampler_detail;
  BorderedPairs c;
  static_cast<PairIndex&>(c) = LocateBorderedPairs(t, addressU, addressV, u, v);
  // Most groups on a magnified texture read pairs that start within
  // kLanes - 2 words of lane 0's in the bordered copy's memory (mostly in
  // one pair of rows; the offset is taken in memory, so it holds across a
  // row's end as well): then the group reads the kLanes words from lane
  // 0's pair on, and the kLanes below them (FootprintTexels).
  const IV offset = c.index - SplatI(c.index[0]);
  const IV near = reinterpret_cast<UV>(offset) <= static_cast<uint32_t>(kLanes - 2);
  c.footprint = !Any(~near);
  return c;
}

// The texels of pairs whose footprint test passed: each channel of the two
// rows converted once, and every lane's texels taken by a permute.
__attribute__((always_inline)) inline TexelLanes<FV> FootprintTexels(const TextureView& t, const BorderedPairs& c,
                                                                     bool withAlpha) {
  using namespace sampler_detail;
  const int32_t first = c.index[0];
  const IV offset = c.index - SplatI(first);
  const uint32_t* p = t.bordered + t.borderedPitch + 1 + first;
  const int32_t* constants = LaneConstants();
  const FV bx = SplatF(1.0f) - c.ax;
  const FV by = SplatF(1.0f) - c.ay;
  const IV right = offset + Ones(constants);
  const IV top = LoadI(p);
  const IV bottom = LoadI(p + t.borderedPitch);
  PrefetchRowsBelow(p, t.borderedPitch);
  auto channel = [&](int shift) {
    const FV a = ChannelTimesScaleKept(top, shift, constants);
    const FV b = ChannelTimesScaleKept(bottom, shift, constants);
    return BlendScaled(Permute(a, offset), Permute(a, right), Permute(b, offset), Permute(b, right), shift, c.ax,
                       bx, c.ay, by);
  };
  return {channel(16), channel(8), channel(0), withAlpha ? channel(24) : SplatF(0.0f)};
}
#endif

// SampleTexture's bilinear form in every lane of active (the others may
// hold anything), from the bordered copy (t.bordered is set) on address
// modes it serves; the alpha is left 0 unless withAlpha. With the modes
// known where it is compiled, the choices between them are taken out of the
// code.
__attribute__((always_inline)) inline TexelLanes<FV> SampleBordered(const TextureView& t, uint32_t addressU,
                                                                    uint32_t addressV, FV u, FV v, bool withAlpha,
                                                                    IV active) {
  using namespace sampler_detail;
#if defined(__AVX512F__)
  const BorderedPairs pairs = FindBorderedPairs(t, addressU, addressV, u, v, ToMask(active));
  return pairs.footprint ? FootprintTexels(t, pairs, withAlpha) : GatheredTexels(t, pairs, withAlpha, active);
#elif defined(__AVX2__)
  const BorderedPairs pairs = FindBorderedPairs(t, addressU, addressV, u, v);
  return pairs.footprint ? FootprintTexels(t, pairs, withAlpha) : GatheredTexels(t, pairs, withAlpha, active);
#else
  return GatheredTexels(t, LocateBorderedPairs(t, addressU, addressV, u, v), withAlpha, active);
#endif
}

// SampleTexture in every lane: the same bits. Lanes not in active may be
// sampled or not. The alpha is left 0 unless withAlpha.
__attribute__((always_inline)) inline TexelLanes<FV> SampleLanes(const TextureView& t, const SamplerSetup& s,
                                                                 bool linear, FV u, FV v, IV active,
                                                                 bool withAlpha) {
  using namespace sampler_detail;
  if (!BorderedAddressing(s.addressU, t.width) || !BorderedAddressing(s.addressV, t.height)) {
    return SampleEachLane(t, s, linear, u, v, active);
  }
  const FV w = SplatF(static_cast<float>(t.width));
  const FV h = SplatF(static_cast<float>(t.height));
  if (!linear) {
    const IV x = AddressLanes(FloorToInts(SafeCoordinates(u * w)), t.width, s.addressU);
    const IV y = AddressLanes(FloorToInts(SafeCoordinates(v * h)), t.height, s.addressV);
    return Unpack(Gather(t, x, y));
  }
  if (t.bordered != nullptr) return SampleBordered(t, s.addressU, s.addressV, u, v, withAlpha, active);
  const FV fx = SafeCoordinates(u * w - SplatF(0.5f));
  const FV fy = SafeCoordinates(v * h - SplatF(0.5f));
  const IV ix = FloorToInts(fx);
  const IV iy = FloorToInts(fy);
  const FV ax = fx - ToFloat(ix);
  const FV ay = fy - ToFloat(iy);
  const IV x0 = AddressLanes(ix, t.width, s.addressU);
  const IV x1 = AddressLanes(ix + SplatI(1), t.width, s.addressU);
  const IV y0 = AddressLanes(iy, t.height, s.addressV);
  const IV y1 = AddressLanes(iy + SplatI(1), t.height, s.addressV);
  // Every lane's indices are inside the texture, so all lanes are fetched.
  const IV c00 = Gather(t, x0, y0), c10 = Gather(t, x1, y0), c01 = Gather(t, x0, y1), c11 = Gather(t, x1, y1);
  const FV bx = SplatF(1.0f) - ax;
  const FV by = SplatF(1.0f) - ay;
  return {BlendChannel(c00, c10, c01, c11, 16, ax, bx, ay, by), BlendChannel(c00, c10, c01, c11, 8, ax, bx, ay, by),
          BlendChannel(c00, c10, c01, c11, 0, ax, bx, ay, by),
          withAlpha ? BlendChannel(c00, c10, c01, c11, 24, ax, bx, ay, by) : SplatF(0.0f)};
}

}  // namespace SOFT_ISA
}  // namespace soft
