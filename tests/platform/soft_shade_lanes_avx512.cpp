// soft_shade_lanes_avx512.cpp — see soft_shade_lanes.h. Nothing here but the
// device's own SOFT_ISA code and plain loops, so no out-of-line copy of a
// shared inline function is built for AVX-512.

#include "soft_shade_lanes.h"

#if !defined(__AVX512BW__)
#error "soft_shade_lanes_avx512.cpp is built for AVX-512 (F, BW, DQ, VL)"
#endif

#include "soft/shade.h"

namespace soft_test {

void SaturatedArgbAvx512(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                         uint32_t* out) {
  using namespace soft;
  for (size_t k = 0; k + kLanes <= n; k += kLanes) {
    const FV va = LoadF(a + k), vr = LoadF(r + k), vg = LoadF(g + k), vb = LoadF(b + k);
    const IV bytes = opaque ? shade_detail::SaturatedArgb<true>(SplatF(1.0f), vr, vg, vb)
                            : shade_detail::SaturatedArgb<false>(va, vr, vg, vb);
    StoreI(out + k, bytes);
  }
}

}  // namespace soft_test
