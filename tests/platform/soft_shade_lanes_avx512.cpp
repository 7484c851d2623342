// soft_shade_lanes_avx512.cpp — see soft_shade_lanes.h. Nothing here but the
// device's own SOFT_ISA code and plain loops, so no out-of-line copy of a
// shared inline function is built for AVX-512.

#include "soft_shade_lanes.h"

#if !defined(__AVX512BW__)
#error "soft_shade_lanes_avx512.cpp is built for AVX-512 (F, BW, DQ, VL)"
#endif

#include "soft_shade_lanes_loop.h"

namespace soft_test {

void SaturatedArgbAvx512(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                         uint32_t* out) {
  soft::lanes_test::SaturatedArgbLoop(a, r, g, b, n, opaque, out);
}

void BorderedColumnsAvx512(const float* x, size_t n, int32_t size, int32_t* out) {
  soft::lanes_test::BorderedColumnsLoop(x, n, size, out);
}

}  // namespace soft_test
