// plane_lanes.h — the attribute planes of a set-up triangle, worked out in
// pairs (baseline) or fours (AVX2) of doubles: the same operations as the
// one-plane-at-a-time formula, so the same bits. Included once per
// instruction set (kernels_base.cpp, kernels_avx2.cpp).
#pragma once

#include <immintrin.h>  // planes in pairs or fours of doubles

#include <cstdint>

#include "soft/isa.h"
#include "soft/pipeline_types.h"
#include "soft/screen.h"

namespace soft {
inline namespace SOFT_ISA {

// The attribute planes: for each plane p, its value at the first vertex and
// its slopes
//   d/dx = (d1 dy2 - d2 dy1) / area,  d/dy = (d2 dx1 - d1 dx2) / area
// with d1, d2 the plane's differences to the other two vertices, in double
// and rounded once to float. Planes outside mask are zero.

// What the slopes of every plane share.
struct PlaneFrame {
  double dx1, dy1, dx2, dy2, invArea;
};

static_assert(kPlaneCount == 11, "the plane groups cover planes 0..10");

// Four planes' values at one vertex from plane p on; the last group has
// three planes, and the padding after them is 0.
inline __m128 LoadPlanes(const float* q, int p) { return _mm_loadu_ps(q + p); }

// All ones in the lanes of the planes mask holds, planes p .. p + 3.
inline __m128 KeepPlanes(__m128i mask, int p) {
  const __m128i bits = _mm_set_epi32(1 << (p + 3), 1 << (p + 2), 1 << (p + 1), 1 << p);
  return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(mask, bits), bits));
}

// Writes planes p .. p + 3 (p .. p + 2 for the last group) as value, d/dx,
// d/dy each, from one plane a lane in v, x, y.
inline void StorePlanes(int p, __m128 v, __m128 x, __m128 y, __m128 keep, TriangleSetup* out) {
  v = _mm_and_ps(v, keep);
  x = _mm_and_ps(x, keep);
  y = _mm_and_ps(y, keep);
  // v0 x0 y0 v1 | x1 y1 v2 x2 | y2 v3 x3 y3
  const __m128 o0 = _mm_shuffle_ps(_mm_unpacklo_ps(v, x), _mm_unpacklo_ps(y, v), _MM_SHUFFLE(3, 0, 1, 0));
  const __m128 o1 = _mm_shuffle_ps(_mm_unpacklo_ps(x, y), _mm_unpackhi_ps(v, x), _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 o2 = _mm_shuffle_ps(_mm_unpackhi_ps(y, v), _mm_unpackhi_ps(x, y), _MM_SHUFFLE(3, 2, 3, 0));
  float* dst = &out->plane[p][0];
  _mm_storeu_ps(dst, o0);
  _mm_storeu_ps(dst + 4, o1);
  if (p + 4 > kPlaneCount) {
    _mm_store_ss(dst + 8, o2);
  } else {
    _mm_storeu_ps(dst + 8, o2);
  }
}

// The slopes of two planes in pairs of doubles, as two floats in the low
// half of x and y.
inline void PairSlopes(__m128d a, __m128d b, __m128d c, const PlaneFrame& f, __m128* x, __m128* y) {
  const __m128d d1 = _mm_sub_pd(b, a);
  const __m128d d2 = _mm_sub_pd(c, a);
  const __m128d dx1 = _mm_set1_pd(f.dx1);
  const __m128d dy1 = _mm_set1_pd(f.dy1);
  const __m128d dx2 = _mm_set1_pd(f.dx2);
  const __m128d dy2 = _mm_set1_pd(f.dy2);
  const __m128d inv = _mm_set1_pd(f.invArea);
  *x = _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d1, dy2), _mm_mul_pd(d2, dy1)), inv));
  *y = _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d2, dx1), _mm_mul_pd(d1, dx2)), inv));
}

inline void SetPlanesInPairs(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
                   double dx1, double dy1, double dx2, double dy2, double invArea, TriangleSetup* out) {
  const PlaneFrame f{dx1, dy1, dx2, dy2, invArea};
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  for (int p = 0; p < kPlaneCount; p += 4) {
    const __m128 qa = LoadPlanes(a.q, p);
    const __m128 qb = LoadPlanes(b.q, p);
    const __m128 qc = LoadPlanes(c.q, p);
    auto high = [](__m128 q) { return _mm_cvtps_pd(_mm_movehl_ps(q, q)); };
    __m128 xlo, ylo, xhi, yhi;
    PairSlopes(_mm_cvtps_pd(qa), _mm_cvtps_pd(qb), _mm_cvtps_pd(qc), f, &xlo, &ylo);
    PairSlopes(high(qa), high(qb), high(qc), f, &xhi, &yhi);
    StorePlanes(p, qa, _mm_movelh_ps(xlo, xhi), _mm_movelh_ps(ylo, yhi), KeepPlanes(m, p), out);
  }
}

#if defined(__AVX2__)

// The same in fours of doubles: the same operations on the same values,
// so the same bits, in half the instructions.
inline void SetPlanesInFours(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
                             double sdx1, double sdy1, double sdx2, double sdy2, double invArea,
                             TriangleSetup* out) {
  const __m256d dx1 = _mm256_set1_pd(sdx1);
  const __m256d dy1 = _mm256_set1_pd(sdy1);
  const __m256d dx2 = _mm256_set1_pd(sdx2);
  const __m256d dy2 = _mm256_set1_pd(sdy2);
  const __m256d inv = _mm256_set1_pd(invArea);
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  for (int p = 0; p < kPlaneCount; p += 4) {
    const __m128 qa = LoadPlanes(a.q, p);
    const __m256d da = _mm256_cvtps_pd(qa);
    const __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(LoadPlanes(b.q, p)), da);
    const __m256d d2 = _mm256_sub_pd(_mm256_cvtps_pd(LoadPlanes(c.q, p)), da);
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d1, dy2), _mm256_mul_pd(d2, dy1)), inv);
    const __m256d y = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d2, dx1), _mm256_mul_pd(d1, dx2)), inv);
    StorePlanes(p, qa, _mm256_cvtpd_ps(x), _mm256_cvtpd_ps(y), KeepPlanes(m, p), out);
  }
}
#endif

// The planes as this build works them out best.
inline void SetPlanes(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
                      double dx1, double dy1, double dx2, double dy2, double invArea, TriangleSetup* out) {
#if defined(__AVX2__)
  SetPlanesInFours(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
#else
  SetPlanesInPairs(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
#endif
}

}  // namespace SOFT_ISA
}  // namespace soft
