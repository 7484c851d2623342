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
// Ranges: the guard band keeps |X|, |Y| < 2^22 and |dX|, |dY| < 2^23, so C
// needs 64 bits while a, b fit 32; over one 64-pixel tile an edge that
// crosses it changes by less than 2^30, so the tile loops run in int32.

#include "soft/setup.h"

#include <algorithm>
#include <cmath>


namespace soft {
namespace {

constexpr float kMinW = 1e-5f;
constexpr int kClipPlanes = 7;
constexpr int kMaxPolygon = 3 + kClipPlanes;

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

int32_t Snap(float pixels) { return static_cast<int32_t>(std::floor(static_cast<double>(pixels) * kSubpixelScale + 0.5)); }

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

// Emits a clipped triangle (all three vertices inside the clip volume).
void EmitTriangle(const AssemblyContext& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                  PrimitiveList& queue) {
  TriangleSetup t;
  if (SetupTriangle(ctx, ToScreen(ctx, a), ToScreen(ctx, b), ToScreen(ctx, c), &t)) queue.AddTriangle(t);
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
  if (!ClipSegment(&a, &b, g)) return;
  EmitLine(ctx, ToScreen(ctx, a), ToScreen(ctx, b), queue);
}

}  // namespace

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v) {
  ScreenVertex s;
  const float invw = 1.0f / v.w;
  const float w = static_cast<float>(ctx.width);
  const float h = static_cast<float>(ctx.height);
  // Clipping leaves the point inside the guard band; the clamp only absorbs
  // rounding so the integer ranges of set-up always hold.
  s.sx = std::clamp((v.x * invw + 1.0f) * w * 0.5f, -kGuardBandPixels, w + kGuardBandPixels);
  s.sy = std::clamp((1.0f - v.y * invw) * h * 0.5f, -kGuardBandPixels, h + kGuardBandPixels);
  s.fx = Snap(s.sx);
  s.fy = Snap(s.sy);
  s.q[kPlaneInvW] = invw;
  s.q[kPlaneZ] = v.z * invw;
  for (int p = kPlaneR; p < kPlaneCount; ++p) {
    s.q[p] = (ctx.planeMask & PlaneBit(p)) ? v.attr[AttrIndex(p)] * invw : 0.0f;
  }
  s.alphaOne = v.attr[AttrIndex(kPlaneA)] == 1.0f;
  return s;
}

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out) {
  const GuardBand g = GuardFor(ctx);
  for (uint32_t i = 0; i < count; ++i) {
    PreparedVertex& p = out[i];
    p.clip = in[i];
    p.outcode = p.clip.valid ? Outcode(p.clip, g) : ~0u;
    if (p.outcode == 0) p.screen = ToScreen(ctx, p.clip);
  }
}

void CopyColours(const AssemblyContext& ctx, const PreparedVertex& from, PreparedVertex* v) {
  for (int k = AttrIndex(kPlaneR); k <= AttrIndex(kPlaneSB); ++k) v->clip.attr[k] = from.clip.attr[k];
  if (v->outcode == 0) v->screen = ToScreen(ctx, v->clip);
}

bool SetupTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b0,
                   const ScreenVertex& c0, TriangleSetup* out) {
  const int64_t area2 = Area2(a, b0, c0);
  if (Culled(ctx.cullMode, area2)) return false;
  // Turn counter-clockwise survivors (CULL_NONE, CULL_CW) clockwise.
  const ScreenVertex& b = area2 > 0 ? b0 : c0;
  const ScreenVertex& c = area2 > 0 ? c0 : b0;

  const int32_t minX = std::min({a.fx, b.fx, c.fx});
  const int32_t maxX = std::max({a.fx, b.fx, c.fx});
  const int32_t minY = std::min({a.fy, b.fy, c.fy});
  const int32_t maxY = std::max({a.fy, b.fy, c.fy});
  // Pixel centres p with 256 p in [min, max].
  out->xmin = std::max(0, (minX + kSubpixelScale - 1) >> kSubpixelBits);
  out->xmax = std::min(ctx.width - 1, maxX >> kSubpixelBits);
  out->ymin = std::max(0, (minY + kSubpixelScale - 1) >> kSubpixelBits);
  out->ymax = std::min(ctx.height - 1, maxY >> kSubpixelBits);
  if (out->xmin > out->xmax || out->ymin > out->ymax) return false;

  out->edge[0] = MakeEdge(a, b);
  out->edge[1] = MakeEdge(b, c);
  out->edge[2] = MakeEdge(c, a);

  // Attribute planes in double from the snapped positions, so they describe
  // exactly the triangle the edges cover.
  const double x0 = static_cast<double>(a.fx) / kSubpixelScale;
  const double y0 = static_cast<double>(a.fy) / kSubpixelScale;
  const double dx1 = static_cast<double>(b.fx - a.fx) / kSubpixelScale;
  const double dy1 = static_cast<double>(b.fy - a.fy) / kSubpixelScale;
  const double dx2 = static_cast<double>(c.fx - a.fx) / kSubpixelScale;
  const double dy2 = static_cast<double>(c.fy - a.fy) / kSubpixelScale;
  const double invArea = 1.0 / (dx1 * dy2 - dx2 * dy1);
  out->x0 = static_cast<float>(x0);
  out->y0 = static_cast<float>(y0);
  const uint32_t mask = ctx.planeMask | PlaneBit(kPlaneInvW) | PlaneBit(kPlaneZ);
  for (int p = 0; p < kPlaneCount; ++p) {
    if (!(mask & PlaneBit(p))) {
      out->plane[p][0] = out->plane[p][1] = out->plane[p][2] = 0.0f;
      continue;
    }
    const double d1 = static_cast<double>(b.q[p]) - a.q[p];
    const double d2 = static_cast<double>(c.q[p]) - a.q[p];
    out->plane[p][0] = a.q[p];
    out->plane[p][1] = static_cast<float>((d1 * dy2 - d2 * dy1) * invArea);
    out->plane[p][2] = static_cast<float>((d2 * dx1 - d1 * dx2) * invArea);
  }
  out->drawState = ctx.drawState;
  out->alphaOne = a.alphaOne && b.alphaOne && c.alphaOne;
  out->minify = false;
  if (ctx.chooseFilter) {
    const float cx = static_cast<float>((a.fx + b.fx + c.fx) / 3.0 / kSubpixelScale);
    const float cy = static_cast<float>((a.fy + b.fy + c.fy) / 3.0 / kSubpixelScale);
    out->minify = MinifiedAt(out->plane, cx, cy, out->x0, out->y0, ctx.textureWidth, ctx.textureHeight);
  }
  return true;
}

void SubmitTriangle(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                    const PreparedVertex& c, PrimitiveList& queue) {
  if (!a.clip.valid || !b.clip.valid || !c.clip.valid) return;
  const uint32_t ca = a.outcode;
  const uint32_t cb = b.outcode;
  const uint32_t cc = c.outcode;
  if (ca & cb & cc) return;  // wholly outside one plane
  const bool inside = (ca | cb | cc) == 0;
  const GuardBand g = GuardFor(ctx);

  if (ctx.fillMode == D3DFILL_SOLID) {
    if (inside) {
      TriangleSetup t;
      if (SetupTriangle(ctx, a.screen, b.screen, c.screen, &t)) queue.AddTriangle(t);
      return;
    }
    ClipVertex poly[kMaxPolygon] = {a.clip, b.clip, c.clip};
    const int n = ClipPolygon(poly, 3, ca | cb | cc, g);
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
    if (n < 3) return;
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
