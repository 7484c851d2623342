// setup.cpp — clipping, projection, culling and triangle set-up.
//
// Clipping: in homogeneous clip space against near (z >= 0), far (z <= w), a
// small positive w, and a guard band kGuardBandPixels beyond each side of the
// viewport. Inside the guard band nothing is clipped in x or y: the
// rasterizer's pixel box does the cutting. An intersection is always computed
// from the inside vertex toward the outside one, so two triangles sharing a
// clipped edge get the same new vertex and no crack opens between them.
//
// Snapping and the fill rule: vertices are snapped to 1/256 pixel. For an
// edge from vertex i to j with dX = Xj - Xi, dY = Yj - Yi (1/256 pixel units),
// E(P) = dX (Py - Yi) - dY (Px - Xi) is positive inside a clockwise triangle
// (triangles are turned clockwise after culling). The pixel centre P = 256 p
// is covered when E >= 0 on a top-left edge (dY < 0, or dY == 0 and dX > 0)
// and E > 0 on the others. Since E = 256 (dX py - dY px) + C with
// C = dY Xi - dX Yi, "E >= bias" is exactly "dX py - dY px + floor((C - bias) / 256) >= 0",
// which is the EdgeEquation kept: integer steps of dX and -dY per pixel.
//
// Speed: most triangles of a fine mesh are small and inside the guard band.
// For them set-up writes the TriangleSetup in place in the draw's list, and
// works out the planes in fours (AVX2) or pairs (baseline) of doubles, the
// same operations as the one-plane-at-a-time formula, so the same bits.
// Vertices are mapped to the screen four at a time.
//
// [SECTION] Clipping
// [SECTION] Snapping, culling and edges
// [SECTION] Attribute planes
// [SECTION] Triangle set-up
// [SECTION] Screen mapping
// [SECTION] Submission
//
// Ranges: the guard band keeps |X|, |Y| < 2^22 and |dX|, |dY| < 2^23, so C
// needs 64 bits while a, b fit 32; over one 64-pixel tile an edge that
// crosses it changes by less than 2^30, so the tile loops run in int32.

#include "soft/setup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>  // planes in pairs (SSE2) or fours (AVX2, chosen at run time) of doubles
#endif

#include "soft/isa.h"

