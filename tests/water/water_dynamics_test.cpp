// The wave model: one step from known heights, the clipped neighbourhood at
// edges and corners, the interleaving of heights and normals, and normals of
// flat, sloped and degenerate grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SurfaceParams;

class WaterDynamics : public ::testing::Test {
 protected:
};

// x and y compare as numbers: the cross product of two level edges gives a
// negative zero for x wherever the first edge runs toward smaller j.
void ExpectUp(const Vector3& n) {
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(Bits(n.z), Bits(1.0f));
}

TEST_F(WaterDynamics, FlatStillSurfaceStaysFlatWithUpNormalsEverywhere) {
  // Odd, asymmetric sizes and offset extents; the edges and corners clamp
  // their stencils differently from inner nodes.
  const SurfaceParams paramSets[] = {
      SurfaceParams{.cellsX = 2, .cellsY = 2},
      SurfaceParams{.cellsX = 7, .cellsY = 5},
      SurfaceParams{.xMin = 3.0f, .xMax = 4.5f, .yMin = -20.0f, .yMax = -2.0f, .cellsX = 3, .cellsY = 11},
      SurfaceParams{.cellsX = 57, .cellsY = 43, .restLevel = 0.0f},
  };
  for (const SurfaceParams& params : paramSets) {
    SCOPED_TRACE(::testing::Message() << params.cellsX << " x " << params.cellsY);
    auto w = MakeSurface(params);
    for (int frame = 0; frame < 3; ++frame) w->Update();
    for (int32_t i = 0; i < w->cellsX; ++i) {
      for (int32_t j = 0; j < w->cellsY; ++j) {
        EXPECT_EQ(Bits(w->Cell(i, j).height), 0u);
        EXPECT_EQ(Bits(w->Cell(i, j).velocity), 0u);
        ExpectUp(w->Cell(i, j).normal);
      }
    }
  }
}

TEST_F(WaterDynamics, RaisedInnerNodeSpreadsToItsEightNeighboursInOneStep) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 9, .cellsY = 8});
  w->Cell(4, 3).height = 1.0f;
  w->Update();
  // v = (0 - 1) * 0.5 - 0 + 1 * (8 * (0 - 1)) = -8.5; h = 1 + 0.1 * v.
  EXPECT_EQ(Bits(w->Cell(4, 3).velocity), Bits(-8.5f));
  EXPECT_NEAR(w->Cell(4, 3).height, 0.15f, 1e-7f);
  for (int32_t i = 0; i < 9; ++i) {
    for (int32_t j = 0; j < 8; ++j) {
      if (i == 4 && j == 3) continue;
      SCOPED_TRACE(::testing::Message() << "node " << i << ", " << j);
      const bool neighbour = std::abs(i - 4) <= 1 && std::abs(j - 3) <= 1;
      EXPECT_EQ(Bits(w->Cell(i, j).velocity), Bits(neighbour ? 1.0f : 0.0f));
      EXPECT_EQ(Bits(w->Cell(i, j).height), Bits(neighbour ? 0.1f : 0.0f));
    }
  }
}

TEST_F(WaterDynamics, EdgeAndCornerNodesSumOnlyTheNeighboursInsideTheGrid) {
  // v = -(elasticity + neighbours): no wrap-around, no nodes outside.
  struct Case {
    int32_t i, j;
    float velocity;
  } const cases[] = {
      {0, 0, -3.5f}, {6, 0, -3.5f}, {0, 4, -3.5f}, {6, 4, -3.5f},  // corners: 3 neighbours
      {3, 0, -5.5f}, {0, 2, -5.5f}, {6, 2, -5.5f}, {3, 4, -5.5f},  // edges: 5 neighbours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "node " << c.i << ", " << c.j);
    auto w = MakeSurface(SurfaceParams{.cellsX = 7, .cellsY = 5});
    w->Cell(c.i, c.j).height = 1.0f;
    w->Update();
    EXPECT_EQ(Bits(w->Cell(c.i, c.j).velocity), Bits(c.velocity));
    // The node a wrap-around would make a neighbour stays still.
    EXPECT_EQ(Bits(w->Cell(6 - c.i, 4 - c.j).velocity), 0u);
  }
}

