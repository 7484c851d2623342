// The vectorised Step against the plain node-by-node StepReference: the same
// bits in every height, velocity and normal, over many steps of random
// states on grids of many shapes, with random disturbances between steps
// (huge, tiny, subnormal, signed-zero and level values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "water/water_step_kernels.h"
#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SurfaceParams;

// Values of the kinds that stress rounding: ordinary, huge, tiny, subnormal,
// zeros of both signs, and a few shared levels so that differences cancel.
class ValueSource {
 public:
  explicit ValueSource(uint32_t seed) : rng_(seed) {}

  float Next() {
    switch (Pick(10)) {
      case 0: return Uniform(-1.0f, 1.0f);
      case 1: return Uniform(-1e-3f, 1e-3f);
      case 2: return Signed(std::ldexp(Uniform(1.0f, 2.0f), Pick(40) + 10));   // up to ~1e15
      case 3: return Signed(std::ldexp(Uniform(1.0f, 2.0f), -Pick(100) - 20));  // down to ~1e-36
      case 4: return Signed(std::bit_cast<float>(static_cast<uint32_t>(1 + Pick(0x7FFFFF))));  // subnormal
      case 5: return Pick(2) ? 0.0f : -0.0f;
      case 6: return levels_[Pick(3)];
      case 7: return std::nextafter(levels_[Pick(3)], Pick(2) ? 1.0f : -1.0f);
      default: return Uniform(-100.0f, 100.0f);
    }
  }
  int32_t Pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng_); }
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

 private:
  float Signed(float v) { return Pick(2) ? v : -v; }
  std::mt19937 rng_;
  const float levels_[3] = {0.0f, 0.25f, -3.0f};
};

// Keeps a state free of overflow: a step of values up to ~1e15 stays finite,
// so nodes grown past that (the model is not stable for every coefficient)
// are put back into range the same way on both surfaces.
void Disturb(WaterSurface& a, WaterSurface& b, ValueSource& values, int32_t count) {
  auto set = [&](int32_t i, int32_t j) {
    const float h = values.Next();
    const float v = values.Next();
    a.Cell(i, j).height = b.Cell(i, j).height = h;
    a.Cell(i, j).velocity = b.Cell(i, j).velocity = v;
  };
  for (int32_t n = 0; n < count; ++n) set(values.Pick(a.cellsX), values.Pick(a.cellsY));
  for (int32_t i = 0; i < a.cellsX; ++i) {
    for (int32_t j = 0; j < a.cellsY; ++j) {
      if (!(std::fabs(a.Cell(i, j).height) < 1e16f) || !(std::fabs(a.Cell(i, j).velocity) < 1e16f)) set(i, j);
    }
  }
}

// Empty when every node of the two surfaces has the same bits.
std::string FirstDifference(const WaterSurface& fast, const WaterSurface& reference) {
  for (int32_t i = 0; i < fast.cellsX; ++i) {
    for (int32_t j = 0; j < fast.cellsY; ++j) {
      const WaterCell& f = fast.Cell(i, j);
      const WaterCell& r = reference.Cell(i, j);
      const char* field = Bits(f.height) != Bits(r.height)         ? "height"
                          : Bits(f.velocity) != Bits(r.velocity)   ? "velocity"
                          : Bits(f.normal.x) != Bits(r.normal.x)   ? "normal.x"
                          : Bits(f.normal.y) != Bits(r.normal.y)   ? "normal.y"
                          : Bits(f.normal.z) != Bits(r.normal.z)   ? "normal.z"
                          : f.colour != r.colour                   ? "colour"
                                                                   : nullptr;
      if (field) {
        return std::string(field) + " of node " + std::to_string(i) + ", " + std::to_string(j) + ": " +
               std::to_string(Bits(f.height)) + "/" + std::to_string(Bits(r.height));
      }
    }
  }
  return {};
}

struct Shape {
  int32_t cellsX, cellsY;
  int steps;
};

// Runs with the kernels this processor chooses, or with the baseline build
// forced (the one a processor without the wider instructions runs).
class WaterFastStep : public ::testing::TestWithParam<std::tuple<Shape, bool>> {
 protected:
  void SetUp() override { ForceBaselineWaterStepKernels(std::get<1>(GetParam())); }
  void TearDown() override { ForceBaselineWaterStepKernels(false); }
};

