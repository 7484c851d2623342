// soft_shade_lanes_loop.h — the loops behind the test hooks of
// soft_shade_lanes.h, included once by each file built for its instruction
// set: it lives in the build's soft::SOFT_ISA, so each build has its own copy
// with its own lane count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soft/shade.h"

namespace soft {
inline namespace SOFT_ISA {
namespace lanes_test {

inline void SaturatedArgbLoop(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                              uint32_t* out) {
  for (size_t k = 0; k + kLanes <= n; k += kLanes) {
    const FV va = LoadF(a + k), vr = LoadF(r + k), vg = LoadF(g + k), vb = LoadF(b + k);
    const IV bytes = opaque ? shade_detail::SaturatedArgb<true>(SplatF(1.0f), vr, vg, vb)
                            : shade_detail::SaturatedArgb<false>(va, vr, vg, vb);
    StoreI(out + k, bytes);
  }
}

inline void BorderedColumnsLoop(const float* x, size_t n, int32_t size, int32_t* out) {
  const FV limit = SplatF(16777216.0f);
  for (size_t k = 0; k + kLanes <= n; k += kLanes) {
    const FV v = LoadF(x + k);
    IV whole;
    FV fraction;
    sampler_detail::FloorParts(Min(Max(v, -limit), limit), &whole, &fraction);
    StoreI(out + k, sampler_detail::BorderedIndex(v, whole, size, D3DTADDRESS_CLAMP));
  }
}

}  // namespace lanes_test
}  // namespace SOFT_ISA
}  // namespace soft
