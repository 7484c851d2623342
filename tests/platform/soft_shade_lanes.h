// soft_shade_lanes.h — the shading helpers of the wide (AVX2) build, called
// from tests built for the baseline: soft_shade_lanes_avx2.cpp is the one
// file of the tests built with -mavx2, and is only called on a processor
// that has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soft_test {

// out[k] = SaturatedArgb(a[k], r[k], g[k], b[k]) of the AVX2 build, eight
// lanes at a time (n a multiple of 8); with opaque the alpha is taken as 1.
void SaturatedArgbAvx2(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                       uint32_t* out);

}  // namespace soft_test