TEST_F(WaterDynamics, WithoutTensionEachNodeOscillatesAloneAndDecays) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 5, .cellsY = 5, .tension = 0.0f});
  w->Cell(2, 2).height = 1.0f;
  float previous = 1.0f;
  float lateSwing = 0.0f;
  int crossings = 0;
  for (int frame = 0; frame < 400; ++frame) {
    w->Update();
    const float h = w->Cell(2, 2).height;
    if ((h < 0.0f) != (previous < 0.0f)) ++crossings;
    if (frame >= 300) lateSwing = std::max(lateSwing, std::fabs(h));
    previous = h;
    for (int32_t i = 0; i < 5; ++i) {
      for (int32_t j = 0; j < 5; ++j) {
        if (i != 2 || j != 2) {
          ASSERT_EQ(Bits(w->Cell(i, j).height), 0u) << "frame " << frame;
        }
      }
    }
  }
  EXPECT_GT(crossings, 4);      // it swings about the rest level...
  EXPECT_LT(lateSwing, 0.05f);  // ...and the viscosity brakes it
  EXPECT_GT(lateSwing, 0.0f);
}

TEST_F(WaterDynamics, TriangleNormalIsTheNormalisedCrossProductOfTheNodeOffsets) {
  // Spacings 2 (x) and 0.5 (y), heights A 0, B 1, C 3; the extent's offset
  // must not matter.
  WaterSurface w(nullptr, 100.0f, 112.0f, -7.0f, -4.0f, 6, 6, 0.0f, 0.5f, 0.05f, 1.0f, false);
  w.Cell(1, 2).height = 0.0f;
  w.Cell(3, 0).height = 1.0f;
  w.Cell(3, 4).height = 3.0f;
  // e1 = (4, -1, 1), e2 = (4, 1, 3): e1 x e2 = (-4, -8, 8).
  D3DXVECTOR3 expected(-4.0f, -8.0f, 8.0f);
  D3DXVec3Normalize(&expected, &expected);
  const Vector3 n = w.TriangleNormal(CellIndex{1, 2}, CellIndex{3, 0}, CellIndex{3, 4});
  EXPECT_EQ(Bits(n.x), Bits(expected.x));
  EXPECT_EQ(Bits(n.y), Bits(expected.y));
  EXPECT_EQ(Bits(n.z), Bits(expected.z));
}

TEST_F(WaterDynamics, NormalStencilLooksTwoBackAlongXAndTwoAheadAndAside) {
  // Only node (5, 1) is raised; ComputeNormal(3, 3) uses A (1, 3), B (5, 1),
  // C (5, 5). Moving B tilts that normal; (3, 1), which no stencil of (3, 3)
  // reaches, does not.
  auto w = MakeSurface(SurfaceParams{.xMin = 0.0f, .xMax = 8.0f, .yMin = 0.0f, .yMax = 8.0f, .cellsX = 8, .cellsY = 8});
  w->Cell(5, 1).height = 2.0f;
  w->Cell(3, 1).height = 5.0f;
  w->Cell(3, 5).height = 5.0f;
  w->ComputeNormal(3, 3);
  // e1 = (4, -2, 2), e2 = (4, 2, 0): e1 x e2 = (-4, 8, 16).
  D3DXVECTOR3 expected(-4.0f, 8.0f, 16.0f);
  D3DXVec3Normalize(&expected, &expected);
  EXPECT_EQ(Bits(w->Cell(3, 3).normal.x), Bits(expected.x));
  EXPECT_EQ(Bits(w->Cell(3, 3).normal.y), Bits(expected.y));
  EXPECT_EQ(Bits(w->Cell(3, 3).normal.z), Bits(expected.z));
}

TEST_F(WaterDynamics, NormalsNearTheUpperEdgesClampTheirStencil) {
  // At the last column A = (i - 2, j) and B = C's column is the last one; a
  // plane rising along x gives the same tilt there as inside.
  auto w = MakeSurface(SurfaceParams{.xMin = 0.0f, .xMax = 6.0f, .yMin = 0.0f, .yMax = 5.0f, .cellsX = 6, .cellsY = 5});
  for (int32_t i = 0; i < 6; ++i)
    for (int32_t j = 0; j < 5; ++j) w->Cell(i, j).height = 0.5f * static_cast<float>(i);
  for (int32_t j = 0; j < 5; ++j) {
    w->ComputeNormal(5, j);
    w->ComputeNormal(2, j);
    EXPECT_LT(w->Cell(5, j).normal.x, 0.0f);  // tilted away from the rise
    EXPECT_GT(w->Cell(5, j).normal.z, 0.0f);
    EXPECT_NEAR(w->Cell(5, j).normal.x, w->Cell(2, j).normal.x, 1e-6f);
    EXPECT_NEAR(w->Cell(5, j).normal.y, 0.0f, 1e-6f);
  }
}