TEST_P(WaterFastStep, MatchesThePlainSweepBitForBit) {
  const Shape shape = std::get<0>(GetParam());
  ValueSource values(0x5EED0000u + static_cast<uint32_t>(shape.cellsX * 1000 + shape.cellsY));
  // Several coefficient sets per shape: the run's defaults, random ones,
  // and extents that give odd spacings (and an empty one: zero spacings).
  for (int run = 0; run < 4; ++run) {
    SurfaceParams params{.cellsX = shape.cellsX, .cellsY = shape.cellsY};
    if (run == 1) {
      params = SurfaceParams{.xMin = -3.3f, .xMax = 7.1f, .yMin = 0.7f, .yMax = 1.9f, .cellsX = shape.cellsX,
                             .cellsY = shape.cellsY, .restLevel = values.Uniform(-2.0f, 2.0f),
                             .elasticity = values.Uniform(0.0f, 1.0f), .viscosity = values.Uniform(0.0f, 0.3f),
                             .tension = values.Uniform(0.0f, 2.0f)};
    } else if (run == 2) {
      params = SurfaceParams{.xMin = 1.0f, .xMax = 1.0f, .yMin = -1e-20f, .yMax = 1e12f, .cellsX = shape.cellsX,
                             .cellsY = shape.cellsY, .restLevel = 1e-30f, .elasticity = 3.0f, .tension = 1e-10f};
    } else if (run == 3) {
      params.restLevel = 5e14f;
      params.tension = 0.125f;
    }
    SCOPED_TRACE(::testing::Message() << shape.cellsX << " x " << shape.cellsY << ", run " << run);
    auto fast = MakeSurface(params);
    auto reference = MakeSurface(params);
    const int32_t nodes = shape.cellsX * shape.cellsY;
    Disturb(*fast, *reference, values, nodes);  // a random start everywhere
    for (int step = 0; step < shape.steps; ++step) {
      // Update's time step mostly; now and then another one through Step.
      if (step % 5 == 4) {
        const float dt = values.Uniform(0.0f, 1.5f);
        fast->Step(dt);
        reference->StepReference(dt);
      } else {
        fast->Update();
        reference->StepReference(kWaterTimeStep);
      }
      const std::string difference = FirstDifference(*fast, *reference);
      ASSERT_EQ(difference, "") << "after step " << step;
      Disturb(*fast, *reference, values, 1 + nodes / 20);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WaterFastStep,
    ::testing::Combine(::testing::Values(Shape{1, 1, 20}, Shape{1, 9, 40}, Shape{9, 1, 40}, Shape{2, 2, 60},
                                         Shape{2, 5, 60}, Shape{5, 2, 60}, Shape{3, 3, 60}, Shape{3, 7, 80},
                                         Shape{7, 3, 80}, Shape{4, 5, 80}, Shape{5, 6, 60}, Shape{17, 31, 60},
                                         Shape{57, 43, 40}, Shape{500, 500, 3}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Shape, bool>>& info) {
      const Shape& shape = std::get<0>(info.param);
      return std::to_string(shape.cellsX) + "x" + std::to_string(shape.cellsY) +
             (std::get<1>(info.param) ? "_baseline" : "_chosen");
    });

TEST(WaterFastStepNormals, DegenerateTrianglesGiveTheSameZeroOrUpNormals) {
  // Zero spacings make every cross product zero (normal (0, 0, 0)); a
  // surface of subnormal slopes makes the squares vanish while the cross
  // product does not.
  const SurfaceParams paramSets[] = {
      SurfaceParams{.xMin = 2.0f, .xMax = 2.0f, .yMin = 2.0f, .yMax = 2.0f, .cellsX = 6, .cellsY = 7},
      SurfaceParams{.xMin = 0.0f, .xMax = 1e-30f, .yMin = 0.0f, .yMax = 1e-30f, .cellsX = 8, .cellsY = 6},
  };
  for (const SurfaceParams& params : paramSets) {
    auto fast = MakeSurface(params);
    auto reference = MakeSurface(params);
    for (int32_t i = 0; i < params.cellsX; ++i) {
      for (int32_t j = 0; j < params.cellsY; ++j) {
        const float h = std::bit_cast<float>(static_cast<uint32_t>(i * 977 + j * 131));  // subnormal
        fast->Cell(i, j).height = reference->Cell(i, j).height = (i + j) % 3 ? h : -h;
      }
    }
    fast->Update();
    reference->StepReference(kWaterTimeStep);
    EXPECT_EQ(FirstDifference(*fast, *reference), "");
  }
}

}  // namespace
}  // namespace rillora
