// simd.h — float and integer lane vectors for the pixel loops, and the
// scalar twins of every helper, so one templated shading routine serves both
// the vector loops (FV) and the per-pixel paths (float) with bit-identical
// results: each lane does the same IEEE operations in the same order as the
// scalar code.
//
// Built on the compiler's vector extension (GCC and Clang). The width is the
// machine's register: 16 lanes where AVX-512 (F, BW, DQ, VL) is enabled at
// compile time, 8 where AVX2 is, else 4 (SSE2 on the x86-64 baseline).
// Wider vectors than the registers would be split by the compiler, and some
// of their operations into scalar code. A mask stays a vector of all-ones or
// zero lanes in every build; with AVX-512 the helpers below turn it into a
// mask register where an instruction wants one.
#pragma once

#include <cstdint>
#include <cstring>

#include "soft/isa.h"

#include <immintrin.h>  // min/max: one instruction instead of compare and select

namespace soft {
inline namespace SOFT_ISA {

#if defined(__AVX512F__)
constexpr int kLanes = 16;
#elif defined(__AVX2__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif

typedef float FV __attribute__((vector_size(kLanes * 4)));
typedef int32_t IV __attribute__((vector_size(kLanes * 4)));

// [SECTION] Construction

// Every lane a copy of v, bit for bit (FV{} + v would add +0.0 per lane: an
// instruction, and -0.0 would become +0.0).
inline FV SplatF(float v) {
#if defined(__AVX512F__)
  return reinterpret_cast<FV>(_mm512_set1_ps(v));
#elif defined(__AVX2__)
  return reinterpret_cast<FV>(_mm256_set1_ps(v));
#else
  return reinterpret_cast<FV>(_mm_set1_ps(v));
#endif
}
inline IV SplatI(int32_t v) { return IV{} + v; }
inline IV LaneIndex() {
  IV v;
  for (int k = 0; k < kLanes; ++k) v[k] = k;
  return v;
}
inline FV LaneIndexF() { return __builtin_convertvector(LaneIndex(), FV); }

inline FV LoadF(const float* p) {
  FV v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreF(float* p, FV v) { std::memcpy(p, &v, sizeof v); }
inline IV LoadI(const void* p) {
  IV v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreI(void* p, IV v) { std::memcpy(p, &v, sizeof v); }

// [SECTION] Masks: a vector mask lane is all ones (true) or zero; the scalar
// mask is a bool.

#if defined(__AVX512F__)
// The lanes' top bits as a mask register.
inline __mmask16 ToMask(IV mask) { return _mm512_movepi32_mask(reinterpret_cast<__m512i>(mask)); }
#endif

// Every mask lane is all ones or zero, so a blend on the lanes' top bits
// (one instruction with AVX2 or AVX-512) picks the same bits as and, and-not
// and or.
inline FV Select(IV mask, FV a, FV b) {
#if defined(__AVX512F__)
  return reinterpret_cast<FV>(_mm512_mask_blend_ps(ToMask(mask), reinterpret_cast<__m512>(b), reinterpret_cast<__m512>(a)));
#elif defined(__AVX2__)
  return reinterpret_cast<FV>(_mm256_blendv_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a),
                                               reinterpret_cast<__m256>(mask)));
#else
  return reinterpret_cast<FV>((mask & reinterpret_cast<IV>(a)) | (~mask & reinterpret_cast<IV>(b)));
#endif
}
inline IV Select(IV mask, IV a, IV b) {
#if defined(__AVX512F__)
  return reinterpret_cast<IV>(
      _mm512_mask_blend_epi32(ToMask(mask), reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(a)));
#elif defined(__AVX2__)
  return reinterpret_cast<IV>(_mm256_blendv_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a),
                                               reinterpret_cast<__m256>(mask)));
#else
  return (mask & a) | (~mask & b);
#endif
}
inline float Select(bool mask, float a, float b) { return mask ? a : b; }
inline int32_t Select(bool mask, int32_t a, int32_t b) { return mask ? a : b; }

inline bool Any(IV mask) {
#if defined(__AVX512F__)
  return ToMask(mask) != 0;
#elif defined(__AVX2__)
  const __m256i m = reinterpret_cast<__m256i>(mask);
  return !_mm256_testz_si256(m, m);
#else
  return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) != 0;
#endif
}

// Lanes whose value has the sign bit clear, as a mask.
inline IV NonNegative(IV v) { return ~(v >> 31); }

// [SECTION] Arithmetic with the same rules in both forms

// Min(a, b) is a < b ? a : b and Max(a, b) is a > b ? a : b, lane by lane:
// when either is NaN the result is b, as the SSE instructions define it.
inline FV Min(FV a, FV b) {
#if defined(__AVX512F__)
  return reinterpret_cast<FV>(_mm512_min_ps(reinterpret_cast<__m512>(a), reinterpret_cast<__m512>(b)));
#elif defined(__AVX2__)
  return reinterpret_cast<FV>(_mm256_min_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
#else
  return reinterpret_cast<FV>(_mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#endif
}
inline FV Max(FV a, FV b) {
#if defined(__AVX512F__)
  return reinterpret_cast<FV>(_mm512_max_ps(reinterpret_cast<__m512>(a), reinterpret_cast<__m512>(b)));
#elif defined(__AVX2__)
  return reinterpret_cast<FV>(_mm256_max_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
#else
  return reinterpret_cast<FV>(_mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#endif
}
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }

// Clamps to [0, 1]; NaN becomes 0.
inline FV Saturate(FV v) { return Min(Max(v, SplatF(0.0f)), SplatF(1.0f)); }
inline float Saturate(float v) { return Min(Max(v, 0.0f), 1.0f); }

// Truncation toward zero; callers keep the values well inside int32.
inline IV ToInt(FV v) { return __builtin_convertvector(v, IV); }
inline int32_t ToInt(float v) { return static_cast<int32_t>(v); }
inline FV ToFloat(IV v) { return __builtin_convertvector(v, FV); }
inline float ToFloat(int32_t v) { return static_cast<float>(v); }

// A saturated channel in [0, 1] to its byte: round to nearest.
inline IV ToByte(FV saturated) { return ToInt(saturated * SplatF(255.0f) + SplatF(0.5f)); }
inline int32_t ToByte(float saturated) { return ToInt(saturated * 255.0f + 0.5f); }

// Packs four bytes (each 0..255) as 0xAARRGGBB.
inline IV PackArgb(IV a, IV r, IV g, IV b) { return (a << 24) | (r << 16) | (g << 8) | b; }
inline int32_t PackArgb(int32_t a, int32_t r, int32_t g, int32_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                              (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b));
}

}  // namespace SOFT_ISA
}  // namespace soft
