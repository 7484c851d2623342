// screen.h — screen mapping and snapping: the perspective divide, the
// viewport mapping (clamped to the guard band) and the snap of each
// position to 1/256 pixel, with the planes' values at the vertex (1/w,
// depth, attr / w) that set-up interpolates.
#pragma once

#include <cstdint>

#include "soft/geometry_types.h"
#include "soft/pipeline_types.h"

namespace soft {

// A vertex mapped to the screen: position in pixels, snapped position in
// 1/256 pixel, and the planes' values there (1/w, depth, attr / w), 0 on
// the planes the draw does not use. q[kPlaneCount] is padding, always 0, so
// the planes load in whole fours.
struct ScreenVertex {
  float sx, sy;
  int32_t fx, fy;
  float q[kPlaneCount + 1];
  bool alphaOne;  // the diffuse alpha is exactly 1
};

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v);

// A vertex ready for assembly: its clip-space form, which clip planes it is
// outside of, and (when inside all of them) its screen form, computed once
// however many primitives share it.
struct PreparedVertex {
  ClipVertex clip;
  uint32_t outcode;
  ScreenVertex screen;
};

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out);

// Gives v the colours of from (flat shading).
void CopyColours(const AssemblyContext& ctx, const PreparedVertex& from, PreparedVertex* v);

}  // namespace soft
