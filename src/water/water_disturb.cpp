// water_disturb.cpp — the two ways the effects move the water: a disc pulled
// toward a height (DisturbPoint) and a row of such discs along a segment
// (DisturbLine). Both may also tint the nodes they touch.
//
// Window: both derive one half-width r of their square window of nodes from
// the y direction alone, r = trunc(cellsY * radius / (yMax - yMin)), and use
// it along both axes, so a patch is round in node units and an ellipse in
// world units when the spacings differ.
#include <algorithm>
#include <cmath>

#include "water/water_surface.h"

namespace rillora {

namespace {

// Truncation toward zero that stays defined for any double: NaN gives 0 and
// huge values stop at a bound far beyond any grid (so r * r and ci + r still
// fit in 64-bit arithmetic).
int32_t TruncateToInt(double value) {
  constexpr double kLimit = 1 << 30;
  if (!(value == value)) return 0;
  if (value >= kLimit) return 1 << 30;
  if (value <= -kLimit) return -(1 << 30);
  return static_cast<int32_t>(value);
}

// Channel by channel trunc(c * w + o * (1 - w)); the result is always opaque.
uint32_t BlendArgb(uint32_t node, uint32_t colour, float weight) {
  const double w = weight;
  const double rest = 1.0 - w;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double c = (colour >> shift) & 0xFFu;
    const double o = (node >> shift) & 0xFFu;
    const double mixed = c * w + o * rest;
    // The weights lie in 0..1, so mixed stays within the two channels.
    const uint32_t channel = static_cast<uint32_t>(std::clamp(mixed, 0.0, 255.0));
    out |= channel << shift;
  }
  return out;
}

// The index range lo .. hi of a window of half-width r around centre, clipped
// to 0 .. count - 1 (empty when hi < lo).
struct Span {
  int32_t lo;
  int32_t hi;
};
Span ClipWindow(int32_t centre, int32_t r, int32_t count) {
  const int64_t lo = std::max<int64_t>(static_cast<int64_t>(centre) - r, 0);
  const int64_t hi = std::min<int64_t>(static_cast<int64_t>(centre) + r, count - 1);
  return Span{static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

}  // namespace

int32_t WaterSurface::WindowHalfWidth(float radius) const {
  return TruncateToInt(cellsY * static_cast<double>(radius) / (static_cast<double>(yMax) - yMin));
}

void WaterSurface::BlendColour(WaterCell& cell, uint32_t colour, float weight) const {
  // Colour 0 means "leave colours alone"; opaque black (0xFF000000) blends.
  if (colour != 0) cell.colour = BlendArgb(cell.colour, colour, weight);
}

void WaterSurface::DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour) {
  // A radius of 0 or less (or not a number) changes nothing.
  if (!(radius > 0.0f) || Empty()) return;
  // A grid of zero width has no x distance to rescale to y's spacing.
  if (spacingX == 0.0f) return;
  const int32_t r = WindowHalfWidth(radius);
  const CellIndex centre = WorldToCell(x, y);
  const Span is = ClipWindow(centre.i, r, cellsX);
  const Span js = ClipWindow(centre.j, r, cellsY);

  const double sy2 = static_cast<double>(spacingY) * spacingY;
  const double sx2 = static_cast<double>(spacingX) * spacingX;
  const double radiusSquared = static_cast<double>(radius) * radius;
  const double target = targetHeight;
  for (int32_t i = is.lo; i <= is.hi; ++i) {
    for (int32_t j = js.lo; j <= js.hi; ++j) {
      WaterCell& cell = cells[i][j];
      const float px = static_cast<float>(xMin + static_cast<double>(i) * spacingX);
      const float py = static_cast<float>(yMin + static_cast<double>(j) * spacingY);
      // Squared distance with the x offset rescaled to y's spacing.
      const double dx = static_cast<double>(x) - px;
      const double dy = static_cast<double>(y) - py;
      const float d2 = static_cast<float>(dx * dx * sy2 / sx2 + dy * dy);
      const float q = static_cast<float>(d2 / radiusSquared);
      const float w = static_cast<float>(1.0 - SqrtF(q));
      // On or outside the rim (or no distance at all on a zero-width grid).
      if (!(w > 0.0f)) continue;
      const double keep = 1.0 - w;
      cell.height = static_cast<float>(w * target + keep * cell.height);
      cell.velocity = static_cast<float>(keep * cell.velocity);
      BlendColour(cell, colour, w);
    }
  }
}

void WaterSurface::DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight,
                               float strength, uint32_t colour) {
  if (Empty()) return;
  // No test on the sign of radius: a negative r simply visits no node.
  const int32_t r = WindowHalfWidth(radius);
  const CellIndex a = WorldToCell(x0, y0);
  const CellIndex b = WorldToCell(x1, y1);
  const int32_t n = std::max(std::abs(b.i - a.i), std::abs(b.j - a.j));
  if (n == 0) return;  // both ends on the same node

  const int64_t rr = static_cast<int64_t>(r) * r;
  const double pull = static_cast<double>(strength) * targetHeight;
  const double keep = 1.0 - static_cast<double>(strength);
  for (int32_t s = 0; s <= n; ++s) {
    // Integer stamp centre: multiply first, then divide truncating toward 0.
    const int32_t ci = a.i + static_cast<int32_t>((static_cast<int64_t>(b.i - a.i) * s) / n);
    const int32_t cj = a.j + static_cast<int32_t>((static_cast<int64_t>(b.j - a.j) * s) / n);
    const Span is = ClipWindow(ci, r, cellsX);
    const Span js = ClipWindow(cj, r, cellsY);
    for (int32_t i = is.lo; i <= is.hi; ++i) {
      const int64_t di = i - ci;
      for (int32_t j = js.lo; j <= js.hi; ++j) {
        const int64_t dj = j - cj;
        const int64_t d2 = di * di + dj * dj;
        if (d2 > rr) continue;
        // Colour falloff 1 at the centre, 0 on the rim. A disc of r = 0 is
        // the single node on the path, which takes the full colour.
        const float quotient = rr == 0 ? 0.0f : static_cast<float>(static_cast<double>(d2) / rr);
        const float f = static_cast<float>(1.0 - SqrtF(quotient));
        WaterCell& cell = cells[i][j];
        cell.height = static_cast<float>(pull + keep * cell.height);
        cell.velocity = static_cast<float>(keep * cell.velocity);
        BlendColour(cell, colour, f);
      }
    }
  }
}

}  // namespace rillora
