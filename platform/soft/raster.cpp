// raster.cpp — triangles, lines and clears in a tile, and the per-pixel
// reference for triangles. The triangle loops are in tile_loop.h, built
// once per instruction set (kernels.h).

#include "soft/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cwchar>

#include "soft/tile_loop.h"

namespace soft {

// [SECTION] Entry points

TriangleFill ChooseTriangleFill(const DrawState& s) { return BestKernels().pickFill(s); }

void DrawTriangleInTile(const TriangleSetup& t, const DrawState& s, int tileX, int tileY,
                        const RenderTarget& target) {
  const uint32_t first = 0;
  ChooseTriangleFill(s)(&t, &first, 1, s, tileX, tileY, target);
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
      ShadeOnePixel(s, q, linear, t.alphaOne && !s.generic, target.colour.At(x, y), target.depth.At(x, y));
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
    ShadeOnePixel(s, q, l.minify ? s.sampler.minLinear : s.sampler.magLinear, false, target.colour.At(x, y),
                  target.depth.At(x, y));
  }
}

void ClearInTile(const ClearCommand& c, int tileX, int tileY, const RenderTarget& target) {
  const Rect tile = TileRect(tileX, tileY, target);
  const int x0 = std::max(c.x0, tile.x0);
  const int x1 = std::min(c.x1 - 1, tile.x1);
  const int y0 = std::max(c.y0, tile.y0);
  const int y1 = std::min(c.y1 - 1, tile.y1);
  if (x0 > x1 || y0 > y1) return;
  // Rows that follow each other in memory (a scratch tile's, cleared whole)
  // are one fill. The C library's fill of 32-bit words runs the widest
  // stores the processor has.
  auto fill = [&](const auto& rows, uint32_t value) {
    static_assert(sizeof(*rows.data) == sizeof(wchar_t));
    const int width = x1 - x0 + 1;
    const auto word = static_cast<wchar_t>(value);
    if (rows.stride == width) {
      std::wmemset(reinterpret_cast<wchar_t*>(rows.At(x0, y0)), word,
                   static_cast<size_t>(width) * static_cast<size_t>(y1 - y0 + 1));
      return;
    }
    for (int y = y0; y <= y1; ++y) std::wmemset(reinterpret_cast<wchar_t*>(rows.At(x0, y)), word, width);
  };
  if (c.flags & D3DCLEAR_TARGET) fill(target.colour, c.colour);
  if (c.flags & D3DCLEAR_ZBUFFER) fill(target.depth, std::bit_cast<uint32_t>(c.depth));
}

}  // namespace soft
