// The wave model's stability: the test of coefficients whose waves grow
// without bound held to what the real step does with them, the nearest
// stable coefficients, and Update putting an overflowed surface back at rest.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "water/water_stability.h"
#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SurfaceParams;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The largest |height| after `steps` steps of a surface started from
// heights in [-1, 1] that differ from node to node, so every wave is in
// it; infinity once a height stops being finite. (Step gives the
// reference sweep's bits, which other tests hold it to.)
double GrowthOver(WaterCoefficients c, int32_t cellsX, int32_t cellsY, int steps) {
  auto w = MakeSurface(SurfaceParams{.cellsX = cellsX,
                                     .cellsY = cellsY,
                                     .elasticity = c.elasticity,
                                     .viscosity = c.viscosity,
                                     .tension = c.tension});
  uint32_t seed = 12345;
  for (int32_t i = 0; i < cellsX; ++i) {
    for (int32_t j = 0; j < cellsY; ++j) {
      seed = seed * 1664525u + 1013904223u;
      w->Cell(i, j).height = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
  }
  for (int k = 0; k < steps; ++k) w->Step(kWaterTimeStep);
  double largest = 0.0;
  for (int32_t i = 0; i < cellsX; ++i) {
    for (int32_t j = 0; j < cellsY; ++j) {
      const double h = w->Cell(i, j).height;
      if (!std::isfinite(h)) return INFINITY;
      largest = std::max(largest, std::fabs(h));
    }
  }
  return largest;
}

bool SameBits(const WaterCoefficients& a, const WaterCoefficients& b) {
  return Bits(a.elasticity) == Bits(b.elasticity) && Bits(a.viscosity) == Bits(b.viscosity) &&
         Bits(a.tension) == Bits(b.tension);
}

struct StabilityCase {
  const char* name;
  WaterCoefficients c;
  int32_t cellsX, cellsY;
  bool diverges;
};

const StabilityCase kCases[] = {
    {"defaults", {0.5f, 0.05f, 1.0f}, 57, 43, false},
    {"tension 5", {0.5f, 0.05f, 5.0f}, 57, 43, true},
    {"tension -1", {0.5f, 0.05f, -1.0f}, 57, 43, true},
    {"viscosity -0.1", {0.5f, -0.1f, 1.0f}, 57, 43, true},
    {"viscosity 3", {0.5f, 3.0f, 1.0f}, 57, 43, true},
    {"elasticity -0.5", {-0.5f, 0.05f, 1.0f}, 20, 20, true},
    {"elasticity 40, just beyond the whole surface's limit 39", {40.0f, 0.05f, 0.0f}, 20, 20, true},
    {"elasticity 1e38", {1e38f, 0.05f, 1.0f}, 20, 20, true},
    {"viscosity 2147483649", {0.5f, 2147483649.0f, 1.0f}, 20, 20, true},
    {"tension -2147483649", {0.5f, 0.05f, -2147483649.0f}, 20, 20, true},
    // Tension 3.2 stays below the limit for every eigenvalue below 12; on
    // this grid (largest eigenvalue about 11.98) the waves grow from about
    // 3.214 on, slowly: 3.25 and 3.3 are reported.
    {"tension 3.2", {0.5f, 0.05f, 3.2f}, 57, 43, false},
    {"tension 3.25", {0.5f, 0.05f, 3.25f}, 57, 43, true},
    {"tension 3.3", {0.5f, 0.05f, 3.3f}, 57, 43, true},
    {"tension 3.2 with viscosity 0.03", {0.5f, 0.03f, 3.2f}, 50, 50, false},
    {"tension 3.2 with viscosity 0.07", {0.5f, 0.07f, 3.2f}, 50, 50, true},
    // On a 3 x 3 grid the largest eigenvalue is 9: tension 3.5 and 4.2 are
    // stable there and must not be reported; 4.4 grows.
    {"tension 3.5 on 3 x 3", {0.5f, 0.05f, 3.5f}, 3, 3, false},
    {"tension 4.2 on 3 x 3", {0.5f, 0.05f, 4.2f}, 3, 3, false},
    {"tension 4.4 on 3 x 3", {0.5f, 0.05f, 4.4f}, 3, 3, true},
    {"tension 3 on a single row", {0.5f, 0.05f, 3.0f}, 30, 1, false},
    {"tension 9.8 on a single row", {0.5f, 0.05f, 9.8f}, 30, 1, true},
    {"no viscosity", {0.5f, 0.0f, 1.0f}, 20, 20, false},
    {"viscosity 1.5", {0.5f, 1.5f, 0.5f}, 20, 20, false},
    {"a single node", {0.5f, 0.05f, 1e30f}, 1, 1, false},
};

TEST(WaterStability, DivergenceTestAgreesWithTheStep) {
  for (const StabilityCase& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(WaterStepDiverges(k.c, k.cellsX, k.cellsY, kWaterTimeStep), k.diverges);
    const double growth = GrowthOver(k.c, k.cellsX, k.cellsY, 600);
    if (k.diverges) {
      EXPECT_GT(growth, 1e6);
    } else {
      EXPECT_LT(growth, 100.0);
    }
  }
}

TEST(WaterStability, NonFiniteCoefficientsCountAsDiverging) {
  for (const WaterCoefficients c : {WaterCoefficients{kNaN, 0.05f, 1.0f}, WaterCoefficients{0.5f, kInf, 1.0f},
                                    WaterCoefficients{0.5f, 0.05f, -kInf}, WaterCoefficients{0.5f, 0.05f, kInf}}) {
    EXPECT_TRUE(WaterStepDiverges(c, 1, 1, kWaterTimeStep));
  }
}

TEST(WaterStability, StableCoefficientsStayNearAndKeepEveryWaveBounded) {
  struct Case {
    const char* name;
    WaterCoefficients in, out;
  };
  // Limit of the stiffness with viscosity v: 0.9 * 20 (2 - v); elasticity
  // at most half of it, tension at most (limit - elasticity) / 12.
  const Case cases[] = {
      {"tension 5", {0.5f, 0.05f, 5.0f}, {0.5f, 0.05f, static_cast<float>((35.1 - 0.5) / 12.0)}},
      {"tension -1", {0.5f, 0.05f, -1.0f}, {0.5f, 0.05f, 0.0f}},
      {"viscosity -0.1", {0.5f, -0.1f, 1.0f}, {0.5f, 0.0f, 1.0f}},
      {"viscosity 3", {0.5f, 3.0f, 1.0f}, {0.5f, 1.0f, 1.0f}},
      {"elasticity 1e38", {1e38f, 0.05f, 1.0f}, {17.55f, 0.05f, 1.0f}},
      {"elasticity and tension huge", {FLT_MAX, 0.05f, FLT_MAX}, {17.55f, 0.05f, static_cast<float>(17.55 / 12.0)}},
      {"everything NaN", {kNaN, kNaN, kNaN}, {0.0f, 0.0f, 0.0f}},
      {"defaults, already stable", {0.5f, 0.05f, 1.0f}, {0.5f, 0.05f, 1.0f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const WaterCoefficients c = StableWaterCoefficients(k.in, kWaterTimeStep);
    EXPECT_NEAR(c.elasticity, k.out.elasticity, 1e-5);
    EXPECT_NEAR(c.viscosity, k.out.viscosity, 1e-7);
    EXPECT_NEAR(c.tension, k.out.tension, 1e-5);
    if (SameBits(k.in, k.out)) {
      EXPECT_EQ(Bits(c.elasticity), Bits(k.in.elasticity));
      EXPECT_EQ(Bits(c.viscosity), Bits(k.in.viscosity));
      EXPECT_EQ(Bits(c.tension), Bits(k.in.tension));
    }
    // Stable on every grid, the large ones included.
    EXPECT_FALSE(WaterStepDiverges(c, 300, 300, kWaterTimeStep));
    EXPECT_LT(GrowthOver(c, 40, 30, 1000), 100.0);
  }
}

// A surface built with coefficients that overflow (the loader would have
// replaced them; a surface does not) and disturbed every frame, as the
// effects do: Update keeps every height finite, puts the water back at rest
// once, and steps with the stable coefficients from then on.
TEST(WaterStability, UpdateCalmsAnOverflowingSurface) {
  const WaterCoefficients asked{0.5f, 0.05f, 5.0f};
  auto w = MakeSurface(
      SurfaceParams{.cellsX = 40, .cellsY = 30, .elasticity = 0.5f, .viscosity = 0.05f, .tension = 5.0f});
  const WaterCoefficients stable = StableWaterCoefficients(asked, kWaterTimeStep);
  int calmedAt = -1;
  for (int frame = 0; frame < 1000; ++frame) {
    w->DisturbPoint(static_cast<float>(frame % 17) - 8.0f, 3.0f, 2.0f, -1.0f, 0xFF2040A0u);
    w->Update();
    for (int32_t i = 0; i < w->cellsX; ++i) {
      for (int32_t j = 0; j < w->cellsY; ++j) {
        ASSERT_TRUE(std::isfinite(w->Cell(i, j).height)) << "frame " << frame;
        ASSERT_TRUE(std::isfinite(w->Cell(i, j).velocity)) << "frame " << frame;
      }
    }
    if (calmedAt < 0 && Bits(w->tension) != Bits(asked.tension)) {
      calmedAt = frame;
      // At rest, facing up, and the colours the disturbances gave kept.
      EXPECT_EQ(Bits(w->Cell(5, 5).height), Bits(0.0f));
      EXPECT_EQ(Bits(w->Cell(5, 5).velocity), Bits(0.0f));
      EXPECT_EQ(Bits(w->Cell(5, 5).normal.z), Bits(1.0f));
      EXPECT_NE(w->Cell(20, 21).colour, kWaterStartColour);
    }
  }
  ASSERT_GE(calmedAt, 0) << "the surface never overflowed";
  EXPECT_EQ(Bits(w->elasticity), Bits(stable.elasticity));
  EXPECT_EQ(Bits(w->viscosity), Bits(stable.viscosity));
  EXPECT_EQ(Bits(w->tension), Bits(stable.tension));
}

// A surface that never overflows is stepped exactly as Step alone steps it.
TEST(WaterStability, UpdateLeavesAStableSurfaceAlone) {
  const SurfaceParams p{.cellsX = 23, .cellsY = 17, .elasticity = 0.5f, .viscosity = 0.05f, .tension = 3.2f};
  auto updated = MakeSurface(p);
  auto stepped = MakeSurface(p);
  for (int frame = 0; frame < 300; ++frame) {
    for (auto* w : {updated.get(), stepped.get()}) w->DisturbPoint(2.0f, -1.0f, 3.0f, 2.0f, 0u);
    updated->Update();
    stepped->StepReference(kWaterTimeStep);
  }
  for (int32_t i = 0; i < p.cellsX; ++i) {
    for (int32_t j = 0; j < p.cellsY; ++j) {
      ASSERT_EQ(Bits(updated->Cell(i, j).height), Bits(stepped->Cell(i, j).height));
      ASSERT_EQ(Bits(updated->Cell(i, j).velocity), Bits(stepped->Cell(i, j).velocity));
    }
  }
  EXPECT_EQ(Bits(updated->tension), Bits(3.2f));
}

}  // namespace
}  // namespace rillora
