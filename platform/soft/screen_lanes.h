// screen_lanes.h — screen mapping four vertices at a time, one to a lane:
// the same operations as the one-vertex form in screen.cpp, so the same
// bits. Included once per instruction set (kernels_base.cpp,
// kernels_avx2.cpp); the AVX2 build is the same code in three-operand form.
#pragma once

#include <immintrin.h>  // vertices in fours

#include <cstddef>
#include <cstdint>

#include "soft/clip.h"
#include "soft/isa.h"
#include "soft/screen.h"

namespace soft {

// What mapping a vertex to the screen needs of the draw, worked out once
// for all its vertices.
struct ScreenMapping {
  float width, height;
  __m128 keep[2];  // all ones on the attribute planes the draw uses, R..SB and SG..V
  uint32_t planeMask;
};

inline namespace SOFT_ISA {

// floor(256 s + 0.5) of four screen coordinates, as Snap does each.
inline __m128i Snap4(__m128 s) {
  const __m128d scale = _mm_set1_pd(kSubpixelScale);
  const __m128d half = _mm_set1_pd(0.5);
  auto snap2 = [&](__m128d y) {
    y = _mm_add_pd(_mm_mul_pd(y, scale), half);
    const __m128i t = _mm_cvttpd_epi32(y);
    // -1 in the lanes where truncation went up (negative fractions).
    const __m128i up = _mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), y));
    return _mm_add_epi32(t, _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0)));
  };
  return _mm_unpacklo_epi64(snap2(_mm_cvtps_pd(s)), snap2(_mm_cvtps_pd(_mm_movehl_ps(s, s))));
}

// Four vertices at once, one to a lane: the outcodes and the screen forms
// of PrepareVertices. The screen form is written for every vertex; it is
// only read for those inside the clip volume.
[[gnu::always_inline]] inline void Prepare4(const ScreenMapping& m, const GuardBand& g, const ClipVertex* in,
                                            PreparedVertex* out) {
  __m128 x = _mm_loadu_ps(&in[0].x);
  __m128 y = _mm_loadu_ps(&in[1].x);
  __m128 z = _mm_loadu_ps(&in[2].x);
  __m128 w = _mm_loadu_ps(&in[3].x);
  _MM_TRANSPOSE4_PS(x, y, z, w);

  // The clip planes in the order and form of Distance.
  const __m128 zero = _mm_setzero_ps();
  const __m128 gxw = _mm_mul_ps(_mm_set1_ps(g.gx), w);
  const __m128 gyw = _mm_mul_ps(_mm_set1_ps(g.gy), w);
  const __m128 distance[kClipPlanes] = {z,
                                        _mm_sub_ps(w, z),
                                        _mm_sub_ps(w, _mm_set1_ps(kMinW)),
                                        _mm_add_ps(x, gxw),
                                        _mm_sub_ps(gxw, x),
                                        _mm_add_ps(y, gyw),
                                        _mm_sub_ps(gyw, y)};
  __m128i code = _mm_setzero_si128();
  for (int p = 0; p < kClipPlanes; ++p) {
    const __m128i outside = _mm_castps_si128(_mm_cmpnge_ps(distance[p], zero));
    code = _mm_or_si128(code, _mm_and_si128(outside, _mm_set1_epi32(1 << p)));
  }
  alignas(16) uint32_t codes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);

  // Screen position, clamped as MapToScreen does (min and max agree with
  // std::clamp on the numbers an inside vertex gives), and snapped.
  const __m128 invw = _mm_div_ps(_mm_set1_ps(1.0f), w);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 halfW = _mm_set1_ps(0.5f);
  const __m128 lo = _mm_set1_ps(-kGuardBandPixels);
  const __m128 sx = _mm_min_ps(
      _mm_max_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, invw), one), _mm_set1_ps(m.width)), halfW), lo),
      _mm_set1_ps(m.width + kGuardBandPixels));
  const __m128 sy = _mm_min_ps(
      _mm_max_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(y, invw)), _mm_set1_ps(m.height)), halfW), lo),
      _mm_set1_ps(m.height + kGuardBandPixels));
  __m128 position[4] = {sx, sy, _mm_castsi128_ps(Snap4(sx)), _mm_castsi128_ps(Snap4(sy))};
  _MM_TRANSPOSE4_PS(position[0], position[1], position[2], position[3]);

  // 1/w and z/w, a pair per vertex.
  const __m128 zw = _mm_mul_ps(z, invw);
  const __m128 pairs01 = _mm_unpacklo_ps(invw, zw);
  const __m128 pairs23 = _mm_unpackhi_ps(invw, zw);
  const __m128 keepV = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, (m.planeMask & PlaneBit(kPlaneV)) ? -1 : 0));
  alignas(16) float inverse[4];
  _mm_store_ps(inverse, invw);

  static_assert(offsetof(ScreenVertex, sy) == offsetof(ScreenVertex, sx) + 4 &&
                    offsetof(ScreenVertex, fx) == offsetof(ScreenVertex, sx) + 8 &&
                    offsetof(ScreenVertex, fy) == offsetof(ScreenVertex, sx) + 12,
                "the position is stored as one vector");
  for (int k = 0; k < 4; ++k) {
    PreparedVertex& p = out[k];
    const ClipVertex& v = in[k];
    p.clip = v;
    p.outcode = v.valid ? codes[k] : ~0u;
    ScreenVertex& s = p.screen;
    _mm_storeu_ps(&s.sx, position[k]);
    const __m128 pair = k < 2 ? pairs01 : pairs23;
    if (k % 2 == 0) {
      _mm_storel_pi(reinterpret_cast<__m64*>(s.q), pair);
    } else {
      _mm_storeh_pi(reinterpret_cast<__m64*>(s.q), pair);
    }
    const __m128 vw = _mm_set1_ps(inverse[k]);
    _mm_storeu_ps(s.q + kPlaneR, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr), vw), m.keep[0]));
    _mm_storeu_ps(s.q + kPlaneR + 4, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr + 4), vw), m.keep[1]));
    // V and the padding after it (0).
    _mm_storel_pi(reinterpret_cast<__m64*>(s.q + kPlaneV),
                  _mm_and_ps(_mm_mul_ss(_mm_load_ss(v.attr + AttrIndex(kPlaneV)), vw), keepV));
    s.alphaOne = v.attr[AttrIndex(kPlaneA)] == 1.0f;
  }
}

// The whole fours of a draw's vertices; returns how many it prepared.
inline uint32_t PrepareFours(const ScreenMapping& m, const GuardBand& g, const ClipVertex* in, uint32_t count,
                          PreparedVertex* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) Prepare4(m, g, in + i, out + i);
  return i;
}

}  // namespace SOFT_ISA
}  // namespace soft
