// simd.h — eight-lane float and integer vectors for the pixel loops, and the
// scalar twins of every helper, so one templated shading routine serves both
// the vector loops (F8) and the per-pixel paths (float) with bit-identical
// results: each lane does the same IEEE operations in the same order as the
// scalar code.
//
// Built on the compiler's vector extension (GCC and Clang), which lowers to
// SSE2 pairs on the x86-64 baseline and to plain registers elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

namespace soft {

constexpr int kLanes = 8;

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

// [SECTION] Construction

inline F8 SplatF(float v) { return F8{v, v, v, v, v, v, v, v}; }
inline I8 SplatI(int32_t v) { return I8{v, v, v, v, v, v, v, v}; }
inline I8 LaneIndex() { return I8{0, 1, 2, 3, 4, 5, 6, 7}; }
inline F8 LaneIndexF() { return F8{0, 1, 2, 3, 4, 5, 6, 7}; }

inline F8 LoadF(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreF(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
inline I8 LoadI(const void* p) {
  I8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreI(void* p, I8 v) { std::memcpy(p, &v, sizeof v); }

// [SECTION] Masks: a vector mask lane is all ones (true) or zero; the scalar
// mask is a bool.

inline F8 Select(I8 mask, F8 a, F8 b) {
  return reinterpret_cast<F8>((mask & reinterpret_cast<I8>(a)) | (~mask & reinterpret_cast<I8>(b)));
}
inline I8 Select(I8 mask, I8 a, I8 b) { return (mask & a) | (~mask & b); }
inline float Select(bool mask, float a, float b) { return mask ? a : b; }
inline int32_t Select(bool mask, int32_t a, int32_t b) { return mask ? a : b; }

inline bool Any(I8 mask) {
  uint64_t half[4];
  std::memcpy(half, &mask, sizeof half);
  return (half[0] | half[1] | half[2] | half[3]) != 0;
}

// Lanes whose value has the sign bit clear, as a mask.
inline I8 NonNegative(I8 v) { return ~(v >> 31); }

// [SECTION] Arithmetic with the same rules in both forms

// Clamps to [0, 1]; NaN becomes 0 (every comparison with NaN is false).
inline F8 Saturate(F8 v) {
  v = Select(v > SplatF(0.0f), v, SplatF(0.0f));
  return Select(v < SplatF(1.0f), v, SplatF(1.0f));
}
inline float Saturate(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

inline F8 Min(F8 a, F8 b) { return Select(a < b, a, b); }
inline F8 Max(F8 a, F8 b) { return Select(a > b, a, b); }
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }

// Truncation toward zero; callers keep the values well inside int32.
inline I8 ToInt(F8 v) { return __builtin_convertvector(v, I8); }
inline int32_t ToInt(float v) { return static_cast<int32_t>(v); }
inline F8 ToFloat(I8 v) { return __builtin_convertvector(v, F8); }
inline float ToFloat(int32_t v) { return static_cast<float>(v); }

// A saturated channel in [0, 1] to its byte: round to nearest.
inline I8 ToByte(F8 saturated) { return ToInt(saturated * SplatF(255.0f) + SplatF(0.5f)); }
inline int32_t ToByte(float saturated) { return ToInt(saturated * 255.0f + 0.5f); }

// Packs four bytes (each 0..255) as 0xAARRGGBB.
inline I8 PackArgb(I8 a, I8 r, I8 g, I8 b) { return (a << 24) | (r << 16) | (g << 8) | b; }
inline int32_t PackArgb(int32_t a, int32_t r, int32_t g, int32_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                              (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b));
}

}  // namespace soft
