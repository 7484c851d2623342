// Triangle set-up of the software device held to a plain reference: the
// screen mapping of vertices, the culling of each winding, and the edges,
// box and planes of every kept triangle, bit for bit, over random triangles
// from sub-pixel slivers to large ones, with every vector build the
// processor runs. Set-up may drop a small triangle that keeps no pixel
// centre inside its edges; the reference keeps it, and
// the test checks every such drop against the centres of its box.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "soft/assembly.h"
#include "soft/setup.h"
#include "soft_test_support.h"

namespace {

using soft::AssemblyContext;
using soft::ClipVertex;
using soft::EdgeEquation;
using soft::kPlaneCount;
using soft::kSubpixelBits;
using soft::kSubpixelScale;
using soft::PlaneBit;
using soft::ScreenVertex;
using soft::TriangleSetup;

// [SECTION] The reference: set-up written the plain way, one plane at a time

int32_t RefSnap(float pixels) {
  return static_cast<int32_t>(std::floor(static_cast<double>(pixels) * kSubpixelScale + 0.5));
}

ScreenVertex RefToScreen(const AssemblyContext& ctx, const ClipVertex& v) {
  ScreenVertex s{};
  const float invw = 1.0f / v.w;
  const float w = static_cast<float>(ctx.width);
  const float h = static_cast<float>(ctx.height);
  s.sx = std::clamp((v.x * invw + 1.0f) * w * 0.5f, -soft::kGuardBandPixels, w + soft::kGuardBandPixels);
  s.sy = std::clamp((1.0f - v.y * invw) * h * 0.5f, -soft::kGuardBandPixels, h + soft::kGuardBandPixels);
  s.fx = RefSnap(s.sx);
  s.fy = RefSnap(s.sy);
  s.q[soft::kPlaneInvW] = invw;
  s.q[soft::kPlaneZ] = v.z * invw;
  for (int p = soft::kPlaneR; p < kPlaneCount; ++p) {
    s.q[p] = (ctx.planeMask & PlaneBit(p)) ? v.attr[soft::AttrIndex(p)] * invw : 0.0f;
  }
  s.alphaOne = v.attr[soft::AttrIndex(soft::kPlaneA)] == 1.0f;
  return s;
}

EdgeEquation RefEdge(const ScreenVertex& from, const ScreenVertex& to) {
  const int64_t dX = static_cast<int64_t>(to.fx) - from.fx;
  const int64_t dY = static_cast<int64_t>(to.fy) - from.fy;
  const bool topLeft = dY < 0 || (dY == 0 && dX > 0);
  const int64_t c = dY * from.fx - dX * from.fy - (topLeft ? 0 : 1);
  return EdgeEquation{static_cast<int32_t>(-dY), static_cast<int32_t>(dX), c >> kSubpixelBits};
}

bool RefMinified(const float plane[kPlaneCount][3], float px, float py, float x0, float y0, float tw, float th) {
  auto at = [&](int p) { return plane[p][0] + plane[p][1] * (px - x0) + plane[p][2] * (py - y0); };
  const float invw = at(soft::kPlaneInvW);
  if (!(invw > 0.0f)) return false;
  const float u = at(soft::kPlaneU) / invw;
  const float v = at(soft::kPlaneV) / invw;
  const float dudx = (plane[soft::kPlaneU][1] - u * plane[soft::kPlaneInvW][1]) / invw * tw;
  const float dvdx = (plane[soft::kPlaneV][1] - v * plane[soft::kPlaneInvW][1]) / invw * th;
  const float dudy = (plane[soft::kPlaneU][2] - u * plane[soft::kPlaneInvW][2]) / invw * tw;
  const float dvdy = (plane[soft::kPlaneV][2] - v * plane[soft::kPlaneInvW][2]) / invw * th;
  return std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy) > 1.0f;
}

