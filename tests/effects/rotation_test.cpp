// The effect table, Attach, StartEffect and the rotation of effects.
#include <map>

#include "effect_fixture.h"
#include "effects/effect_boil.h"
#include "effects/effect_bullet.h"
#include "effects/effect_pelu_logo.h"
#include "effects/effect_rain.h"
#include "effects/effect_swirl.h"
#include "effects/effect_twist.h"

namespace effects_test {
namespace {

using rillora::AdvanceEffectRotation;
using rillora::AnimationEffect;
using rillora::kEffectTableSize;

// Draws one palette (160 colours of three draws each) takes.
constexpr size_t kPaletteDraws = 3 * rillora::kPaletteSize;

class Rotation : public EffectTest {
 protected:
  // What Start leaves for a rotating run: the table, the count, an index.
  void RotatingRun(int32_t count, int32_t index) {
    CreateAll();
    run_.effectCount = count;
    run_.effectIndex = index;
    run_.frameCount = 0;
    run_.nextEffectFrame = 0;
  }

  // The table as Start makes it, attached to the recording water.
  void CreateAll() { run_.effectCount = rillora::CreateEffects(run_.effects, Water(), run_.Clock(), run_.aspectFactor); }

  // One frame's rotation step, as Render takes it.
  void Frame() {
    run_.frameCount += 1;
    AdvanceEffectRotation(run_.Rotation());
  }
};

TEST_F(Rotation, CreateEffectsFillsTheTableInItsFixedOrder) {
  CreateAll();
  const auto& t = run_.effects;
  EXPECT_NE(dynamic_cast<rillora::EffectBoil*>(t[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<rillora::EffectTwist*>(t[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<rillora::EffectBullet*>(t[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<rillora::EffectRain*>(t[3].get()), nullptr);
  EXPECT_NE(dynamic_cast<rillora::EffectSwirl*>(t[4].get()), nullptr);
  EXPECT_NE(dynamic_cast<rillora::EffectPeluLogo*>(t[5].get()), nullptr);
  EXPECT_EQ(t[kEffectTableSize], nullptr);
  EXPECT_EQ(run_.effectCount, 6);
}

TEST_F(Rotation, AttachCopiesTheExtentAndSetsTheRunBounds) {
  CreateAll();
  for (int k = 0; k < kEffectTableSize; ++k) {
    const AnimationEffect& e = *run_.effects[k];
    EXPECT_EQ(e.water, &Water());
    EXPECT_EQ(e.extentX, 20.0f);
    EXPECT_EQ(e.extentY, 10.0f);
    EXPECT_EQ(e.centreX, 2.0f);
    EXPECT_EQ(e.centreY, 2.0f);
    EXPECT_EQ(e.originX, kXMin);
    EXPECT_EQ(e.originY, kYMin);
    EXPECT_EQ(e.minExtent, 10.0f);
    EXPECT_EQ(e.GetMinRunFrames(), 750);
    EXPECT_EQ(e.GetMaxRunFrames(), 1400);
  }
  // The extent is a copy: later changes to the water are not seen.
  Water().xMax = 100.0f;
  EXPECT_EQ(run_.effects[0]->extentX, 20.0f);
}

TEST_F(Rotation, MinExtentIsTheSmallerExtentEitherWay) {
  UseWater(0.0f, 6.0f, 0.0f, 9.0f);
  auto tall = Attached<rillora::EffectRain>();
  EXPECT_EQ(tall->minExtent, 6.0f);
  UseWater(0.0f, 9.0f, 0.0f, 6.0f);
  auto wide = Attached<rillora::EffectRain>();
  EXPECT_EQ(wide->minExtent, 6.0f);
}

TEST_F(Rotation, StartEffectDrawsAFreshPaletteEntryZeroFirstThenResets) {
  auto rain = Attached<rillora::EffectRain>();
  SetFrame(37);
  // Mode 0 colours: hue k for entry k, saturation 0.3, value 0.67; then the
  // rain's own draw (dropRate from R = 1).
  std::vector<int> draws;
  for (int k = 0; k < rillora::kPaletteSize; ++k) draws.insert(draws.end(), {k, kR0, kR0});
  draws.push_back(kR1);
  Script(draws);
  rain->StartEffect(0);
  EXPECT_EQ(rain->startFrame, 37);
  for (int k = 0; k < rillora::kPaletteSize; ++k) {
    ASSERT_EQ(rain->palette[k], rillora::HsvToArgb(static_cast<float>(k), 0.3f, 0.67f)) << "entry " << k;
  }
  EXPECT_EQ(rain->dropRate, 32.0f);
}

// Frame F passes the deadline: the palette-mode draw, the palette and the
// new effect's own draws inside StartEffect, then the deadline draw.
TEST_F(Rotation, DrawOrderOfASwitch) {
  RotatingRun(6, 2);  // the next effect is the rain (index 3)
  run_.frameCount = 40;
  run_.nextEffectFrame = 40;
  std::vector<int> draws = {3, kR1};  // 3 % 3 == 0: the mode is drawn; R = 1 gives mode 2
  for (int k = 0; k < rillora::kPaletteSize; ++k) draws.insert(draws.end(), {200, kR1, kR0});
  draws.push_back(kR0);     // rain: dropRate 2
  draws.push_back(650 + 7); // deadline: 657 % 650 = 7
  Script(draws);
  const uint64_t before = crt::RandCallCount();
  Frame();
  EXPECT_EQ(crt::RandCallCount() - before, draws.size());
  EXPECT_EQ(run_.paletteMode, 2);
  EXPECT_EQ(run_.effectIndex, 3);
  const auto& rain = dynamic_cast<rillora::EffectRain&>(*run_.effects[3]);
  EXPECT_EQ(rain.startFrame, 41);
  // Mode 2, saturation R = 1, value 0.3 + 0.7 * 0 at hue 200.
  EXPECT_EQ(rain.palette[0], rillora::HsvToArgb(200.0f, 1.0f, 0.3f));
  EXPECT_EQ(rain.palette[159], rain.palette[0]);
  EXPECT_EQ(rain.dropRate, 2.0f);
  EXPECT_EQ(run_.nextEffectFrame, 750 + 41 + 7);
}

TEST_F(Rotation, NoPaletteModeDrawUnlessTheFirstDrawIsAMultipleOfThree) {
  RotatingRun(6, 2);
  run_.paletteMode = 1;
  std::vector<int> draws = {4};  // 4 % 3 != 0
  draws.insert(draws.end(), kPaletteDraws, 0);
  draws.push_back(kR0);  // rain
  draws.push_back(9);    // deadline
  Script(draws);
  const uint64_t before = crt::RandCallCount();
  Frame();
  EXPECT_EQ(crt::RandCallCount() - before, draws.size());
  EXPECT_EQ(run_.paletteMode, 1);
  EXPECT_EQ(run_.nextEffectFrame, 750 + 1 + 9);
}

TEST_F(Rotation, NothingHappensUntilTheDeadlineHasPassed) {
  RotatingRun(6, 0);
  run_.frameCount = 99;
  run_.nextEffectFrame = 100;
  const uint64_t before = crt::RandCallCount();
  Frame();  // F = 100: not past
  EXPECT_EQ(run_.effectIndex, 0);
  EXPECT_EQ(crt::RandCallCount(), before);
  Frame();  // F = 101
  EXPECT_EQ(run_.effectIndex, 1);
}

// Records the frame of every switch and the index it switched to.
std::vector<std::pair<int32_t, int32_t>> SwitchesOver(RunFields& run, int32_t frames) {
  std::vector<std::pair<int32_t, int32_t>> switches;
  for (int32_t n = 0; n < frames; ++n) {
    const int32_t before = run.effectIndex;
    const int32_t deadline = run.nextEffectFrame;
    run.frameCount += 1;
    AdvanceEffectRotation(run.Rotation());
    if (run.frameCount > deadline) switches.emplace_back(run.frameCount, run.effectIndex);
    else EXPECT_EQ(run.effectIndex, before);
  }
  return switches;
}

TEST_F(Rotation, RunLengthsAndCycleWithoutTexture) {
  RotatingRun(6, 4);
  const auto switches = SwitchesOver(run_, 60000);
  ASSERT_GT(switches.size(), 40u);
  EXPECT_EQ(switches[0].first, 1);  // the first switch is on frame 1
  EXPECT_EQ(switches[0].second, 5);
  std::map<int32_t, int> seen;
  for (size_t k = 0; k + 1 < switches.size(); ++k) {
    const int32_t index = switches[k].second;
    const int32_t length = switches[k + 1].first - switches[k].first;
    ++seen[index];
    EXPECT_EQ(switches[k + 1].second, (index + 1) % 6);
    if (index == rillora::kEffectPeluLogo) {
      EXPECT_EQ(length, 201);
    } else {
      EXPECT_GE(length, 751) << "effect " << index;
      EXPECT_LE(length, 1400) << "effect " << index;
    }
  }
  EXPECT_EQ(seen.size(), 6u);
}

TEST_F(Rotation, TextureModeNeverReachesTheLogo) {
  RotatingRun(5, 3);
  const auto switches = SwitchesOver(run_, 60000);
  ASSERT_GT(switches.size(), 40u);
  EXPECT_EQ(switches[0].second, 4);
  for (size_t k = 0; k + 1 < switches.size(); ++k) {
    ASSERT_LT(switches[k].second, 5);
    EXPECT_EQ(switches[k + 1].second, (switches[k].second + 1) % 5);
  }
}

// The deadline draw at its two ends: 0 gives the shortest run, 649 the
// longest.
TEST_F(Rotation, OrdinaryRunLengthEnds) {
  for (const auto& [draw, length] : {std::pair{0, 751}, std::pair{649, 1400}}) {
    RotatingRun(6, 2);  // next: rain
    std::vector<int> draws = {1};
    draws.insert(draws.end(), kPaletteDraws, 0);
    draws.insert(draws.end(), {kR0, draw});
    Script(draws);
    const auto switches = SwitchesOver(run_, 1500);
    ASSERT_GE(switches.size(), 2u);
    EXPECT_EQ(switches[1].first - switches[0].first, length) << "deadline draw " << draw;
    for (auto& e : run_.effects) e.reset();
  }
}

TEST_F(Rotation, AFixedEffectNeverChangesAndDrawsNothing) {
  CreateAll();
  run_.effectFixed = true;
  run_.effectIndex = 1;
  run_.paletteMode = 2;
  run_.effects[1]->StartEffect(run_.paletteMode);
  const int32_t startFrame = run_.effects[1]->startFrame;
  const uint64_t before = crt::RandCallCount();
  for (int n = 0; n < 5000; ++n) {
    run_.frameCount += 1;
    AdvanceEffectRotation(run_.Rotation());
  }
  EXPECT_EQ(crt::RandCallCount(), before);
  EXPECT_EQ(run_.effectIndex, 1);
  EXPECT_EQ(run_.paletteMode, 2);
  EXPECT_EQ(run_.effects[1]->startFrame, startFrame);
}

// An effect whose run bounds are equal: no modulo by zero, the run lasts
// its minimum plus one frame, and no deadline is drawn.
class EvenRunEffect : public AnimationEffect {
 public:
  void Apply() override {}
  void Reset() override {
    minRunFrames = 300;
    maxRunFrames = 300;
  }
};

TEST_F(Rotation, EqualRunBoundsNeverTakeAModuloByZero) {
  RotatingRun(6, 0);
  run_.effects[1] = std::make_unique<EvenRunEffect>();
  run_.effects[1]->Attach(Water(), run_.Clock(), run_.aspectFactor);
  std::vector<int> draws = {1};
  draws.insert(draws.end(), kPaletteDraws, 0);
  Script(draws);
  run_.frameCount = 10;
  run_.nextEffectFrame = 5;
  const uint64_t before = crt::RandCallCount();
  Frame();
  EXPECT_EQ(crt::RandCallCount() - before, draws.size());
  EXPECT_EQ(run_.effectIndex, 1);
  EXPECT_EQ(run_.nextEffectFrame, 300 + 11);
}

}  // namespace
}  // namespace effects_test
