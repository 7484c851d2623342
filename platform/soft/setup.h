// setup.h — triangle and line set-up: from screen vertices to the edge
// equations, pixel box and attribute planes the tile loops walk (or the end
// points of a line), with back-face culling.
#pragma once

#include <cstdint>

#include "soft/geometry_types.h"
#include "soft/pipeline_types.h"
#include "soft/screen.h"

namespace soft {

// Twice the signed area of the snapped triangle, in (1/256 pixel)^2;
// positive when a, b, c run clockwise on the screen (y down).
inline int64_t Area2(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  return static_cast<int64_t>(b.fx - a.fx) * (c.fy - a.fy) - static_cast<int64_t>(c.fx - a.fx) * (b.fy - a.fy);
}

// Whether a triangle of that area is culled by the cull mode (or has no
// pixels).
inline bool Culled(uint32_t cullMode, int64_t area2) {
  if (area2 == 0) return true;  // no pixels
  if (cullMode == D3DCULL_CCW) return area2 < 0;
  if (cullMode == D3DCULL_CW) return area2 > 0;
  return false;
}

// Culls the triangle and, when it covers a pixel centre of the target,
// appends its set-up to the list.
void QueueTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, PrimitiveList& list);

// Appends the set-up of the line from a to b, both end pixels included,
// when it reaches the target.
void QueueLine(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b, PrimitiveList& list);

// Builds the set-up of a triangle given on screen; false when it covers no
// pixel centre of the target or is culled (*out may have been written).
// Exposed for tests.
bool SetupTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, TriangleSetup* out);

}  // namespace soft
