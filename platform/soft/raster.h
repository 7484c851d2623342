// raster.h — drawing set-up primitives into one screen tile.
//
// The tile loops walk the triangle's pixel box inside the tile one lane
// group (4 or 8 pixels) at a time: integer edge values step by adds, depth is
// tested before any attribute is computed, and attributes are evaluated from
// planes anchored at the tile's corner (so a pixel's value does not depend on
// where a loop started). The reference path computes every pixel on its own from the same
// set-up and must give the same bits; tests compare the two.
#pragma once

#include <algorithm>
#include <cstdint>

#include "soft/pipeline_types.h"

namespace soft {

// The tile whose top-left pixel is (tileX, tileY); both multiples of kTileSize.
void DrawTriangleInTile(const TriangleSetup& t, const DrawState& s, int tileX, int tileY,
                        const RenderTarget& target);
// The tile loop DrawTriangleInTile runs for draw state s (from the widest
// kernels the processor runs), a list of triangles at a time (FillFn);
// callers drawing many triangles of one state can look it up once.
using TriangleFill = void (*)(const TriangleSetup*, const uint32_t*, uint32_t, const DrawState&, int, int,
                              const RenderTarget&);
TriangleFill ChooseTriangleFill(const DrawState& s);
void DrawLineInTile(const LineSetup& l, const DrawState& s, int tileX, int tileY, const RenderTarget& target);
void ClearInTile(const ClearCommand& c, int tileX, int tileY, const RenderTarget& target);

// False when no pixel centre of [x0, x1] x [y0, y1] (inclusive) can be
// inside the triangle: some edge is negative at the rectangle's corner
// where it is largest. Inline: binning asks it for every tile a box of
// several tiles reaches.
inline bool TriangleTouchesRect(const TriangleSetup& t, int x0, int y0, int x1, int y1) {
  for (const EdgeEquation& e : t.edge) {
    const int64_t v = static_cast<int64_t>(e.a) * x0 + static_cast<int64_t>(e.b) * y0 + e.c;
    const int64_t hi = v + std::max<int64_t>(0, static_cast<int64_t>(e.a) * (x1 - x0)) +
                       std::max<int64_t>(0, static_cast<int64_t>(e.b) * (y1 - y0));
    if (hi < 0) return false;
  }
  return true;
}

// The plain path: one pixel at a time over the triangle's whole box.
void DrawTriangleReference(const TriangleSetup& t, const DrawState& s, const RenderTarget& target);

}  // namespace soft
