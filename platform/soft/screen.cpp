// screen.cpp — from clip space to the screen (see screen.h).
//
// Snapping: positions are snapped to 1/256 pixel, floor(256 x + 0.5), in
// double so the rounding is exact for every position the guard band allows.
//
// Speed: vertices are mapped to the screen four at a time by the device's
// kernels (screen_lanes.h), the same operations as the one-vertex form
// here, so the same bits.

#include "soft/screen.h"

#include <immintrin.h>  // the attributes in fours

#include "soft/clip.h"
#include "soft/kernels.h"
#include "soft/screen_lanes.h"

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

ScreenMapping MappingFor(const AssemblyContext& ctx) {
  ScreenMapping m;
  m.width = static_cast<float>(ctx.width);
  m.height = static_cast<float>(ctx.height);
  m.planeMask = ctx.planeMask;
  for (int k = 0; k < 2; ++k) {
    const int p = kPlaneR + 4 * k;
    const __m128i bits = _mm_set_epi32(1 << (p + 3), 1 << (p + 2), 1 << (p + 1), 1 << p);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(ctx.planeMask));
    m.keep[k] = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(mask, bits), bits));
  }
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
  // attr / w on the planes in use, +0 on the others.
  static_assert(kPlaneCount == kPlaneR + 9, "two groups of four attributes and one more");
  const __m128 vw = _mm_set1_ps(invw);
  _mm_storeu_ps(s->q + kPlaneR, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr), vw), m.keep[0]));
  _mm_storeu_ps(s->q + kPlaneR + 4, _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(v.attr + 4), vw), m.keep[1]));
  s->q[kPlaneV] = (m.planeMask & PlaneBit(kPlaneV)) ? v.attr[AttrIndex(kPlaneV)] * invw : 0.0f;
  s->q[kPlaneCount] = 0.0f;
  s->alphaOne = v.attr[AttrIndex(kPlaneA)] == 1.0f;
}

}  // namespace

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v) {
  ScreenVertex s;
  MapToScreen(MappingFor(ctx), v, &s);
  return s;
}

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  const GuardBand g = GuardFor(ctx);
  const ScreenMapping m = MappingFor(ctx);
  uint32_t i = ctx.kernels->prepareFours(m, g, in, count, out);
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
