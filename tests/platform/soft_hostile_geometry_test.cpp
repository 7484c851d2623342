// The software device over geometry that overflows: clipping edges whose
// ends lie near the largest float apart gives infinite or NaN vertices, and
// a primitive with such a vertex is dropped whole, in every fill mode; whole
// draws of such triangles finish with the same picture in every vector
// build, thread count and rasterizer. Run under the sanitizers, these also
// show that no NaN or infinity reaches a conversion to an integer.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "hostile_geometry.h"
#include "soft/assembly.h"
#include "soft/setup.h"
#include "soft_test_support.h"

namespace {

using soft::ClipVertex;

constexpr int kSide = 32;

ClipVertex Clip(float x, float y, float z, float w) {
  ClipVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.w = w;
  for (float& a : v.attr) a = 0.5f;
  v.valid = true;
  return v;
}

struct SubmitCase {
  const char* name;
  ClipVertex a, b, c;
  bool draws;  // whether anything of it may reach the list
};

// With a 32-pixel target the guard band reaches 257 w to either side, so
// 257 w overflows for w near 1e38.
const SubmitCase kSubmitCases[] = {
    // A vertex inside only because 257 w is infinite, and one beyond the
    // right edge of the band: their intersection is 0 * infinity.
    {"huge w against the band", Clip(-1e38f, 0.0f, 0.5f, 1e38f), Clip(FLT_MAX, 0.0f, 0.5f, 1.0f),
     Clip(0.0f, 0.5f, 0.5f, 1.0f), false},
    // The near plane between z = FLT_MAX and z = -FLT_MAX: the difference
    // of the ends overflows.
    {"near plane across the whole range", Clip(0.0f, 0.0f, FLT_MAX, FLT_MAX), Clip(0.0f, 0.0f, -FLT_MAX, 1.0f),
     Clip(0.5f, 0.0f, 0.5f, 1.0f), false},
    {"top of the band across the whole range", Clip(0.0f, -FLT_MAX, 0.5f, FLT_MAX),
     Clip(0.0f, FLT_MAX, 0.5f, 1.0f), Clip(0.5f, 0.0f, 0.5f, 1.0f), false},
    // The control: an ordinary triangle cut by the band draws.
    {"ordinary triangle cut by the band", Clip(-0.5f, -0.5f, 0.5f, 1.0f), Clip(1000.0f, 0.0f, 0.5f, 1.0f),
     Clip(0.0f, 0.5f, 0.5f, 1.0f), true},
};

TEST(SoftSetupOverflow, PrimitivesWithOverflowingClippedVerticesAreDropped) {
  for (const SubmitCase& k : kSubmitCases) {
    for (const uint32_t fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
      for (const soft::Kernels* kernels : soft_test::KernelTables()) {
        SCOPED_TRACE(std::string(k.name) + ", fill " + std::to_string(fill) + ", " + kernels->name);
        soft::AssemblyContext ctx;
        ctx.width = kSide;
        ctx.height = kSide;
        ctx.cullMode = D3DCULL_NONE;
        ctx.fillMode = fill;
        ctx.planeMask = soft::PlaneBit(soft::kPlaneR) | soft::PlaneBit(soft::kPlaneU);
        ctx.kernels = kernels;
        const ClipVertex in[3] = {k.a, k.b, k.c};
        soft::PreparedVertex p[3];
        soft::PrepareVertices(ctx, in, 3, p);
        soft::PrimitiveList list;
        soft::SubmitTriangle(ctx, p[0], p[1], p[2], list);
        // The line through the same pair of ends as the triangle's first edge.
        soft::SubmitLine(ctx, p[0], p[1], list);
        if (!k.draws) {
          EXPECT_TRUE(list.triangles.empty());
          EXPECT_TRUE(list.lines.empty());
          continue;
        }
        EXPECT_FALSE(list.triangles.empty() && list.lines.empty());
        for (const soft::TriangleSetup& t : list.triangles) {
          EXPECT_TRUE(t.xmin >= 0 && t.xmax < kSide && t.ymin >= 0 && t.ymax < kSide);
        }
        for (const soft::LineSetup& l : list.lines) {
          EXPECT_TRUE(l.xmin >= 0 && l.xmax < kSide && l.ymin >= 0 && l.ymax < kSide);
        }
      }
    }
  }
}

// One configuration of the device.
struct Build {
  const soft::Kernels* kernels;
  int threads;
  bool reference;
};

// Every table of vector loops the processor runs, on one thread and on
// several, and the per-pixel rasterizer.
std::vector<Build> Builds() {
  std::vector<Build> builds;
  int threads = 1;
  for (const soft::Kernels* kernels : soft_test::KernelTables()) {
    builds.push_back({kernels, 1, false});
    builds.push_back({kernels, 2 + threads++, false});
  }
  builds.push_back({&soft::BestKernels(), 2, true});
  builds.push_back({&soft::BaselineKernels(), 1, true});
  return builds;
}

constexpr uint32_t kBackground = 0xFF203040u;
constexpr uint32_t kControl = 0xFF00FF00u;

// Draws 3000 hostile triangles and then an ordinary one over the left half.
std::vector<uint32_t> DrawHostile(const Build& b, DWORD fill, uint32_t seed) {
  using namespace soft_test;
  DevicePtr d = MakeDevice(96, 64, b.threads);
  d->SetKernels(*b.kernels);
  d->SetReferenceRasterizer(b.reference);
  hostile_geometry::SetCamera(d.get(), 1.5f);
  d->SetRenderState(D3DRS_FILLMODE, fill);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->ClearTarget(kBackground);
  const std::vector<ColourVertex> hostile = hostile_geometry::Triangles(seed, 3000);
  EXPECT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLELIST, hostile, 3000), D3D_OK);
  // The same vertices as a strip: every vertex meets every neighbour.
  EXPECT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLESTRIP, hostile, 8998), D3D_OK);
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  const std::vector<ColourVertex> control = {{-4.5f, -3.0f, 3.0f, kControl}, {-4.5f, 3.0f, 3.0f, kControl},
                                             {0.0f, 3.0f, 3.0f, kControl},   {-4.5f, -3.0f, 3.0f, kControl},
                                             {0.0f, 3.0f, 3.0f, kControl},   {0.0f, -3.0f, 3.0f, kControl}};
  EXPECT_EQ(DrawTriangles(d.get(), control), D3D_OK);
  return AllPixels(*d);
}

TEST(SoftDeviceOverflow, HostileDrawsGiveOnePictureInEveryBuildAndThreadCount) {
  for (const DWORD fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
    for (const uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE("fill " + std::to_string(fill) + ", seed " + std::to_string(seed));
      const std::vector<Build> builds = Builds();
      const std::vector<uint32_t> first = DrawHostile(builds[0], fill, seed);
      // The device still draws: the ordinary triangle covers the left half.
      EXPECT_EQ(first[32 * 96 + 10], kControl);
      EXPECT_EQ(first[10 * 96 + 40], kControl);
      for (const Build& b : builds) {
        SCOPED_TRACE(std::string(b.kernels->name) + ", " + std::to_string(b.threads) + " threads" +
                     (b.reference ? ", reference rasterizer" : ""));
        EXPECT_TRUE(DrawHostile(b, fill, seed) == first);
      }
    }
  }
}

}  // namespace
