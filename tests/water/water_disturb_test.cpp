// The disturbances: the falloff of DisturbPoint on an anisotropic grid, the
// colour blend, points off the grid, and the stamps of DisturbLine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SetAllHeights;
using testing::SurfaceParams;

class WaterDisturb : public ::testing::Test {
 protected:
};

// spacingX 2, spacingY 1: node (i, j) at (-10 + 2i, -10 + j); node (5, 10)
// at the origin.
SurfaceParams Anisotropic() { return SurfaceParams{.cellsX = 10, .cellsY = 20}; }

// Spacing 1 on 0 .. 10: node (i, j) at (i, j).
SurfaceParams UnitGrid() { return SurfaceParams{.xMin = 0.0f, .xMax = 10.0f, .yMin = 0.0f, .yMax = 10.0f, .cellsX = 10, .cellsY = 10}; }

void SetAllVelocities(WaterSurface& w, float v) {
  for (int32_t i = 0; i < w.cellsX; ++i)
    for (int32_t j = 0; j < w.cellsY; ++j) w.Cell(i, j).velocity = v;
}

TEST_F(WaterDisturb, PointFalloffIsRoundInNodeStepsOnAnAnisotropicGrid) {
  auto w = MakeSurface(Anisotropic());
  ASSERT_EQ(w->spacingX, 2.0f);
  ASSERT_EQ(w->spacingY, 1.0f);
  SetAllVelocities(*w, 2.0f);
  w->DisturbPoint(0.0f, 0.0f, 4.0f, 1.0f, 0);

  // Weight w: height w * 1 + (1 - w) * 0, velocity (1 - w) * 2.
  struct Case {
    int32_t steps;
    float weight;
  } const cases[] = {{0, 1.0f}, {1, 0.75f}, {2, 0.5f}, {3, 0.25f}, {4, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps");
    const CellIndex nodes[] = {{5 + c.steps, 10}, {5 - c.steps, 10}, {5, 10 + c.steps}, {5, 10 - c.steps}};
    for (const CellIndex& n : nodes) {
      const WaterCell& cell = w->Cell(n.i, n.j);
      EXPECT_EQ(Bits(cell.height), Bits(c.weight));
      EXPECT_EQ(Bits(cell.velocity), Bits((1.0f - c.weight) * 2.0f));
    }
  }
  // A diagonal neighbour sits at sqrt(2) node steps: weight 1 - sqrt(2) / 4.
  EXPECT_NEAR(w->Cell(6, 11).height, 1.0f - 1.41421356f / 4.0f, 1e-6f);
  EXPECT_EQ(w->Cell(8, 13).height, 0.0f);  // sqrt(18) steps: outside
  // Colours were left alone (colour 0).
  EXPECT_EQ(w->Cell(5, 10).colour, 0xFF808080u);
}

TEST_F(WaterDisturb, PointOnANodeTakesTheTargetAndStops) {
  auto w = MakeSurface(UnitGrid());
  w->Cell(4, 6).height = 3.0f;
  w->Cell(4, 6).velocity = -7.0f;
  w->DisturbPoint(4.0f, 6.0f, 2.5f, -0.75f, 0x7F123456u);
  EXPECT_EQ(Bits(w->Cell(4, 6).height), Bits(-0.75f));
  EXPECT_EQ(w->Cell(4, 6).velocity, 0.0f);  // 0 * -7: a negative zero
  EXPECT_EQ(w->Cell(4, 6).colour, 0xFF123456u);  // red, green, blue exactly; opaque
}

TEST_F(WaterDisturb, ColourBlendTruncatesEachChannelAndIsAlwaysOpaque) {
  // Node colour 0xFF808080; radius 4 on the anisotropic grid gives weights
  // 1, 0.75, 0.5, 0.25 at 0 .. 3 steps along y.
  struct Case {
    uint32_t colour;
    uint32_t at[4];
  } const cases[] = {
      // 0x20*0.75 + 0x80*0.25 = 56 = 0x38; 0x40 -> 80 = 0x50; 0x60 -> 104 = 0x68.
      {0xFF204060u, {0xFF204060u, 0xFF385068u, 0xFF506070u, 0xFF687078u}},
      // Alpha 0 in the argument: still opaque; 255 * 0.5 + 128 * 0.5 = 191.5 -> 191.
      {0x00FF0000u, {0xFFFF0000u, 0xFFDF2020u, 0xFFBF4040u, 0xFF9F6060u}},
      // Opaque black is a colour, not "no colour".
      {0xFF000000u, {0xFF000000u, 0xFF202020u, 0xFF404040u, 0xFF606060u}},
      // Colour 0 leaves everything as it was.
      {0x00000000u, {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.colour);
    auto w = MakeSurface(Anisotropic());
    w->DisturbPoint(0.0f, 0.0f, 4.0f, 0.0f, c.colour);
    for (int32_t steps = 0; steps < 4; ++steps) {
      EXPECT_EQ(w->Cell(5, 10 + steps).colour, c.at[steps]) << steps << " steps";
    }
    EXPECT_EQ(w->Cell(5, 14).colour, 0xFF808080u);  // on the rim: untouched
  }
}

TEST_F(WaterDisturb, PointWithoutRadiusChangesNothing) {
  for (float radius : {0.0f, -1.0f, -0.0f}) {
    auto w = MakeSurface(UnitGrid());
    w->DisturbPoint(4.0f, 4.0f, radius, 5.0f, 0xFFFF0000u);
    for (int32_t i = 0; i < 10; ++i)
      for (int32_t j = 0; j < 10; ++j) {
        ASSERT_EQ(Bits(w->Cell(i, j).height), 0u);
        ASSERT_EQ(w->Cell(i, j).colour, 0xFF808080u);
      }
  }
}

TEST_F(WaterDisturb, PointOffTheGridMeasuresFromTheRealPoint) {
  auto w = MakeSurface(Anisotropic());
  // Far off: the window sits on the last column (x = 8) but every node is
  // at least a radius away once x is rescaled.
  w->DisturbPoint(30.0f, 0.0f, 4.0f, 1.0f, 0xFF00FF00u);
  for (int32_t i = 0; i < 10; ++i)
    for (int32_t j = 0; j < 20; ++j) {
      ASSERT_EQ(Bits(w->Cell(i, j).height), 0u);
      ASSERT_EQ(w->Cell(i, j).colour, 0xFF808080u);
    }
  // Just off the upper x bound: node (9, 10) at x = 8 is 2.5 away, 1.25
  // node steps, weight 1 - 1.25 / 4; the window reaches back to i = 5.
  w->DisturbPoint(10.5f, 0.0f, 4.0f, 1.0f, 0);
  EXPECT_EQ(Bits(w->Cell(9, 10).height), Bits(0.6875f));
  EXPECT_EQ(Bits(w->Cell(8, 10).height), Bits(0.4375f));
  EXPECT_EQ(Bits(w->Cell(7, 10).height), Bits(0.1875f));
  EXPECT_EQ(Bits(w->Cell(6, 10).height), 0u);
}

TEST_F(WaterDisturb, PointBetweenNodesLeavesTheUpperRimSliverUnvisited) {
  // Radius 2.9 gives r = 2 around node 5, the node at or below x = 5.5:
  // node 3 (2.5 below) is visited, node 8 (2.5 above) lies inside the disc
  // but outside the window.
  auto w = MakeSurface(UnitGrid());
  w->DisturbPoint(5.5f, 5.0f, 2.9f, 1.0f, 0);
  EXPECT_GT(w->Cell(3, 5).height, 0.0f);
  EXPECT_EQ(Bits(w->Cell(8, 5).height), 0u);
  EXPECT_EQ(Bits(w->Cell(7, 5).height), Bits(w->Cell(4, 5).height));  // 1.5 either side
}

TEST_F(WaterDisturb, LineStampsItsDiscsOnIntegerSteps) {
  auto w = MakeSurface(UnitGrid());
  // Radius 0.5: r = 0, each disc is the node on the path.
  w->DisturbLine(0.0f, 0.0f, 6.0f, 3.0f, 0.5f, 1.0f, 1.0f, 0xFF0000FFu);
  const CellIndex stamps[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}};
  for (int32_t i = 0; i < 10; ++i) {
    for (int32_t j = 0; j < 10; ++j) {
      bool stamped = false;
      for (const CellIndex& s : stamps) stamped = stamped || (s.i == i && s.j == j);
      SCOPED_TRACE(::testing::Message() << "node " << i << ", " << j);
      EXPECT_EQ(Bits(w->Cell(i, j).height), Bits(stamped ? 1.0f : 0.0f));
      // With r = 0 the node on the path takes the full colour.
      EXPECT_EQ(w->Cell(i, j).colour, stamped ? 0xFF0000FFu : 0xFF808080u);
    }
  }
}

TEST_F(WaterDisturb, LineStampsTruncateTowardZeroGoingDown) {
  auto w = MakeSurface(UnitGrid());
  // From (6, 3) back to (0, 0): (bj - aj) * s / n truncates toward zero, so
  // the stamps are (6, 3), (5, 3), (4, 2), (3, 2), (2, 1), (1, 1), (0, 0).
  w->DisturbLine(6.0f, 3.0f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0);
  EXPECT_EQ(w->Cell(5, 3).height, 1.0f);
  EXPECT_EQ(w->Cell(5, 2).height, 0.0f);
  EXPECT_EQ(w->Cell(1, 1).height, 1.0f);
  EXPECT_EQ(w->Cell(1, 0).height, 0.0f);
}

TEST_F(WaterDisturb, LineWithBothEndsOnOneNodeChangesNothing) {
  auto w = MakeSurface(UnitGrid());
  w->DisturbLine(4.1f, 4.2f, 4.9f, 4.8f, 3.0f, 1.0f, 1.0f, 0xFFFF0000u);
  // Both ends off the grid on the same side clamp to one node too.
  w->DisturbLine(-5.0f, -5.0f, -1.0f, -9.0f, 3.0f, 1.0f, 1.0f, 0xFFFF0000u);
  for (int32_t i = 0; i < 10; ++i)
    for (int32_t j = 0; j < 10; ++j) {
      ASSERT_EQ(Bits(w->Cell(i, j).height), 0u);
      ASSERT_EQ(w->Cell(i, j).colour, 0xFF808080u);
    }
}

TEST_F(WaterDisturb, LinePullFollowsOneMinusStrengthToTheNumberOfCoveringDiscs) {
  // Radius 1 (r = 1) along row 5 from node 0 to node 6; strength 0.5 toward
  // 2 from height 0: after k discs the height is 2 - 2 * 0.5^k.
  auto w = MakeSurface(UnitGrid());
  SetAllVelocities(*w, 4.0f);
  w->DisturbLine(0.0f, 5.0f, 6.0f, 5.0f, 1.0f, 2.0f, 0.5f, 0);
  struct Case {
    int32_t i, j, k;
  } const cases[] = {
      {3, 5, 3}, {0, 5, 2}, {6, 5, 2}, {7, 5, 1}, {3, 6, 1}, {3, 4, 1}, {0, 6, 1}, {8, 5, 0}, {3, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "node " << c.i << ", " << c.j);
    float keep = 1.0f;
    for (int n = 0; n < c.k; ++n) keep *= 0.5f;
    EXPECT_EQ(Bits(w->Cell(c.i, c.j).height), Bits(2.0f - 2.0f * keep));
    EXPECT_EQ(Bits(w->Cell(c.i, c.j).velocity), Bits(4.0f * keep));
  }
}

TEST_F(WaterDisturb, LineStrengthZeroOnlyTintsAndStrengthOneStops) {
  auto w = MakeSurface(UnitGrid());
  SetAllHeights(*w, 1.0f);
  SetAllVelocities(*w, 3.0f);
  // n = 1: stamps at (5, 5) and (6, 5), r = 2. Node (4, 5) is 1 from the
  // first (falloff 0.5) and on the second's rim (falloff 0: unchanged).
  w->DisturbLine(5.0f, 5.0f, 6.0f, 5.0f, 2.0f, -4.0f, 0.0f, 0xFF0000FFu);
  EXPECT_EQ(Bits(w->Cell(4, 5).height), Bits(1.0f));
  EXPECT_EQ(Bits(w->Cell(4, 5).velocity), Bits(3.0f));
  EXPECT_EQ(w->Cell(4, 5).colour, 0xFF4040BFu);
  EXPECT_EQ(w->Cell(3, 5).colour, 0xFF808080u);  // rim of the first disc
  EXPECT_EQ(w->Cell(2, 5).colour, 0xFF808080u);  // outside both

  w->DisturbLine(5.0f, 5.0f, 6.0f, 5.0f, 2.0f, -4.0f, 1.0f, 0);
  for (int32_t i = 3; i <= 8; ++i) {
    EXPECT_EQ(Bits(w->Cell(i, 5).height), Bits(-4.0f)) << i;  // rims pulled fully too
    EXPECT_EQ(Bits(w->Cell(i, 5).velocity), Bits(0.0f)) << i;
  }
  EXPECT_EQ(Bits(w->Cell(2, 5).height), Bits(1.0f));
}

TEST_F(WaterDisturb, LineWithANegativeWindowVisitsNothing) {
  auto w = MakeSurface(UnitGrid());
  w->DisturbLine(1.0f, 1.0f, 8.0f, 8.0f, -1.5f, 1.0f, 1.0f, 0xFFFF0000u);
  for (int32_t i = 0; i < 10; ++i)
    for (int32_t j = 0; j < 10; ++j) ASSERT_EQ(Bits(w->Cell(i, j).height), 0u);
  // A negative radius under one spacing truncates to r = 0: the path itself.
  w->DisturbLine(1.0f, 1.0f, 8.0f, 8.0f, -0.5f, 1.0f, 1.0f, 0);
  EXPECT_EQ(w->Cell(4, 4).height, 1.0f);
  EXPECT_EQ(w->Cell(4, 5).height, 0.0f);
}

TEST_F(WaterDisturb, HugeRadiiStayInsideTheGrid) {
  auto w = MakeSurface(UnitGrid());
  w->DisturbPoint(5.0f, 5.0f, 1e30f, 1.0f, 0xFFFFFFFFu);
  w->DisturbLine(0.0f, 0.0f, 9.0f, 9.0f, 1e30f, 1.0f, 0.5f, 0xFFFFFFFFu);
  EXPECT_GT(w->Cell(0, 9).height, 0.0f);
  EXPECT_EQ(w->Cell(0, 9).colour & 0xFF000000u, 0xFF000000u);
}

}  // namespace
}  // namespace rillora