TEST_F(WaterDynamics, HeightsAndNormalsInterleaveInSweepOrder) {
  // After a step, the normal of node p must be the one computed from the new
  // heights of the nodes swept before or at p and the old heights of the rest.
  const SurfaceParams params{.cellsX = 12, .cellsY = 12};
  auto w = MakeSurface(params);
  w->Cell(7, 7).height = 1.0f;
  w->Cell(2, 9).height = -0.5f;
  std::vector<std::vector<float>> before(12, std::vector<float>(12));
  for (int32_t i = 0; i < 12; ++i)
    for (int32_t j = 0; j < 12; ++j) before[i][j] = w->Cell(i, j).height;
  w->Update();

  auto swept = [](int32_t i, int32_t j, int32_t pi, int32_t pj) { return i < pi || (i == pi && j <= pj); };
  auto probe = MakeSurface(params);
  int differing = 0;
  for (int32_t pi = 0; pi < 12; ++pi) {
    for (int32_t pj = 0; pj < 12; ++pj) {
      for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 12; ++j)
          probe->Cell(i, j).height = swept(i, j, pi, pj) ? w->Cell(i, j).height : before[i][j];
      probe->ComputeNormal(pi, pj);
      const Vector3 expected = probe->Cell(pi, pj).normal;
      const Vector3 actual = w->Cell(pi, pj).normal;
      ASSERT_EQ(Bits(actual.x), Bits(expected.x)) << pi << ", " << pj;
      ASSERT_EQ(Bits(actual.y), Bits(expected.y)) << pi << ", " << pj;
      ASSERT_EQ(Bits(actual.z), Bits(expected.z)) << pi << ", " << pj;

      // The same node computed from the new heights alone.
      for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 12; ++j) probe->Cell(i, j).height = w->Cell(i, j).height;
      probe->ComputeNormal(pi, pj);
      if (Bits(probe->Cell(pi, pj).normal.z) != Bits(actual.z)) ++differing;
    }
  }
  // Node (5, 5) for one: its C = (7, 7) was still at height 1 when it was
  // computed. Without the interleaving no normal would differ.
  EXPECT_GT(differing, 0);
  for (int32_t i = 0; i < 12; ++i)
    for (int32_t j = 0; j < 12; ++j) probe->Cell(i, j).height = w->Cell(i, j).height;
  probe->ComputeNormal(5, 5);
  EXPECT_NE(Bits(probe->Cell(5, 5).normal.x), Bits(w->Cell(5, 5).normal.x));
}

TEST_F(WaterDynamics, SingleNodeAlongAnAxisFacesStraightUp) {
  const SurfaceParams paramSets[] = {
      SurfaceParams{.cellsX = 1, .cellsY = 6},
      SurfaceParams{.cellsX = 6, .cellsY = 1},
      SurfaceParams{.cellsX = 1, .cellsY = 1},
  };
  for (const SurfaceParams& params : paramSets) {
    SCOPED_TRACE(::testing::Message() << params.cellsX << " x " << params.cellsY);
    auto w = MakeSurface(params);
    w->Cell(0, 0).height = 1.0f;
    w->Update();
    for (int32_t i = 0; i < w->cellsX; ++i)
      for (int32_t j = 0; j < w->cellsY; ++j) ExpectUp(w->Cell(i, j).normal);
  }
}

TEST_F(WaterDynamics, DampedDropStaysMirrorSymmetricAlongY) {
  // The velocity model is symmetric; a drop in the middle row of an odd grid
  // keeps mirrored heights in y for many frames (normals are not symmetric:
  // their stencil is not).
  auto w = MakeSurface(SurfaceParams{.cellsX = 15, .cellsY = 15});
  w->Cell(7, 7).height = -1.0f;
  for (int frame = 0; frame < 60; ++frame) w->Update();
  for (int32_t i = 0; i < 15; ++i)
    for (int32_t j = 0; j < 7; ++j)
      EXPECT_NEAR(w->Cell(i, j).height, w->Cell(i, 14 - j).height, 1e-5f) << i << ", " << j;
  EXPECT_NE(Bits(w->Cell(7, 6).height), 0u);  // the ring really spread
}

}  // namespace
}  // namespace rillora
