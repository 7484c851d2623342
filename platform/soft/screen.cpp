// screen.cpp — from clip space to the screen (see screen.h).
//
// Snapping: positions are snapped to 1/256 pixel, floor(256 x + 0.5), in
// double so the rounding is exact for every position the guard band allows.
//
// Speed: vertices are mapped to the screen four at a time (SSE2, and the
// same code built for AVX2 where the processor has it), the same operations
// as the one-vertex form, so the same bits.

#include "soft/screen.h"

#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>  // vertices in fours
#endif

#include "soft/clip.h"
#include "soft/isa.h"

namespace soft {
namespace {
// floor(256 pixels + 0.5). The screen clamp keeps |pixels| < 2^14, so the
// truncation toward zero fits and a step down for negative fractions makes
// it the floor, without the library's general floor.
int32_t Snap(float pixels) {
  const double y = static_cast<double>(pixels) * kSubpixelScale + 0.5;
  const int32_t t = static_cast<int32_t>(y);
  return t - (static_cast<double>(t) > y ? 1 : 0);
}

// What mapping a vertex to the screen needs of the draw, worked out once
// for all its vertices.
struct ScreenMapping {
  float width, height;
#if defined(__SSE2__)
  __m128 keep[2];  // all ones on the attribute planes the draw uses, R..SB and SG..V
#endif
  uint32_t planeMask;
};

ScreenMapping MappingFor(const AssemblyContext& ctx) {
  ScreenMapping m;
  m.width = static_cast<float>(ctx.width);
  m.height = static_cast<float>(ctx.height);
  m.planeMask = ctx.planeMask;
#if defined(__SSE2__)
  for (int k = 0; k < 2; ++k) {
    const int p = kPlaneR + 4 * k;
    const __m128i bits = _mm_set_epi32(1 << (p + 3), 1 << (p + 2), 1 << (p + 1), 1 << p);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(ctx.planeMask));
    m.keep[k] = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(mask, bits), bits));
  }
#endif
  return m;
}

// A screen coordinate clamped to the guard band of an axis of the given
// size, as the four-vertex path's max and min instructions do it. NaN (which
// a usable vertex never gives) becomes the lower bound, so it never reaches
// the conversion to integers.
inline float ClampToBand(float v, float size) {
  const float lo = -kGuardBandPixels;
  const float hi = size + kGuardBandPixels;
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// Writes the screen form of v into *s (in place: building it elsewhere and
// copying it costs more than the arithmetic).
inline void MapToScreen(const ScreenMapping& m, const ClipVertex& v, ScreenVertex* s) {
  const float invw = 1.0f / v.w;
  // Clipping leaves the point inside the guard band; the clamp only absorbs
  // rounding so the integer ranges of set-up always hold.
  s->sx = ClampToBand((v.x * invw + 1.0f) * m.width * 0.5f, m.width);
  s->sy = ClampToBand((1.0f - v.y * invw) * m.height * 0.5f, m.height);
  s->fx = Snap(s->sx);
  s->fy = Snap(s->sy);
  s->q[kPlaneInvW] = invw;
  s->q[kPlaneZ] = v.z * invw;
#if defined(__SSE2__)
  // attr / w on the planes in use, +0 on the others.
  static_assert(kPlaneCount == kPlaneR + 9, "two groups of four attributes and one more");
  const __m128 vw = _mm_set1_ps(invw);
  _mm_storeu_ps(s->q + kPlaneR, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr), vw), m.keep[0]));
  _mm_storeu_ps(s->q + kPlaneR + 4, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr + 4), vw), m.keep[1]));
  s->q[kPlaneV] = (m.planeMask & PlaneBit(kPlaneV)) ? v.attr[AttrIndex(kPlaneV)] * invw : 0.0f;
  s->q[kPlaneCount] = 0.0f;
#else
  for (int p = kPlaneR; p < kPlaneCount; ++p) {
    s->q[p] = (m.planeMask & PlaneBit(p)) ? v.attr[AttrIndex(p)] * invw : 0.0f;
  }
  s->q[kPlaneCount] = 0.0f;
#endif
  s->alphaOne = v.attr[AttrIndex(kPlaneA)] == 1.0f;
}


#if defined(__SSE2__)

// floor(256 s + 0.5) of four screen coordinates, as Snap does each.
__m128i Snap4(__m128 s) {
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
uint32_t PrepareFoursBase(const ScreenMapping& m, const GuardBand& g, const ClipVertex* in, uint32_t count,
                          PreparedVertex* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) Prepare4(m, g, in + i, out + i);
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SOFT_SCREEN_AVX2 1

// The same built for AVX2: the same operations, in three-operand form.
__attribute__((target("avx2"))) uint32_t PrepareFoursAvx2(const ScreenMapping& m, const GuardBand& g,
                                                          const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) Prepare4(m, g, in + i, out + i);
  return i;
}

const bool gHaveAvx2 = ProcessorHasAvx2();
#endif

#endif

}  // namespace

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v) {
  ScreenVertex s;
  MapToScreen(MappingFor(ctx), v, &s);
  return s;
}

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  const GuardBand g = GuardFor(ctx);
  const ScreenMapping m = MappingFor(ctx);
  uint32_t i = 0;
#if defined(SOFT_SCREEN_AVX2)
  i = ctx.wideLanes && gHaveAvx2 ? PrepareFoursAvx2(m, g, in, count, out) : PrepareFoursBase(m, g, in, count, out);
#elif defined(__SSE2__)
  i = PrepareFoursBase(m, g, in, count, out);
#endif
  for (; i < count; ++i) {
    PreparedVertex& p = out[i];
    const ClipVertex& v = in[i];
    p.clip = v;
    p.outcode = v.valid ? Outcode(v, g) : ~0u;
    if (p.outcode == 0) MapToScreen(m, v, &p.screen);
  }
}

void CopyColours(const AssemblyContext& ctx, const PreparedVertex& from, PreparedVertex* v) {
  for (int k = AttrIndex(kPlaneR); k <= AttrIndex(kPlaneSB); ++k) v->clip.attr[k] = from.clip.attr[k];
  if (v->outcode == 0) MapToScreen(MappingFor(ctx), v->clip, &v->screen);
}

}  // namespace soft