namespace soft {
namespace {

constexpr float kMinW = 1e-5f;
constexpr int kClipPlanes = 7;
constexpr int kMaxPolygon = 3 + kClipPlanes;

// [SECTION] Clipping

struct GuardBand {
  float gx, gy;
};

GuardBand GuardFor(const AssemblyContext& ctx) {
  return {1.0f + 2.0f * kGuardBandPixels / static_cast<float>(ctx.width),
          1.0f + 2.0f * kGuardBandPixels / static_cast<float>(ctx.height)};
}

float Distance(const ClipVertex& v, int plane, const GuardBand& g) {
  switch (plane) {
    case 0:
      return v.z;
    case 1:
      return v.w - v.z;
    case 2:
      return v.w - kMinW;
    case 3:
      return v.x + g.gx * v.w;
    case 4:
      return g.gx * v.w - v.x;
    case 5:
      return v.y + g.gy * v.w;
    default:
      return g.gy * v.w - v.y;
  }
}

uint32_t Outcode(const ClipVertex& v, const GuardBand& g) {
  uint32_t code = 0;
  for (int p = 0; p < kClipPlanes; ++p) {
    if (!(Distance(v, p, g) >= 0.0f)) code |= 1u << p;
  }
  return code;
}

// The point where the edge from in (inside, distance din) to out (outside,
// distance dout) meets the plane.
ClipVertex Intersect(const ClipVertex& in, const ClipVertex& out, float din, float dout) {
  const float t = din / (din - dout);
  ClipVertex v;
  v.x = in.x + t * (out.x - in.x);
  v.y = in.y + t * (out.y - in.y);
  v.z = in.z + t * (out.z - in.z);
  v.w = in.w + t * (out.w - in.w);
  for (int k = 0; k < kAttrCount; ++k) v.attr[k] = in.attr[k] + t * (out.attr[k] - in.attr[k]);
  v.valid = true;
  return v;
}

// Sutherland-Hodgman against the planes in mask; returns the vertex count.
int ClipPolygon(ClipVertex* poly, int n, uint32_t mask, const GuardBand& g) {
  ClipVertex scratch[kMaxPolygon];
  for (int p = 0; p < kClipPlanes && n >= 3; ++p) {
    if (!(mask & (1u << p))) continue;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const ClipVertex& cur = poly[i];
      const ClipVertex& next = poly[(i + 1) % n];
      const float dc = Distance(cur, p, g);
      const float dn = Distance(next, p, g);
      const bool curIn = dc >= 0.0f;
      const bool nextIn = dn >= 0.0f;
      if (curIn) scratch[m++] = cur;
      if (curIn != nextIn) scratch[m++] = curIn ? Intersect(cur, next, dc, dn) : Intersect(next, cur, dn, dc);
    }
    std::copy(scratch, scratch + m, poly);
    n = m;
  }
  return n;
}

// Whether set-up can take a vertex that clipping made. Intersections of
// edges whose ends are far apart can overflow (the distances, or the
// differences of the ends), and then come out infinite or NaN; a w that
// rounding took to 0 or below has no point on the screen. A primitive with
// such a vertex is dropped whole: its other pieces would show a shape that
// is not the primitive's.
bool Usable(const ClipVertex& v) {
  // Written so that NaN fails every test; from the smallest normal w on,
  // 1/w is finite.
  if (!(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w) &&
        v.w >= std::numeric_limits<float>::min())) {
    return false;
  }
  for (int k = 0; k < kAttrCount; ++k) {
    if (!std::isfinite(v.attr[k])) return false;
  }
  return true;
}

bool AllUsable(const ClipVertex* poly, int n) {
  for (int i = 0; i < n; ++i) {
    if (!Usable(poly[i])) return false;
  }
  return true;
}

// Cuts the segment to the clip volume; false when nothing is left.
bool ClipSegment(ClipVertex* a, ClipVertex* b, const GuardBand& g) {
  for (int p = 0; p < kClipPlanes; ++p) {
    const float da = Distance(*a, p, g);
    const float db = Distance(*b, p, g);
    const bool aIn = da >= 0.0f;
    const bool bIn = db >= 0.0f;
    if (!aIn && !bIn) return false;
    if (!aIn) {
      *a = Intersect(*b, *a, db, da);
    } else if (!bIn) {
      *b = Intersect(*a, *b, da, db);
    }
  }
  return true;
}

// [SECTION] Snapping, culling and edges

// floor(256 pixels + 0.5). The screen clamp keeps |pixels| < 2^14, so the
// truncation toward zero fits and a step down for negative fractions makes
// it the floor, without the library's general floor.
int32_t Snap(float pixels) {
  const double y = static_cast<double>(pixels) * kSubpixelScale + 0.5;
  const int32_t t = static_cast<int32_t>(y);
  return t - (static_cast<double>(t) > y ? 1 : 0);
}

int64_t Area2(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  return static_cast<int64_t>(b.fx - a.fx) * (c.fy - a.fy) - static_cast<int64_t>(c.fx - a.fx) * (b.fy - a.fy);
}

bool Culled(uint32_t cullMode, int64_t area2) {
  if (area2 == 0) return true;  // no pixels
  if (cullMode == D3DCULL_CCW) return area2 < 0;
  if (cullMode == D3DCULL_CW) return area2 > 0;
  return false;
}

EdgeEquation MakeEdge(const ScreenVertex& from, const ScreenVertex& to) {
  const int64_t dX = static_cast<int64_t>(to.fx) - from.fx;
  const int64_t dY = static_cast<int64_t>(to.fy) - from.fy;
  const bool topLeft = dY < 0 || (dY == 0 && dX > 0);
  const int64_t c = dY * from.fx - dX * from.fy - (topLeft ? 0 : 1);
  // >> on a negative int64 is an arithmetic shift (floor) in C++20.
  return EdgeEquation{static_cast<int32_t>(-dY), static_cast<int32_t>(dX), c >> kSubpixelBits};
}

