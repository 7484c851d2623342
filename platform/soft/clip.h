// clip.h — clipping in homogeneous clip space, against near (z >= 0), far
// (z <= w), a small positive w, and a guard band kGuardBandPixels beyond
// each side of the viewport. Inside the guard band nothing is clipped in x
// or y: the rasterizer's pixel box does the cutting. An intersection is
// always computed from the inside vertex toward the outside one, so two
// triangles sharing a clipped edge get the same new vertex and no crack
// opens between them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "soft/geometry_types.h"
#include "soft/pipeline_types.h"

namespace soft {

constexpr float kMinW = 1e-5f;
constexpr int kClipPlanes = 7;
// A triangle clipped by every plane has at most this many corners.
constexpr int kMaxPolygon = 3 + kClipPlanes;

// The guard band's reach in clip space: |x| <= gx w and |y| <= gy w.
struct GuardBand {
  float gx, gy;
};

inline GuardBand GuardFor(const AssemblyContext& ctx) {
  return {1.0f + 2.0f * kGuardBandPixels / static_cast<float>(ctx.width),
          1.0f + 2.0f * kGuardBandPixels / static_cast<float>(ctx.height)};
}

// Signed distance of v to clip plane `plane` (0 near, 1 far, 2 minimum w,
// 3..6 the guard band's left, right, bottom, top); >= 0 inside.
inline float Distance(const ClipVertex& v, int plane, const GuardBand& g) {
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

// Bit p set when v is outside plane p (NaN is outside every plane).
inline uint32_t Outcode(const ClipVertex& v, const GuardBand& g) {
  uint32_t code = 0;
  for (int p = 0; p < kClipPlanes; ++p) {
    if (!(Distance(v, p, g) >= 0.0f)) code |= 1u << p;
  }
  return code;
}

// Sutherland-Hodgman against the planes in mask; poly has room for
// kMaxPolygon vertices. Returns the vertex count.
int ClipPolygon(ClipVertex* poly, int n, uint32_t mask, const GuardBand& g);

// Cuts the segment to the clip volume; false when nothing is left.
bool ClipSegment(ClipVertex* a, ClipVertex* b, const GuardBand& g);

// Whether set-up can take a vertex that clipping made. Intersections of
// edges whose ends are far apart can overflow (the distances, or the
// differences of the ends), and then come out infinite or NaN; a w that
// rounding took to 0 or below has no point on the screen. A primitive with
// such a vertex is dropped whole: its other pieces would show a shape that
// is not the primitive's.
inline bool Usable(const ClipVertex& v) {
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

inline bool AllUsable(const ClipVertex* poly, int n) {
  for (int i = 0; i < n; ++i) {
    if (!Usable(poly[i])) return false;
  }
  return true;
}

}  // namespace soft
