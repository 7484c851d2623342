// effect_fixture.h — shared set-up of the effects' tests: a recording water
// with an off-centre, non-square extent (so a mix-up of x and y, of origin
// and centre, or of the two extents shows), a clean state record, and the
// scripted random sequence.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "crt/crt.h"
#include "effects/animation_effect.h"
#include "host/state.h"
#include "recording_water.h"
#include "water/water_surface.h"

namespace effects_test {

// x from -8 to 12, y from -3 to 7: centre (2, 2), minExtent 10.
constexpr float kXMin = -8.0f;
constexpr float kXMax = 12.0f;
constexpr float kYMin = -3.0f;
constexpr float kYMax = 7.0f;

// rand() values giving RandomFloat() exactly 0 and exactly 1.
constexpr int kR0 = 0;
constexpr int kR1 = 32767;

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override { UseWater(kXMin, kXMax, kYMin, kYMax); }

  void TearDown() override {
    crt::ClearRandScript();
    rillora::ScreensaverState& s = rillora::State();
    delete s.water;
    s.water = nullptr;
    s.paletteMode = 0;
    s.ResetRunFields();
  }

  // A fresh run state around a recording water of the given extent.
  void UseWater(float xMin, float xMax, float yMin, float yMax) {
    rillora::ScreensaverState& s = rillora::State();
    delete s.water;
    s.ResetRunFields();
    s.paletteMode = 0;
    s.aspectFactor = 1.0f;
    s.water = new rillora::WaterSurface(nullptr, xMin, xMax, yMin, yMax, 20, 20, 0.0f, 0.5f, 0.05f, 1.0f, false);
    ClearRecorded();
    crt::ClearRandScript();
  }

  template <typename Effect>
  std::unique_ptr<Effect> Attached() {
    auto effect = std::make_unique<Effect>();
    effect->Attach(&rillora::State());
    return effect;
  }

  // Distinct, recognisable palette entries: 0xFF0000kk for entry kk.
  static void NumberPalette(rillora::AnimationEffect& effect) {
    for (int k = 0; k < rillora::kPaletteSize; ++k) effect.palette[k] = 0xFF000000u | static_cast<uint32_t>(k);
  }

  static void Script(const std::vector<int>& values) { crt::SetRandScript(values); }
  static void SetFrame(int32_t frame) { rillora::State().frameCount = frame; }
};

// n copies of value, for scripting runs of identical draws.
inline std::vector<int> Repeat(int value, size_t n) { return std::vector<int>(n, value); }

inline std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace effects_test