// False when culled or when the box holds no pixel centre.
bool RefSetup(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b0, const ScreenVertex& c0,
              TriangleSetup* out) {
  const int64_t area2 = static_cast<int64_t>(b0.fx - a.fx) * (c0.fy - a.fy) -
                        static_cast<int64_t>(c0.fx - a.fx) * (b0.fy - a.fy);
  if (area2 == 0) return false;
  if (ctx.cullMode == D3DCULL_CCW && area2 < 0) return false;
  if (ctx.cullMode == D3DCULL_CW && area2 > 0) return false;
  const ScreenVertex& b = area2 > 0 ? b0 : c0;
  const ScreenVertex& c = area2 > 0 ? c0 : b0;
  out->xmin = std::max(0, (std::min({a.fx, b.fx, c.fx}) + kSubpixelScale - 1) >> kSubpixelBits);
  out->xmax = std::min(ctx.width - 1, std::max({a.fx, b.fx, c.fx}) >> kSubpixelBits);
  out->ymin = std::max(0, (std::min({a.fy, b.fy, c.fy}) + kSubpixelScale - 1) >> kSubpixelBits);
  out->ymax = std::min(ctx.height - 1, std::max({a.fy, b.fy, c.fy}) >> kSubpixelBits);
  if (out->xmin > out->xmax || out->ymin > out->ymax) return false;
  out->edge[0] = RefEdge(a, b);
  out->edge[1] = RefEdge(b, c);
  out->edge[2] = RefEdge(c, a);
  const double x0 = static_cast<double>(a.fx) / kSubpixelScale;
  const double y0 = static_cast<double>(a.fy) / kSubpixelScale;
  const double dx1 = static_cast<double>(b.fx - a.fx) / kSubpixelScale;
  const double dy1 = static_cast<double>(b.fy - a.fy) / kSubpixelScale;
  const double dx2 = static_cast<double>(c.fx - a.fx) / kSubpixelScale;
  const double dy2 = static_cast<double>(c.fy - a.fy) / kSubpixelScale;
  const double invArea = 1.0 / (dx1 * dy2 - dx2 * dy1);
  out->x0 = static_cast<float>(x0);
  out->y0 = static_cast<float>(y0);
  const uint32_t mask = ctx.planeMask | PlaneBit(soft::kPlaneInvW) | PlaneBit(soft::kPlaneZ);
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
    out->minify = RefMinified(out->plane, cx, cy, out->x0, out->y0, ctx.textureWidth, ctx.textureHeight);
  }
  return true;
}

// Whether the tile loops would draw any pixel centre of t's box.
bool AnyCentreInside(const TriangleSetup& t) {
  for (int y = t.ymin; y <= t.ymax; ++y) {
    for (int x = t.xmin; x <= t.xmax; ++x) {
      bool inside = true;
      for (const EdgeEquation& e : t.edge) inside = inside && int64_t{e.a} * x + int64_t{e.b} * y + e.c >= 0;
      if (inside) return true;
    }
  }
  return false;
}

// [SECTION] Comparing bit for bit

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// The first field where the two differ, or "".
std::string Difference(const TriangleSetup& x, const TriangleSetup& y) {
  for (int k = 0; k < 3; ++k) {
    if (x.edge[k].a != y.edge[k].a || x.edge[k].b != y.edge[k].b || x.edge[k].c != y.edge[k].c)
      return "edge " + std::to_string(k);
  }
  if (x.xmin != y.xmin || x.xmax != y.xmax || x.ymin != y.ymin || x.ymax != y.ymax) return "box";
  if (Bits(x.x0) != Bits(y.x0) || Bits(x.y0) != Bits(y.y0)) return "origin";
  for (int p = 0; p < kPlaneCount; ++p) {
    for (int k = 0; k < 3; ++k) {
      if (Bits(x.plane[p][k]) != Bits(y.plane[p][k]))
        return "plane " + std::to_string(p) + "[" + std::to_string(k) + "]";
    }
  }
  if (x.drawState != y.drawState) return "drawState";
  if (x.minify != y.minify) return "minify";
  if (x.alphaOne != y.alphaOne) return "alphaOne";
  return "";
}

std::string Difference(const ScreenVertex& x, const ScreenVertex& y) {
  if (Bits(x.sx) != Bits(y.sx) || Bits(x.sy) != Bits(y.sy)) return "position";
  if (x.fx != y.fx || x.fy != y.fy) return "snapped position";
  for (int p = 0; p < kPlaneCount; ++p) {
    if (Bits(x.q[p]) != Bits(y.q[p])) return "plane " + std::to_string(p);
  }
  if (x.alphaOne != y.alphaOne) return "alphaOne";
  return "";
}

// [SECTION] Random triangles

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

