// clip.cpp — the clipping of polygons and segments (see clip.h).

#include "soft/clip.h"

#include <algorithm>

namespace soft {
namespace {

// The point where the edge from in (inside, distance din) to out (outside,
// distance dout) meets the plane.
ClipVertex Intersect(const ClipVertex& in, const ClipVertex& out, float din, float dout) {
  // The inside end has din >= 0 and the outside end dout < 0, so the divisor is positive and t
  // runs from 0 to 1: din = 1 and dout = -3 give t = 0.25, a quarter of the way out.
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

}  // namespace

int ClipPolygon(ClipVertex* poly, int n, uint32_t mask, const GuardBand& g) {
  ClipVertex scratch[kMaxPolygon];
  for (int p = 0; p < kClipPlanes && n >= 3; ++p) {
    // A plane that no starting vertex is outside of is skipped: new vertices lie between old ones,
    // so they cannot cross it either.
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
      // An edge that changes sides adds its crossing after cur, which keeps the winding. A
      // triangle with one corner outside loses that corner and gains two crossings, so n goes from
      // 3 to 4.
      if (curIn != nextIn) scratch[m++] = curIn ? Intersect(cur, next, dc, dn) : Intersect(next, cur, dn, dc);
    }
    std::copy(scratch, scratch + m, poly);
    n = m;
  }
  return n;
}

bool ClipSegment(ClipVertex* a, ClipVertex* b, const GuardBand& g) {
  for (int p = 0; p < kClipPlanes; ++p) {
    // Distances are taken afresh for each plane, since an earlier one may have moved either end.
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

}  // namespace soft
