// setup.cpp — triangle set-up: culling, the pixel box, the edge equations
// and the attribute planes; and the set-up of lines.
//
// The fill rule: for an edge from vertex i to j with dX = Xj - Xi,
// dY = Yj - Yi (1/256 pixel units, see screen.h),
// E(P) = dX (Py - Yi) - dY (Px - Xi) is positive inside a clockwise triangle
// (triangles are turned clockwise after culling). The pixel centre P = 256 p
// is covered when E >= 0 on a top-left edge (dY < 0, or dY == 0 and dX > 0)
// and E > 0 on the others. Since E = 256 (dX py - dY px) + C with
// C = dY Xi - dX Yi, "E >= bias" is exactly "dX py - dY px + floor((C - bias) / 256) >= 0",
// which is the EdgeEquation kept: integer steps of dX and -dY per pixel.
//
// Speed: most triangles of a fine mesh are small and inside the guard band.
// For them set-up writes the TriangleSetup in place in the draw's list, and
// works out the planes with the device's kernels (plane_lanes.h).
//
// [SECTION] Edges
// [SECTION] Triangle set-up
// [SECTION] Lines
//
// Ranges: the guard band keeps |X|, |Y| < 2^22 and |dX|, |dY| < 2^23, so C
// needs 64 bits while a, b fit 32; over one 64-pixel tile an edge that
// crosses it changes by less than 2^30, so the tile loops run in int32.

#include "soft/setup.h"

#include <algorithm>
#include <cmath>

#include "soft/kernels.h"

namespace soft {
namespace {

// [SECTION] Edges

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

// [SECTION] Triangle set-up

// Where SetupInPlace writes: the next triangle of a list, dropped again if
// it turns out to draw nothing, or a given one.
struct ListSlot {
  PrimitiveList& list;
  TriangleSetup* New() {
    TriangleSetup* t = list.NewTriangle();
    // The list's memory was last touched a frame ago: ask for the lines of
    // the triangle four on (a prefetch never faults, so the end of the
    // storage needs no test) so they are here when it is written.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(t + 1) + 3 * sizeof(TriangleSetup);
    for (size_t line = 0; line < sizeof(TriangleSetup); line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + line), 1);
    }
    return t;
  }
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
  ctx.kernels->setPlanes(a, b, c, mask, dx1, dy1, dx2, dy2, invArea, out);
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

}  // namespace

void QueueTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, PrimitiveList& list) {
  SetupInPlace(ctx, a, b, c, ListSlot{list});
}

bool SetupTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, TriangleSetup* out) {
  return SetupInPlace(ctx, a, b, c, FixedSlot{out});
}

// [SECTION] Lines

void QueueLine(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b, PrimitiveList& queue) {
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

}  // namespace soft