AssemblyContext Context(uint32_t cullMode, uint32_t planeMask, bool chooseFilter) {
  AssemblyContext ctx;
  ctx.width = kWidth;
  ctx.height = kHeight;
  ctx.cullMode = cullMode;
  ctx.planeMask = planeMask;
  ctx.drawState = 5;
  ctx.chooseFilter = chooseFilter;
  ctx.textureWidth = 64.0f;
  ctx.textureHeight = 32.0f;
  return ctx;
}

// A vertex inside the clip volume that lands on screen point (sx, sy).
ClipVertex VertexAt(std::mt19937& rng, float sx, float sy) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ClipVertex v{};
  v.w = 0.5f + 4.0f * unit(rng);
  v.x = (sx / kWidth * 2.0f - 1.0f) * v.w;
  v.y = (1.0f - sy / kHeight * 2.0f) * v.w;
  v.z = unit(rng) * v.w;
  for (float& a : v.attr) a = unit(rng) * (unit(rng) < 0.1f ? 100.0f : 1.0f);
  if (unit(rng) < 0.7f) v.attr[soft::AttrIndex(soft::kPlaneA)] = 1.0f;
  v.valid = true;
  return v;
}

// Three vertices around a random point, spread over 2^-3 .. 2^9 pixels.
void RandomTriangle(std::mt19937& rng, ClipVertex out[3]) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float cx = -20.0f + (kWidth + 40.0f) * unit(rng);
  const float cy = -20.0f + (kHeight + 40.0f) * unit(rng);
  const float size = std::exp2(-3.0f + 12.0f * unit(rng));
  for (int k = 0; k < 3; ++k) out[k] = VertexAt(rng, cx + size * (unit(rng) - 0.5f), cy + size * (unit(rng) - 0.5f));
}

uint32_t RandomMask(std::mt19937& rng) {
  // Mostly the masks the device uses; sometimes any set of attribute planes.
  const uint32_t lit = PlaneBit(soft::kPlaneR) | PlaneBit(soft::kPlaneG) | PlaneBit(soft::kPlaneB) |
                       PlaneBit(soft::kPlaneA);
  const uint32_t specular = PlaneBit(soft::kPlaneSR) | PlaneBit(soft::kPlaneSG) | PlaneBit(soft::kPlaneSB);
  const uint32_t texture = PlaneBit(soft::kPlaneU) | PlaneBit(soft::kPlaneV);
  switch (rng() % 5) {
    case 0:
      return lit;
    case 1:
      return lit | specular;
    case 2:
      return lit | texture;
    case 3:
      return lit | specular | texture;
    default:
      return static_cast<uint32_t>(rng()) & ~(PlaneBit(soft::kPlaneInvW) | PlaneBit(soft::kPlaneZ)) &
             ((1u << kPlaneCount) - 1);
  }
}

// [SECTION] Tests

// Which clip planes v is outside of: near, far, least w, then the guard
// band's left, right, bottom and top.
uint32_t RefOutcode(const AssemblyContext& ctx, const ClipVertex& v) {
  if (!v.valid) return ~0u;
  const float gx = 1.0f + 2.0f * soft::kGuardBandPixels / static_cast<float>(ctx.width);
  const float gy = 1.0f + 2.0f * soft::kGuardBandPixels / static_cast<float>(ctx.height);
  const float d[7] = {v.z, v.w - v.z, v.w - 1e-5f, v.x + gx * v.w, gx * v.w - v.x, v.y + gy * v.w, gy * v.w - v.y};
  uint32_t code = 0;
  for (int p = 0; p < 7; ++p) {
    if (!(d[p] >= 0.0f)) code |= 1u << p;
  }
  return code;
}