// Texel footprint of one pixel step at (x, y), from the u, v planes; true
// when a pixel covers more than one texel (the texture is minified).
bool MinifiedAt(const float plane[kPlaneCount][3], float px, float py, float x0, float y0, float tw, float th) {
  auto at = [&](int p) { return plane[p][0] + plane[p][1] * (px - x0) + plane[p][2] * (py - y0); };
  const float invw = at(kPlaneInvW);
  if (!(invw > 0.0f)) return false;
  const float u = at(kPlaneU) / invw;
  const float v = at(kPlaneV) / invw;
  const float dudx = (plane[kPlaneU][1] - u * plane[kPlaneInvW][1]) / invw * tw;
  const float dvdx = (plane[kPlaneV][1] - v * plane[kPlaneInvW][1]) / invw * th;
  const float dudy = (plane[kPlaneU][2] - u * plane[kPlaneInvW][2]) / invw * tw;
  const float dvdy = (plane[kPlaneV][2] - v * plane[kPlaneInvW][2]) / invw * th;
  return std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy) > 1.0f;
}

// Box sizes (pixel centres) up to which set-up looks for a covered centre
// before it keeps a triangle. A tiny triangle or sliver between centres
// draws nothing, so it need not be queued, sorted into tiles nor walked by
// the tile loops; testing a few centres costs less than that.
constexpr int kProbeCentres = 4;

int64_t EdgeAt(const EdgeEquation& e, int32_t px, int32_t py) {
  return static_cast<int64_t>(e.a) * px + static_cast<int64_t>(e.b) * py + e.c;
}

// True when some pixel centre of the box is inside all three edges, the
// test the tile loops make at each centre. Out of line: it is rarely
// needed, and inlined its registers crowd the common path.
[[gnu::noinline]] bool CoversACentre(const EdgeEquation edge[3], int32_t xmin, int32_t ymin, int32_t xmax,
                                     int32_t ymax) {
  for (int32_t py = ymin; py <= ymax; ++py) {
    for (int32_t px = xmin; px <= xmax; ++px) {
      if ((EdgeAt(edge[0], px, py) | EdgeAt(edge[1], px, py) | EdgeAt(edge[2], px, py)) >= 0) return true;
    }
  }
  return false;
}

// [SECTION] Attribute planes

// The attribute planes: for each plane p, its value at the first vertex and
// its slopes
//   d/dx = (d1 dy2 - d2 dy1) / area,  d/dy = (d2 dx1 - d1 dx2) / area
// with d1, d2 the plane's differences to the other two vertices, in double
// and rounded once to float. Planes outside mask are zero.
#if defined(__SSE2__)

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

