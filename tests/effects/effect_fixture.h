// effect_fixture.h — shared set-up of the effects' tests: a recording water
// with an off-centre, non-square extent (so a mix-up of x and y, of origin
// and centre, or of the two extents shows), the run's fields the effects and
// the rotation work with, and the scripted random sequence.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "crt/crt.h"
#include "effects/animation_effect.h"
#include "recording_water.h"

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

// The fields of a run that the frame driver keeps for the effects: the
// table, the rotation's counters, the palette mode and the aspect factor.
struct RunFields {
  rillora::EffectTable effects;
  int32_t effectCount = 0;
  bool effectFixed = false;
  int32_t effectIndex = 0;
  int32_t frameCount = 0;
  int32_t nextEffectFrame = 0;
  int32_t paletteMode = 0;
  float aspectFactor = 1.0f;

  rillora::FrameClock Clock() const { return rillora::FrameClock(frameCount); }
  rillora::EffectRotation Rotation() {
    return rillora::EffectRotation{.effects = effects,
                                   .effectCount = effectCount,
                                   .effectFixed = effectFixed,
                                   .frameCount = frameCount,
                                   .effectIndex = effectIndex,
                                   .nextEffectFrame = nextEffectFrame,
                                   .paletteMode = paletteMode};
  }
};

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override { UseWater(kXMin, kXMax, kYMin, kYMax); }
  void TearDown() override { crt::ClearRandScript(); }

  // A fresh recording water of the given extent for the effects attached
  // from now on (those attached before keep theirs).
  void UseWater(float xMin, float xMax, float yMin, float yMax) {
    waters_.push_back(std::make_unique<RecordingWater>(xMin, xMax, yMin, yMax));
    crt::ClearRandScript();
  }
  RecordingWater& Water() { return *waters_.back(); }

  template <typename Effect>
  std::unique_ptr<Effect> Attached() {
    auto effect = std::make_unique<Effect>();
    effect->Attach(Water(), run_.Clock(), run_.aspectFactor);
    return effect;
  }

  // What the current water was asked to do.
  std::vector<DisturbCall>& Recorded() { return Water().calls; }
  void ClearRecorded() { Water().calls.clear(); }

  // Distinct, recognisable palette entries: 0xFF0000kk for entry kk.
  static void NumberPalette(rillora::AnimationEffect& effect) {
    for (int k = 0; k < rillora::kPaletteSize; ++k) effect.palette[k] = 0xFF000000u | static_cast<uint32_t>(k);
  }

  static void Script(const std::vector<int>& values) { crt::SetRandScript(values); }
  void SetFrame(int32_t frame) { run_.frameCount = frame; }

  RunFields run_;

 private:
  std::vector<std::unique_ptr<RecordingWater>> waters_;
};

// n copies of value, for scripting runs of identical draws.
inline std::vector<int> Repeat(int value, size_t n) { return std::vector<int>(n, value); }

}  // namespace effects_test