TEST(SoftSetup, ScreenMappingMatchesReference) {
  // Runs of every length 1 .. 13, so both the vertices taken four at a time
  // and the ones left over are checked; some vertices are invalid, behind
  // the eye, beyond the far plane or the guard band, or exactly on a plane.
  std::mt19937 rng(11);
  const std::vector<const soft::Kernels*> tables = soft_test::KernelTables();
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 20000; ++i) {
    AssemblyContext ctx = Context(D3DCULL_NONE, RandomMask(rng), false);
    ctx.kernels = tables[static_cast<size_t>(i) % tables.size()];  // every build in turn
    const uint32_t count = 1 + static_cast<uint32_t>(i % 13);
    std::vector<ClipVertex> v;
    while (v.size() < count) {
      ClipVertex t[3];
      RandomTriangle(rng, t);
      v.insert(v.end(), t, t + 3);
    }
    v.resize(count);
    for (ClipVertex& x : v) {
      switch (rng() % 16) {
        case 0:
          x.valid = false;
          break;
        case 1:
          x.w = -x.w;
          break;
        case 2:
          x.z = x.w * (1.0f + unit(rng));
          break;
        case 3:
          x.x = x.w * (3.0f + 10.0f * unit(rng)) * (rng() % 2 ? 1.0f : -1.0f);
          break;
        case 4:
          x.z = 0.0f;
          break;
        default:
          break;
      }
    }
    std::vector<soft::PreparedVertex> prepared(count);
    soft::PrepareVertices(ctx, v.data(), count, prepared.data());
    for (uint32_t k = 0; k < count; ++k) {
      ASSERT_EQ(prepared[k].outcode, RefOutcode(ctx, v[k])) << "run " << i << " vertex " << k;
      if (prepared[k].outcode != 0) continue;
      ASSERT_EQ(Difference(prepared[k].screen, RefToScreen(ctx, v[k])), "") << "run " << i << " vertex " << k;
      ASSERT_EQ(Difference(soft::ToScreen(ctx, v[k]), RefToScreen(ctx, v[k])), "") << "run " << i;
    }
  }
}

TEST(SoftSetup, TrianglesMatchReferenceBitForBit) {
  std::mt19937 rng(12);
  const std::vector<const soft::Kernels*> tables = soft_test::KernelTables();
  int kept = 0;
  int dropped = 0;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t cull = std::array<uint32_t, 3>{D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}[rng() % 3];
    const AssemblyContext ctx = Context(cull, RandomMask(rng), rng() % 4 == 0);
    ClipVertex v[3];
    RandomTriangle(rng, v);
    const ScreenVertex s[3] = {RefToScreen(ctx, v[0]), RefToScreen(ctx, v[1]), RefToScreen(ctx, v[2])};
    TriangleSetup want;
    TriangleSetup got;
    const bool wanted = RefSetup(ctx, s[0], s[1], s[2], &want);
    // Every vector build in turn.
    AssemblyContext lanes = ctx;
    lanes.kernels = tables[static_cast<size_t>(i) % tables.size()];
    const bool made = soft::SetupTriangle(lanes, s[0], s[1], s[2], &got);
    if (made) {
      ASSERT_TRUE(wanted) << "triangle " << i << " should have been culled";
      ASSERT_EQ(Difference(got, want), "") << "triangle " << i;
      ++kept;
    } else if (wanted) {
      // Dropped although the reference keeps it: it must draw nothing.
      ASSERT_FALSE(AnyCentreInside(want)) << "triangle " << i << " covers a pixel centre";
      ++dropped;
    }
  }
  // Both branches ran: the random sizes reach slivers and large triangles.
  EXPECT_GT(kept, 50000);
  EXPECT_GT(dropped, 100);
}

// Queues a strip of small triangles and compares the queue with the
// reference's triangles.
void SubmitStripAndCompare(const AssemblyContext& ctx, std::mt19937& rng) {
  std::vector<ClipVertex> strip;
  for (int k = 0; k < 2000; ++k) {
    const float x = 3.0f + 0.9f * static_cast<float>(k / 2) + (rng() % 100) * 0.004f;
    const float y = 400.0f + (k % 2 ? 0.0f : 2.5f) + (rng() % 100) * 0.01f;
    strip.push_back(VertexAt(rng, x, y));
  }
  std::vector<soft::PreparedVertex> prepared(strip.size());
  soft::PrepareVertices(ctx, strip.data(), static_cast<uint32_t>(strip.size()), prepared.data());
  soft::PrimitiveList list;
  std::vector<TriangleSetup> want;
  for (size_t k = 0; k + 2 < strip.size(); ++k) {
    const size_t i0 = k % 2 ? k + 1 : k;
    const size_t i1 = k % 2 ? k : k + 1;
    soft::SubmitTriangle(ctx, prepared[i0], prepared[i1], prepared[k + 2], list);
    TriangleSetup t;
    if (RefSetup(ctx, RefToScreen(ctx, strip[i0]), RefToScreen(ctx, strip[i1]), RefToScreen(ctx, strip[k + 2]), &t))
      want.push_back(t);
  }
  // Each of the reference's triangles is the next one queued, or was left
  // out because it draws nothing.
  ASSERT_GT(want.size(), 1000u);
  size_t next = 0;
  size_t dropped = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    if (next < list.triangles.size() && Difference(list.triangles[next], want[k]).empty()) {
      ++next;
      continue;
    }
    ASSERT_FALSE(AnyCentreInside(want[k])) << "triangle " << k << " covers a centre but is not queued";
    ++dropped;
  }
  EXPECT_EQ(next, list.triangles.size());
  EXPECT_GT(dropped, 0u);
}

