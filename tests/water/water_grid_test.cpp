// The grid: spacings, node start values, the world-to-node mapping and the
// empty grids a bad count gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SurfaceParams;

class WaterGrid : public ::testing::Test {
 protected:
};

TEST_F(WaterGrid, SpacingDividesTheExtentByTheNodeCount) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 80, .cellsY = 50});
  EXPECT_EQ(Bits(w->spacingX), Bits(0.25f));
  EXPECT_EQ(Bits(w->spacingY), Bits(0.4f));
  // The last column lies one spacing short of the upper bound, which the
  // accessor still reports.
  EXPECT_EQ(Bits(w->xMin + (w->cellsX - 1) * w->spacingX), Bits(9.75f));
  EXPECT_EQ(Bits(w->GetXMax()), Bits(10.0f));
  EXPECT_EQ(Bits(w->GetXMin()), Bits(-10.0f));
  EXPECT_EQ(Bits(w->GetYMin()), Bits(-10.0f));
  EXPECT_EQ(Bits(w->GetYMax()), Bits(10.0f));
}

TEST_F(WaterGrid, AccessorsKeepTheBoundsApartFromTheArgumentOrder) {
  // Construction takes xMin, xMax, yMin, yMax; an asymmetric extent shows a
  // swap of any two.
  WaterSurface w(nullptr, -3.0f, 5.0f, 1.0f, 2.0f, 4, 2, 0.0f, 0.5f, 0.05f, 1.0f, false);
  EXPECT_EQ(w.GetXMin(), -3.0f);
  EXPECT_EQ(w.GetXMax(), 5.0f);
  EXPECT_EQ(w.GetYMin(), 1.0f);
  EXPECT_EQ(w.GetYMax(), 2.0f);
  EXPECT_EQ(w.spacingX, 2.0f);
  EXPECT_EQ(w.spacingY, 0.5f);
  EXPECT_EQ(w.cellsX, 4);
  EXPECT_EQ(w.cellsY, 2);
  EXPECT_EQ(w.restLevel, 0.0f);
  EXPECT_EQ(w.elasticity, 0.5f);
  EXPECT_EQ(w.viscosity, 0.05f);
  EXPECT_EQ(w.tension, 1.0f);
}

TEST_F(WaterGrid, FreshNodesAreStillFlatAndGrey) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 7, .cellsY = 5});
  ASSERT_EQ(w->cells.size(), 7u);
  for (int32_t i = 0; i < 7; ++i) {
    ASSERT_EQ(w->cells[i].size(), 5u);
    for (int32_t j = 0; j < 5; ++j) {
      EXPECT_EQ(Bits(w->Cell(i, j).height), 0u);
      EXPECT_EQ(Bits(w->Cell(i, j).velocity), 0u);
      EXPECT_EQ(w->Cell(i, j).colour, 0xFF808080u);
    }
  }
}

TEST_F(WaterGrid, WorldToCellClampsEachAxis) {
  // -10 .. 10 with 80 nodes along x; y uses -10 .. 10 with 40 nodes.
  auto w = MakeSurface(SurfaceParams{.cellsX = 80, .cellsY = 40});
  struct Case {
    float x;
    int32_t i;
  } const cases[] = {
      {0.0f, 40}, {9.9f, 79}, {10.0f, 79}, {25.0f, 79}, {-10.0f, 0}, {-30.0f, 0}, {-9.9f, 0}, {-9.75f, 1},
      {9.75f, 79}, {9.7499f, 78}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 79}, {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(w->WorldToCell(c.x, 0.0f).i, c.i);
    // The same table along y, scaled to its 40 nodes, stays independent of x.
    const CellIndex cell = w->WorldToCell(0.0f, c.x);
    EXPECT_EQ(cell.i, 40);
    EXPECT_EQ(cell.j, c.i == 79 ? 39 : c.i / 2);
  }
}

TEST_F(WaterGrid, WorldToCellTruncatesWithoutRoundingToFloatFirst) {
  // x = -1e-7 lies just below node 40 of -10 .. 10 x 80. As a float,
  // x - xMin would round to exactly 10 and give node 40; unrounded the
  // quotient is 39.9999996.
  auto w = MakeSurface(SurfaceParams{.cellsX = 80, .cellsY = 80});
  EXPECT_EQ(w->WorldToCell(-1e-7f, 0.0f).i, 39);
  EXPECT_EQ(w->WorldToCell(0.0f, -1e-7f).j, 39);
  EXPECT_EQ(w->WorldToCell(1e-7f, 0.0f).i, 40);
}

TEST_F(WaterGrid, BadCountsGiveAnEmptyGridThatDoesNothing) {
  const int32_t counts[][2] = {{0, 5}, {5, 0}, {-3, 4}, {0, 0}, {4, -1}};
  for (const auto& c : counts) {
    SCOPED_TRACE(::testing::Message() << c[0] << " x " << c[1]);
    auto w = MakeSurface(SurfaceParams{.cellsX = c[0], .cellsY = c[1]});
    EXPECT_EQ(w->cellsX, 0);
    EXPECT_EQ(w->cellsY, 0);
    EXPECT_TRUE(w->cells.empty());
    w->DisturbPoint(0.0f, 0.0f, 5.0f, -1.0f, 0xFFFF0000u);
    w->DisturbLine(-5.0f, -5.0f, 5.0f, 5.0f, 5.0f, -1.0f, 0.5f, 0xFFFF0000u);
    w->Update();
    w->Draw(nullptr);
  }
}

}  // namespace
}  // namespace rillora