void SetPlanesBase(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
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

#if defined(__x86_64__) && defined(__GNUC__)
#define SOFT_SETUP_AVX2 1

// The same in fours of doubles: the same operations on the same values,
// so the same bits, in half the instructions.
__attribute__((target("avx2"))) void SetPlanesAvx2(const ScreenVertex& a, const ScreenVertex& b,
                                                   const ScreenVertex& c, uint32_t mask, double sdx1, double sdy1,
                                                   double sdx2, double sdy2, double invArea, TriangleSetup* out) {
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

const bool gHaveAvx2 = ProcessorHasAvx2();

#endif

#else

struct PlaneFrame {
  double dx1, dy1, dx2, dy2, invArea;
};

void SetPlanesBase(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
                   double dx1, double dy1, double dx2, double dy2, double invArea, TriangleSetup* out) {
  const PlaneFrame f{dx1, dy1, dx2, dy2, invArea};
  for (int p = 0; p < kPlaneCount; ++p) {
    if (!(mask & PlaneBit(p))) {
      out->plane[p][0] = out->plane[p][1] = out->plane[p][2] = 0.0f;
      continue;
    }
    const double d1 = static_cast<double>(b.q[p]) - a.q[p];
    const double d2 = static_cast<double>(c.q[p]) - a.q[p];
    out->plane[p][0] = a.q[p];
    out->plane[p][1] = static_cast<float>((d1 * f.dy2 - d2 * f.dy1) * f.invArea);
    out->plane[p][2] = static_cast<float>((d2 * f.dx1 - d1 * f.dx2) * f.invArea);
  }
}

#endif

// [SECTION] Triangle set-up

// Where SetupInPlace writes: the next triangle of a list, dropped again if
// it turns out to draw nothing, or a given one.
struct ListSlot {
  PrimitiveList& list;
  TriangleSetup* New() { return list.NewTriangle(); }
  void Drop() { list.triangles.pop_back(); }
};
struct FixedSlot {
  TriangleSetup* t;
  TriangleSetup* New() { return t; }
  void Drop() {}
};

// Culls the triangle, bounds it and sets up its edges and planes in the
// triangle slot.New() gives; false (and the slot dropped) when it is culled
// or draws nothing.
template <class Slot>
[[gnu::always_inline]] inline bool SetupInPlace(const AssemblyContext& ctx, const ScreenVertex& a,
                                                const ScreenVertex& b0, const ScreenVertex& c0, Slot slot) {
  const int64_t area2 = Area2(a, b0, c0);
  if (Culled(ctx.cullMode, area2)) return false;
  // Turn counter-clockwise survivors (CULL_NONE, CULL_CW) clockwise.
  const ScreenVertex& b = area2 > 0 ? b0 : c0;
  const ScreenVertex& c = area2 > 0 ? c0 : b0;
  // The planes' differences and their cross product are exact in double,
  // so the area of the snapped triangle is |area2| / 256^2 exactly and its
  // reciprocal the correctly rounded 256^2 / |area2|. Started early: the
  // division is the longest step of set-up.
  const double invArea =
      static_cast<double>(kSubpixelScale * kSubpixelScale) / static_cast<double>(area2 > 0 ? area2 : -area2);

  // Pixel centres p with 256 p in [min, max].
  const int32_t xmin = std::max(0, (std::min({a.fx, b.fx, c.fx}) + kSubpixelScale - 1) >> kSubpixelBits);
  const int32_t xmax = std::min(ctx.width - 1, std::max({a.fx, b.fx, c.fx}) >> kSubpixelBits);
  const int32_t ymin = std::max(0, (std::min({a.fy, b.fy, c.fy}) + kSubpixelScale - 1) >> kSubpixelBits);
  const int32_t ymax = std::min(ctx.height - 1, std::max({a.fy, b.fy, c.fy}) >> kSubpixelBits);
  if (xmin > xmax || ymin > ymax) return false;

  // Written where they stay; the few small triangles that cover no centre
  // are dropped again.
  TriangleSetup* out = slot.New();
  out->edge[0] = MakeEdge(a, b);
  out->edge[1] = MakeEdge(b, c);
  out->edge[2] = MakeEdge(c, a);
  out->xmin = xmin;
  out->xmax = xmax;
  out->ymin = ymin;
  out->ymax = ymax;
  if ((xmax - xmin + 1) * (ymax - ymin + 1) <= kProbeCentres && !CoversACentre(out->edge, xmin, ymin, xmax, ymax)) {
    slot.Drop();
    return false;
  }

  // Attribute planes in double from the snapped positions, so they describe
  // exactly the triangle the edges cover.
  const double dx1 = static_cast<double>(b.fx - a.fx) / kSubpixelScale;
  const double dy1 = static_cast<double>(b.fy - a.fy) / kSubpixelScale;
  const double dx2 = static_cast<double>(c.fx - a.fx) / kSubpixelScale;
  const double dy2 = static_cast<double>(c.fy - a.fy) / kSubpixelScale;
  out->x0 = static_cast<float>(static_cast<double>(a.fx) / kSubpixelScale);
  out->y0 = static_cast<float>(static_cast<double>(a.fy) / kSubpixelScale);
  const uint32_t mask = ctx.planeMask | PlaneBit(kPlaneInvW) | PlaneBit(kPlaneZ);
#if defined(SOFT_SETUP_AVX2)
  if (ctx.wideLanes && gHaveAvx2) {
    SetPlanesAvx2(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
  } else {
    SetPlanesBase(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
  }
#else
  SetPlanesBase(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
#endif
  out->drawState = ctx.drawState;
  out->alphaOne = a.alphaOne & b.alphaOne & c.alphaOne;
  out->minify = false;
  if (ctx.chooseFilter) {
    const float cx = static_cast<float>((a.fx + b.fx + c.fx) / 3.0 / kSubpixelScale);
    const float cy = static_cast<float>((a.fy + b.fy + c.fy) / 3.0 / kSubpixelScale);
    out->minify = MinifiedAt(out->plane, cx, cy, out->x0, out->y0, ctx.textureWidth, ctx.textureHeight);
  }
  return true;
}

// Emits a clipped triangle (all three vertices inside the clip volume).
void EmitTriangle(const AssemblyContext& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                  PrimitiveList& queue) {
  SetupInPlace(ctx, ToScreen(ctx, a), ToScreen(ctx, b), ToScreen(ctx, c), ListSlot{queue});
}

void EmitLine(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b, PrimitiveList& queue) {
  LineSetup l;
  l.x0 = static_cast<float>(a.fx) / kSubpixelScale;
  l.y0 = static_cast<float>(a.fy) / kSubpixelScale;
  l.x1 = static_cast<float>(b.fx) / kSubpixelScale;
  l.y1 = static_cast<float>(b.fy) / kSubpixelScale;
  for (int p = 0; p < kPlaneCount; ++p) {
    l.v0[p] = a.q[p];
    l.v1[p] = b.q[p];
  }
  l.xmin = std::max(0, static_cast<int32_t>(std::floor(std::min(l.x0, l.x1) + 0.5f)));
  l.xmax = std::min(ctx.width - 1, static_cast<int32_t>(std::floor(std::max(l.x0, l.x1) + 0.5f)));
  l.ymin = std::max(0, static_cast<int32_t>(std::floor(std::min(l.y0, l.y1) + 0.5f)));
  l.ymax = std::min(ctx.height - 1, static_cast<int32_t>(std::floor(std::max(l.y0, l.y1) + 0.5f)));
  if (l.xmin > l.xmax || l.ymin > l.ymax) return;
  l.drawState = ctx.drawState;
  l.minify = false;
  if (ctx.chooseFilter && a.q[kPlaneInvW] > 0.0f && b.q[kPlaneInvW] > 0.0f) {
    const float du = (b.q[kPlaneU] / b.q[kPlaneInvW] - a.q[kPlaneU] / a.q[kPlaneInvW]) * ctx.textureWidth;
    const float dv = (b.q[kPlaneV] / b.q[kPlaneInvW] - a.q[kPlaneV] / a.q[kPlaneInvW]) * ctx.textureHeight;
    const float steps = std::max(std::fabs(l.x1 - l.x0), std::fabs(l.y1 - l.y0));
    l.minify = du * du + dv * dv > steps * steps;
  }
  queue.AddLine(l);
}

void EmitClippedLine(const AssemblyContext& ctx, ClipVertex a, ClipVertex b, const GuardBand& g,
                     PrimitiveList& queue) {
  if (!ClipSegment(&a, &b, g) || !Usable(a) || !Usable(b)) return;
  EmitLine(ctx, ToScreen(ctx, a), ToScreen(ctx, b), queue);
}

}  // namespace

namespace {

// [SECTION] Screen mapping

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

}  // namespace

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v) {
  ScreenVertex s;
  MapToScreen(MappingFor(ctx), v, &s);
  return s;
}

#if defined(__SSE2__)
namespace {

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

#if defined(SOFT_SETUP_AVX2)
// The same built for AVX2: the same operations, in three-operand form.
__attribute__((target("avx2"))) uint32_t PrepareFoursAvx2(const ScreenMapping& m, const GuardBand& g,
                                                          const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) Prepare4(m, g, in + i, out + i);
  return i;
}
#endif

}  // namespace
#endif

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  const GuardBand g = GuardFor(ctx);
  const ScreenMapping m = MappingFor(ctx);
  uint32_t i = 0;
#if defined(SOFT_SETUP_AVX2)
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

bool SetupTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, TriangleSetup* out) {
  return SetupInPlace(ctx, a, b, c, FixedSlot{out});
}

// [SECTION] Submission

namespace {

// The triangles that are clipped, or drawn as lines or points: everything
// but the common solid triangle inside the guard band.
void SubmitClippedOrOutline(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                            const PreparedVertex& c, PrimitiveList& queue) {
  const uint32_t ca = a.outcode;
  const uint32_t cb = b.outcode;
  const uint32_t cc = c.outcode;
  const bool inside = (ca | cb | cc) == 0;
  const GuardBand g = GuardFor(ctx);

  if (ctx.fillMode == D3DFILL_SOLID) {
    ClipVertex poly[kMaxPolygon] = {a.clip, b.clip, c.clip};
    const int n = ClipPolygon(poly, 3, ca | cb | cc, g);
    if (!AllUsable(poly, n)) return;
    for (int k = 1; k + 1 < n; ++k) EmitTriangle(ctx, poly[0], poly[k], poly[k + 1], queue);
    return;
  }

  // Wireframe and point modes cull on the winding the triangle shows on
  // screen (of its visible part when clipped), then draw its own edges or
  // corners.
  int64_t area2 = 0;
  if (inside) {
    area2 = Area2(a.screen, b.screen, c.screen);
  } else {
    ClipVertex poly[kMaxPolygon] = {a.clip, b.clip, c.clip};
    const int n = ClipPolygon(poly, 3, ca | cb | cc, g);
    if (n < 3 || !AllUsable(poly, n)) return;
    const ScreenVertex s0 = ToScreen(ctx, poly[0]);
    for (int k = 1; k + 1 < n; ++k) area2 += Area2(s0, ToScreen(ctx, poly[k]), ToScreen(ctx, poly[k + 1]));
  }
  if (Culled(ctx.cullMode, area2)) return;

  if (ctx.fillMode == D3DFILL_POINT) {
    SubmitPoint(ctx, a, queue);
    SubmitPoint(ctx, b, queue);
    SubmitPoint(ctx, c, queue);
    return;
  }
  SubmitLine(ctx, a, b, queue);
  SubmitLine(ctx, b, c, queue);
  SubmitLine(ctx, c, a, queue);
}

}  // namespace

void SubmitTriangle(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                    const PreparedVertex& c, PrimitiveList& queue) {
  // Invalid vertices have every outcode bit set, so they never take the
  // common path: solid and inside the guard band.
  if ((a.outcode | b.outcode | c.outcode) == 0 && ctx.fillMode == D3DFILL_SOLID) {
    SetupInPlace(ctx, a.screen, b.screen, c.screen, ListSlot{queue});
    return;
  }
  if (!a.clip.valid || !b.clip.valid || !c.clip.valid) return;
  if (a.outcode & b.outcode & c.outcode) return;  // wholly outside one plane
  SubmitClippedOrOutline(ctx, a, b, c, queue);
}

void SubmitLine(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b, PrimitiveList& queue) {
  if (!a.clip.valid || !b.clip.valid || (a.outcode & b.outcode)) return;
  if ((a.outcode | b.outcode) == 0) {
    EmitLine(ctx, a.screen, b.screen, queue);
    return;
  }
  EmitClippedLine(ctx, a.clip, b.clip, GuardFor(ctx), queue);
}

void SubmitPoint(const AssemblyContext& ctx, const PreparedVertex& a, PrimitiveList& queue) {
  if (a.outcode == 0) EmitLine(ctx, a.screen, a.screen, queue);
}

}  // namespace soft