TEST(SoftSetup, SubmittedStripMatchesReference) {
  // Through PrepareVertices and SubmitTriangle, as the device draws a
  // strip: the queued triangles are the reference's, in order, less those
  // that cover no centre; with every vector build.
  for (const soft::Kernels* kernels : soft_test::KernelTables()) {
    SCOPED_TRACE(kernels->name);
    std::mt19937 rng(13);
    AssemblyContext ctx = Context(D3DCULL_CCW, RandomMask(rng) | PlaneBit(soft::kPlaneSR), false);
    ctx.kernels = kernels;
    SubmitStripAndCompare(ctx, rng);
  }
}

// A triangle given in pixels, snapped exactly (multiples of 1/256).
ScreenVertex At(float x, float y) {
  ScreenVertex s{};
  s.sx = x;
  s.sy = y;
  s.fx = RefSnap(x);
  s.fy = RefSnap(y);
  s.q[soft::kPlaneInvW] = 1.0f;
  s.q[soft::kPlaneZ] = 0.5f;
  return s;
}

TEST(SoftSetup, CullsEachWinding) {
  // Clockwise on screen (y down) is a then b then c here; the device culls
  // counter-clockwise triangles by default.
  const ScreenVertex a = At(10.0f, 10.0f);
  const ScreenVertex b = At(30.0f, 12.0f);
  const ScreenVertex c = At(14.0f, 28.0f);
  struct Case {
    uint32_t cull;
    bool clockwiseKept;
    bool counterKept;
  };
  const Case cases[] = {
      {D3DCULL_NONE, true, true},
      {D3DCULL_CW, false, true},
      {D3DCULL_CCW, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cull);
    const AssemblyContext ctx = Context(k.cull, 0, false);
    TriangleSetup clockwise;
    TriangleSetup counter;
    EXPECT_EQ(soft::SetupTriangle(ctx, a, b, c, &clockwise), k.clockwiseKept);
    EXPECT_EQ(soft::SetupTriangle(ctx, a, c, b, &counter), k.counterKept);
    // A kept counter-clockwise triangle is turned to the clockwise one.
    if (k.clockwiseKept && k.counterKept) {
      EXPECT_EQ(Difference(counter, clockwise), "");
    }
    // No winding at all: never drawn.
    TriangleSetup flat;
    EXPECT_FALSE(soft::SetupTriangle(ctx, a, b, At(50.0f, 14.0f), &flat));
  }
}

TEST(SoftSetup, DropsTriangleBetweenPixelCentres) {
  // The box of each holds one pixel centre, (1, 1). The first's long edge
  // passes above it, y = x - 0.1 at x = 1 is 0.9; the second's below, so it
  // keeps the centre.
  const AssemblyContext ctx = Context(D3DCULL_NONE, 0, false);
  TriangleSetup t;
  EXPECT_FALSE(soft::SetupTriangle(ctx, At(0.6f, 0.5f), At(1.5f, 0.5f), At(1.5f, 1.4f), &t));
  ASSERT_TRUE(soft::SetupTriangle(ctx, At(0.4f, 0.5f), At(1.5f, 0.5f), At(1.5f, 1.6f), &t));
  EXPECT_EQ(t.xmin, 1);
  EXPECT_EQ(t.xmax, 1);
  EXPECT_EQ(t.ymin, 1);
  EXPECT_EQ(t.ymax, 1);
  // The fill rule decides a centre on an edge: (1, 1) on the top edge
  // y = 1 of a triangle below it is drawn, on its bottom edge it is not.
  EXPECT_TRUE(soft::SetupTriangle(ctx, At(0.5f, 1.0f), At(1.5f, 1.0f), At(1.0f, 1.5f), &t));
  EXPECT_FALSE(soft::SetupTriangle(ctx, At(0.5f, 1.0f), At(1.5f, 1.0f), At(1.0f, 0.5f), &t));
}

}  // namespace
