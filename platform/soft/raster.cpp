// raster.cpp — the tile loops for triangles, lines and clears, and the
// per-pixel reference for triangles.
//
// Cost of a triangle in a tile: per row, three integer adds and one
// multiply-add per used plane; per eight pixels, three vector adds and a sign
// test for coverage, one depth load and compare, one divide for w, one
// multiply-add and one multiply per used attribute, the shading, and two
// masked stores. Nothing else runs per pixel.

#include "soft/raster.h"

#include <algorithm>
#include <cmath>

#include "soft/shade.h"
#include "soft/simd.h"

namespace soft {
namespace {

// [SECTION] Shared pieces

uint32_t UsedPlanes(const DrawState& s) { return s.planeMask | PlaneBit(kPlaneInvW) | PlaneBit(kPlaneZ); }

// Planes re-anchored at the tile's top-left pixel, evaluated in double so
// the anchor is exact to float precision however far the triangle's own
// reference point is.
struct TilePlanes {
  float base[kPlaneCount];
  float ddx[kPlaneCount];
  float ddy[kPlaneCount];
};

TilePlanes AnchorPlanes(const TriangleSetup& t, uint32_t used, int tileX, int tileY) {
  TilePlanes p;
  const double ox = static_cast<double>(tileX) - t.x0;
  const double oy = static_cast<double>(tileY) - t.y0;
  for (int k = 0; k < kPlaneCount; ++k) {
    if (!(used & PlaneBit(k))) {
      p.base[k] = p.ddx[k] = p.ddy[k] = 0.0f;
      continue;
    }
    p.base[k] = static_cast<float>(static_cast<double>(t.plane[k][0]) + static_cast<double>(t.plane[k][1]) * ox +
                                   static_cast<double>(t.plane[k][2]) * oy);
    p.ddx[k] = t.plane[k][1];
    p.ddy[k] = t.plane[k][2];
  }
  return p;
}

inline IV DepthPasses(uint32_t func, FV z, FV stored) {
  switch (func) {
    case D3DCMP_NEVER:
      return SplatI(0);
    case D3DCMP_LESS:
      return z < stored;
    case D3DCMP_EQUAL:
      return z == stored;
    case D3DCMP_GREATER:
      return z > stored;
    case D3DCMP_NOTEQUAL:
      return z != stored;
    case D3DCMP_GREATEREQUAL:
      return z >= stored;
    case D3DCMP_ALWAYS:
      return SplatI(-1);
    default:  // D3DCMP_LESSEQUAL
      return z <= stored;
  }
}

inline bool DepthPasses(uint32_t func, float z, float stored) {
  switch (func) {
    case D3DCMP_NEVER:
      return false;
    case D3DCMP_LESS:
      return z < stored;
    case D3DCMP_EQUAL:
      return z == stored;
    case D3DCMP_GREATER:
      return z > stored;
    case D3DCMP_NOTEQUAL:
      return z != stored;
    case D3DCMP_GREATEREQUAL:
      return z >= stored;
    case D3DCMP_ALWAYS:
      return true;
    default:
      return z <= stored;
  }
}

// One pixel from plane values q (1/w, depth, attr / w): depth test, shading,
// writes. The scalar twin of the tile loop's body.
void ShadeOnePixel(const DrawState& s, const float* q, bool linear, bool alphaOne, uint32_t* colour,
                   float* depth) {
  const float z = Saturate(q[kPlaneZ]);
  if (s.depth != DepthMode::kOff && !DepthPasses(s.depthFunc, z, *depth)) return;
  const float w = 1.0f / q[kPlaneInvW];
  float attr[kAttrCount];
  const uint32_t used = s.planeMask;
  for (int p = kPlaneR; p < kPlaneCount; ++p) attr[AttrIndex(p)] = (used & PlaneBit(p)) ? q[p] * w : 0.0f;
  *colour = static_cast<uint32_t>(ShadePixels<float>(s, attr, linear, alphaOne, true));
  if (s.depth == DepthMode::kTestWrite) *depth = z;
}

struct Rect {
  int x0, y0, x1, y1;  // inclusive
};

Rect TileRect(int tileX, int tileY, const RenderTarget& target) {
  return Rect{tileX, tileY, std::min(tileX + kTileSize, target.width) - 1,
              std::min(tileY + kTileSize, target.height) - 1};
}

// [SECTION] Triangles: the tile loop

template <DepthMode kDepth, bool kSpecular, bool kTexture>
void FillTile(const TriangleSetup& t, const DrawState& s, int tileX, int tileY, const RenderTarget& target) {
  const Rect tile = TileRect(tileX, tileY, target);
  const int x0 = std::max(t.xmin, tile.x0);
  const int x1 = std::min(t.xmax, tile.x1);
  const int y0 = std::max(t.ymin, tile.y0);
  const int y1 = std::min(t.ymax, tile.y1);
  if (x0 > x1 || y0 > y1) return;

  // Per edge: reject the tile, accept it whole for this edge (a, b = 0), or
  // step it in int32 (its values over the box stay below 2^30).
  int32_t ea[3], eb[3], origin[3];
  for (int k = 0; k < 3; ++k) {
    const EdgeEquation& e = t.edge[k];
    const int64_t v = static_cast<int64_t>(e.a) * x0 + static_cast<int64_t>(e.b) * y0 + e.c;
    const int64_t sx = static_cast<int64_t>(e.a) * (x1 - x0);
    const int64_t sy = static_cast<int64_t>(e.b) * (y1 - y0);
    const int64_t hi = v + std::max<int64_t>(0, sx) + std::max<int64_t>(0, sy);
    const int64_t lo = v + std::min<int64_t>(0, sx) + std::min<int64_t>(0, sy);
    if (hi < 0) return;
    if (lo >= 0) {
      ea[k] = eb[k] = origin[k] = 0;
    } else {
      ea[k] = e.a;
      eb[k] = e.b;
      origin[k] = static_cast<int32_t>(v);
    }
  }

  const TilePlanes p = AnchorPlanes(t, UsedPlanes(s), tileX, tileY);
  const bool linear = t.minify ? s.sampler.minLinear : s.sampler.magLinear;
  const bool alphaOne = t.alphaOne && !s.generic;
  // Vector rows start on a lane boundary, which is also inside the tile.
  const int cxStart = x0 & ~(kLanes - 1);
  const IV lanes = LaneIndex();
  const FV lanesF = LaneIndexF();
  const IV step0 = SplatI(ea[0]) * lanes;
  const IV step1 = SplatI(ea[1]) * lanes;
  const IV step2 = SplatI(ea[2]) * lanes;
  const IV first = SplatI(x0);
  const IV last = SplatI(x1);

  FV attr[kAttrCount];
  for (int k = 0; k < kAttrCount; ++k) attr[k] = SplatF(0.0f);

  for (int y = y0; y <= y1; ++y) {
    int32_t e[3];
    for (int k = 0; k < 3; ++k) e[k] = origin[k] + eb[k] * (y - y0) + ea[k] * (cxStart - x0);
    const float ly = static_cast<float>(y - tileY);
    float row[kPlaneCount];
    for (int k = 0; k < kPlaneCount; ++k) row[k] = p.base[k] + p.ddy[k] * ly;
    uint32_t* colourRow = target.colour + static_cast<size_t>(y) * target.pitch;
    float* depthRow = target.depth + static_cast<size_t>(y) * target.pitch;

    for (int cx = cxStart; cx <= x1; cx += kLanes) {
      const IV v0 = SplatI(e[0]) + step0;
      const IV v1 = SplatI(e[1]) + step1;
      const IV v2 = SplatI(e[2]) + step2;
      for (int k = 0; k < 3; ++k) e[k] += ea[k] * kLanes;
      const IV px = SplatI(cx) + lanes;
      IV live = NonNegative(v0 | v1 | v2) & (px >= first) & (px <= last);
      if (!Any(live)) continue;

      const FV lx = SplatF(static_cast<float>(cx - tileX)) + lanesF;
      FV z = SplatF(0.0f);
      FV stored = SplatF(0.0f);
      if constexpr (kDepth != DepthMode::kOff) {
        z = Saturate(SplatF(row[kPlaneZ]) + SplatF(p.ddx[kPlaneZ]) * lx);
        stored = LoadF(depthRow + cx);
        live &= DepthPasses(s.depthFunc, z, stored);
        if (!Any(live)) continue;
      }
      const FV w = SplatF(1.0f) / (SplatF(row[kPlaneInvW]) + SplatF(p.ddx[kPlaneInvW]) * lx);
      auto eval = [&](int plane) {
        attr[AttrIndex(plane)] = (SplatF(row[plane]) + SplatF(p.ddx[plane]) * lx) * w;
      };
      eval(kPlaneR);
      eval(kPlaneG);
      eval(kPlaneB);
      if (!alphaOne) eval(kPlaneA);
      if constexpr (kSpecular) {
        eval(kPlaneSR);
        eval(kPlaneSG);
        eval(kPlaneSB);
      }
      if constexpr (kTexture) {
        eval(kPlaneU);
        eval(kPlaneV);
      }
      const IV colour = ShadePixels<FV>(s, attr, linear, alphaOne, live);
      StoreI(colourRow + cx, Select(live, colour, LoadI(colourRow + cx)));
      if constexpr (kDepth == DepthMode::kTestWrite) StoreF(depthRow + cx, Select(live, z, stored));
    }
  }
}

using FillFn = void (*)(const TriangleSetup&, const DrawState&, int, int, const RenderTarget&);

template <DepthMode kDepth>
constexpr FillFn kFillByPlanes[4] = {FillTile<kDepth, false, false>, FillTile<kDepth, false, true>,
                                     FillTile<kDepth, true, false>, FillTile<kDepth, true, true>};

FillFn PickFill(const DrawState& s) {
  const int planes = ((s.planeMask & PlaneBit(kPlaneSR)) ? 2 : 0) | ((s.planeMask & PlaneBit(kPlaneU)) ? 1 : 0);
  switch (s.depth) {
    case DepthMode::kOff:
      return kFillByPlanes<DepthMode::kOff>[planes];
    case DepthMode::kTestOnly:
      return kFillByPlanes<DepthMode::kTestOnly>[planes];
    default:
      return kFillByPlanes<DepthMode::kTestWrite>[planes];
  }
}

}  // namespace

// [SECTION] Entry points

void DrawTriangleInTile(const TriangleSetup& t, const DrawState& s, int tileX, int tileY,
                        const RenderTarget& target) {
  PickFill(s)(t, s, tileX, tileY, target);
}

bool TriangleTouchesRect(const TriangleSetup& t, int x0, int y0, int x1, int y1) {
  for (const EdgeEquation& e : t.edge) {
    const int64_t v = static_cast<int64_t>(e.a) * x0 + static_cast<int64_t>(e.b) * y0 + e.c;
    const int64_t hi = v + std::max<int64_t>(0, static_cast<int64_t>(e.a) * (x1 - x0)) +
                       std::max<int64_t>(0, static_cast<int64_t>(e.b) * (y1 - y0));
    if (hi < 0) return false;
  }
  return true;
}

void DrawTriangleReference(const TriangleSetup& t, const DrawState& s, const RenderTarget& target) {
  const uint32_t used = UsedPlanes(s);
  const bool linear = t.minify ? s.sampler.minLinear : s.sampler.magLinear;
  for (int y = t.ymin; y <= t.ymax; ++y) {
    for (int x = t.xmin; x <= t.xmax; ++x) {
      bool inside = true;
      for (const EdgeEquation& e : t.edge) {
        inside = inside && static_cast<int64_t>(e.a) * x + static_cast<int64_t>(e.b) * y + e.c >= 0;
      }
      if (!inside) continue;
      const int tileX = x & ~(kTileSize - 1);
      const int tileY = y & ~(kTileSize - 1);
      const TilePlanes p = AnchorPlanes(t, used, tileX, tileY);
      const float lx = static_cast<float>(x - tileX);
      const float ly = static_cast<float>(y - tileY);
      float q[kPlaneCount];
      for (int k = 0; k < kPlaneCount; ++k) q[k] = (p.base[k] + p.ddy[k] * ly) + p.ddx[k] * lx;
      const size_t at = static_cast<size_t>(y) * target.pitch + x;
      ShadeOnePixel(s, q, linear, t.alphaOne && !s.generic, target.colour + at, target.depth + at);
    }
  }
}

void DrawLineInTile(const LineSetup& l, const DrawState& s, int tileX, int tileY, const RenderTarget& target) {
  const Rect tile = TileRect(tileX, tileY, target);
  const Rect box{std::max(l.xmin, tile.x0), std::max(l.ymin, tile.y0), std::min(l.xmax, tile.x1),
                 std::min(l.ymax, tile.y1)};
  if (box.x0 > box.x1 || box.y0 > box.y1) return;
  const float dx = l.x1 - l.x0;
  const float dy = l.y1 - l.y0;
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  const float start = xMajor ? l.x0 : l.y0;
  const float length = xMajor ? dx : dy;
  const float minorStart = xMajor ? l.y0 : l.x0;
  const float minorLength = xMajor ? dy : dx;
  const int m0 = xMajor ? box.x0 : box.y0;
  const int m1 = xMajor ? box.x1 : box.y1;
  const float lo = std::min(start, start + length);
  const float hi = std::max(start, start + length);
  // A point covers the pixel nearest to it.
  const bool point = dx == 0.0f && dy == 0.0f;
  for (int m = m0; m <= m1; ++m) {
    // Where the line crosses this column's (row's) centre, the pixel there
    // nearest the line is drawn. A column the line only reaches into is
    // drawn when an end point lies inside the pixel's diamond
    // (|dx| + |dy| < 1/2): the line exits it, or ends in it and the last
    // pixel is drawn. t runs 0..1 from the first end to the last.
    const float fm = static_cast<float>(m);
    float t;
    int n;
    if (point || (fm >= lo && fm <= hi)) {
      t = length != 0.0f ? std::clamp((fm - start) / length, 0.0f, 1.0f) : 0.0f;
      n = static_cast<int>(std::floor(minorStart + t * minorLength + 0.5f));
    } else {
      const bool atStart = (fm < lo) == (length >= 0.0f);
      t = atStart ? 0.0f : 1.0f;
      const float endMajor = atStart ? start : start + length;
      const float endMinor = atStart ? minorStart : minorStart + minorLength;
      n = static_cast<int>(std::floor(endMinor + 0.5f));
      if (std::fabs(endMajor - fm) + std::fabs(endMinor - static_cast<float>(n)) >= 0.5f) continue;
    }
    const int x = xMajor ? m : n;
    const int y = xMajor ? n : m;
    if (x < box.x0 || x > box.x1 || y < box.y0 || y > box.y1) continue;
    float q[kPlaneCount];
    for (int k = 0; k < kPlaneCount; ++k) q[k] = l.v0[k] + t * (l.v1[k] - l.v0[k]);
    const size_t at = static_cast<size_t>(y) * target.pitch + x;
    ShadeOnePixel(s, q, l.minify ? s.sampler.minLinear : s.sampler.magLinear, false, target.colour + at,
                  target.depth + at);
  }
}

void ClearInTile(const ClearCommand& c, int tileX, int tileY, const RenderTarget& target) {
  const Rect tile = TileRect(tileX, tileY, target);
  const int x0 = std::max(c.x0, tile.x0);
  const int x1 = std::min(c.x1 - 1, tile.x1);
  const int y0 = std::max(c.y0, tile.y0);
  const int y1 = std::min(c.y1 - 1, tile.y1);
  if (x0 > x1 || y0 > y1) return;
  for (int y = y0; y <= y1; ++y) {
    const size_t row = static_cast<size_t>(y) * target.pitch;
    if (c.flags & D3DCLEAR_TARGET) std::fill(target.colour + row + x0, target.colour + row + x1 + 1, c.colour);
    if (c.flags & D3DCLEAR_ZBUFFER) std::fill(target.depth + row + x0, target.depth + row + x1 + 1, c.depth);
  }
}

}  // namespace soft
