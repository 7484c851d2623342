// soft_shade_lanes.h — the shading and sampling helpers of the wide builds
// (AVX2, AVX-512), called from tests built for the baseline:
// soft_shade_lanes_avx2.cpp and soft_shade_lanes_avx512.cpp are the files of
// the tests built for those instruction sets, and are only called on a
// processor that has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soft_test {

// out[k] = SaturatedArgb(a[k], r[k], g[k], b[k]) of the AVX2 build, eight
// lanes at a time (n a multiple of 8); with opaque the alpha is taken as 1.
void SaturatedArgbAvx2(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                       uint32_t* out);
// The same of the AVX-512 build, sixteen lanes at a time (n a multiple of 16).
void SaturatedArgbAvx512(const float* a, const float* r, const float* g, const float* b, size_t n, bool opaque,
                         uint32_t* out);

// out[k] = the column (or row) of the copy with a border from which a
// clamped bilinear sample at x[k] = u * width - 0.5 reads its pair, less 1
// (-1 .. size - 1), as the AVX2 build's vector sampler finds it; n a
// multiple of 8.
void BorderedColumnsAvx2(const float* x, size_t n, int32_t size, int32_t* out);
// The same of the AVX-512 build (n a multiple of 16).
void BorderedColumnsAvx512(const float* x, size_t n, int32_t size, int32_t* out);

}  // namespace soft_test
