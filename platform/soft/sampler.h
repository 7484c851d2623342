// sampler.h — texture sampling: point and bilinear filtering with the
// Direct3D 9 address modes, one texel lookup per call.
//
// Texel k of an n-texel axis has its centre at u = (k + 0.5) / n. Bilinear:
// x = u * n - 0.5, k0 = floor(x), f = x - k0, c = (1 - f) * T[k0] + f * T[k0 + 1],
// in both axes; the address mode maps each integer index. Point: k = floor(u * n).
#pragma once

#include <cstddef>
#include <cstdint>

#include "soft/isa.h"
#include "soft/pipeline_types.h"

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

}  // namespace SOFT_ISA
}  // namespace soft
