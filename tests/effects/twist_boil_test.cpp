// Twist and boil: their draws, their calls into the water, and the boil's
// bubble life (merging and popping).
#include <cmath>

#include "effect_fixture.h"
#include "effects/effect_boil.h"
#include "effects/effect_twist.h"

namespace effects_test {
namespace {

using rillora::Bubble;
using rillora::EffectBoil;

class Twist : public EffectTest {};

TEST_F(Twist, ResetDrawOrder) {
  auto twist = Attached<rillora::EffectTwist>();
  Script({kR1, kR0, 7, kR1});
  twist->Reset();
  EXPECT_EQ(twist->pairSpin, 0.07f + 0.15f);
  EXPECT_EQ(twist->armSpin, 0.001f);
  EXPECT_EQ(twist->armCount, 4);  // 7 % 4 + 1
  EXPECT_EQ(twist->armSwing, 0.005f + 0.001f);
}

TEST_F(Twist, ArmsUseTwoPaletteEntriesEachInOrder) {
  for (int arms : {1, 2, 3, 4}) {
    auto twist = Attached<rillora::EffectTwist>();
    NumberPalette(*twist);
    twist->armCount = arms;
    twist->pairSpin = 0.2f;
    twist->armSpin = 0.003f;
    twist->armSwing = 0.004f;
    SetFrame(250);
    ClearRecorded();
    twist->Apply();
    ASSERT_EQ(Recorded().size(), static_cast<size_t>(2 * arms));
    for (int k = 0; k < 2 * arms; ++k) {
      const DisturbCall& dent = Recorded()[k];
      EXPECT_EQ(dent.colour, 0xFF000000u | static_cast<uint32_t>(k)) << arms << " arms";
      EXPECT_EQ(dent.radius, 1.0f);
      EXPECT_EQ(dent.targetHeight, -2.5f);
    }
  }
}

// The two dents of a pair stand minExtent * sqrt(2) / 36.5 either side of the
// arm point; early in a run the arm points are all near the origin.
TEST_F(Twist, PairsCircleTheirArmPointAtAFixedDistance) {
  auto twist = Attached<rillora::EffectTwist>();
  twist->armCount = 3;
  twist->pairSpin = 0.18f;
  twist->armSpin = 0.006f;
  twist->armSwing = 0.006f;
  const double half = 10.0 * std::sqrt(2.0) / 36.5;
  for (int32_t frame : {0, 1, 5, 40}) {
    SetFrame(frame);
    ClearRecorded();
    twist->Apply();
    ASSERT_EQ(Recorded().size(), 6u);
    // Largest distance of an arm point from the origin at this frame.
    const double reach = std::fabs(std::sin(frame * 0.006)) * 4.0 + 1e-5;
    for (int k = 0; k < 3; ++k) {
      const DisturbCall& a = Recorded()[2 * k];
      const DisturbCall& b = Recorded()[2 * k + 1];
      EXPECT_NEAR(std::hypot(a.x0 - b.x0, a.y0 - b.y0), 2.0 * half, 1e-5) << "frame " << frame;
      EXPECT_LE(std::hypot((a.x0 + b.x0) / 2, (a.y0 + b.y0) / 2), reach) << "frame " << frame;
    }
  }
  // At F = 0 nothing has turned: the pair offset is (S / 36.5, S / 36.5) from
  // the origin, with the divisor taken in double.
  SetFrame(0);
  ClearRecorded();
  twist->Apply();
  const float offset = static_cast<float>(10.0 / 36.5);
  EXPECT_EQ(Recorded()[0].x0, offset);
  EXPECT_EQ(Recorded()[0].y0, offset);
  EXPECT_EQ(Recorded()[1].x0, -offset);
  EXPECT_EQ(Recorded()[1].y0, -offset);
}

class Boil : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    boil_ = Attached<EffectBoil>();
    NumberPalette(*boil_);
    boil_->Reset();
  }
  static Bubble Make(float x, float y, float radius, float growth = 0.0f) {
    Bubble b;
    b.x = x;
    b.y = y;
    b.radius = radius;
    b.growth = growth;
    b.active = true;
    return b;
  }
  std::unique_ptr<EffectBoil> boil_;
};

TEST_F(Boil, ResetEmptiesEveryEntry) {
  boil_->bubbles[17] = Make(1, 2, 3, 0.1f);
  boil_->spawnChance = 0.5f;
  boil_->Reset();
  EXPECT_EQ(boil_->spawnChance, 0.016f);
  for (const Bubble& b : boil_->bubbles) {
    ASSERT_FALSE(b.active);
    ASSERT_EQ(b.x, 0.0f);
    ASSERT_EQ(b.y, 0.0f);
    ASSERT_EQ(b.radius, 0.0f);
    ASSERT_EQ(b.growth, 0.0f);
  }
}

// Two radius-1 bubbles that touch merge, through a frame's update, into one
// of radius 2^0.33333 at their midpoint, kept by the lower entry.
TEST_F(Boil, EqualBubblesMergeIntoTheLowerEntry) {
  boil_->bubbles[3] = Make(1.0f, 4.0f, 1.0f);
  boil_->bubbles[8] = Make(2.0f, 5.0f, 1.0f);
  Script(Repeat(kR1, 158));  // no entry starts a bubble
  const uint64_t before = crt::RandCallCount();
  boil_->Apply();
  EXPECT_EQ(crt::RandCallCount() - before, 158u);  // radius 1.26: no pop draw
  const Bubble& kept = boil_->bubbles[3];
  EXPECT_TRUE(kept.active);
  EXPECT_EQ(Bits(kept.radius), Bits(static_cast<float>(std::pow(2.0, 0.33333))));
  EXPECT_EQ(kept.x, 1.5f);
  EXPECT_EQ(kept.y, 4.5f);
  EXPECT_FALSE(boil_->bubbles[8].active);
  EXPECT_EQ(boil_->bubbles[8].radius, 0.0f);
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(Recorded()[0].x0, 1.5f);
  EXPECT_EQ(Recorded()[0].radius, kept.radius);
  EXPECT_EQ(Recorded()[0].targetHeight, kept.radius * 0.7f);
  EXPECT_EQ(Recorded()[0].colour, 0xFF000003u);
}

TEST_F(Boil, TheLargerBubbleAbsorbsWithARadiusWeightedCentre) {
  Bubble higher = Make(0.0f, 0.0f, 1.5f);
  Bubble lower = Make(2.0f, 1.0f, 1.0f);
  EffectBoil::MergeBubbles(higher, lower);
  EXPECT_TRUE(higher.active);
  EXPECT_FALSE(lower.active);
  EXPECT_EQ(lower.x, 0.0f);
  EXPECT_FLOAT_EQ(higher.x, 0.8f);  // w = 1.5 / 2.5
  EXPECT_FLOAT_EQ(higher.y, 0.4f);
  EXPECT_FLOAT_EQ(higher.radius, static_cast<float>(std::pow(1.5 * 1.5 * 1.5 + 1.0, 0.33333)));
}

TEST_F(Boil, AbsorbingARadiusZeroBubbleOnlyFreesIt) {
  Bubble higher = Make(0.5f, 0.5f, 1.0f);
  Bubble lower = Make(0.6f, 0.4f, 0.0f);
  EffectBoil::MergeBubbles(higher, lower);
  EXPECT_FALSE(lower.active);
  EXPECT_EQ(lower.x, 0.6f);  // nothing else changes
  EXPECT_EQ(higher.radius, 1.0f);
  EXPECT_EQ(higher.x, 0.5f);
}

TEST_F(Boil, OverlapIsStrict) {
  EXPECT_FALSE(EffectBoil::BubblesOverlap(Make(0, 0, 1), Make(2, 0, 1)));
  EXPECT_TRUE(EffectBoil::BubblesOverlap(Make(0, 0, 1), Make(1.999f, 0, 1)));
}

// A bubble above radius 2 pops with chance 0.2 (draws up to 6553); one above
// 4 pops for certain when the random pop spared it. Radius 2 and radius 4
// exactly are subject to neither.
TEST_F(Boil, PopThresholds) {
  const float above2 = std::nextafter(2.0f, 3.0f);
  const float above4 = std::nextafter(4.0f, 5.0f);
  const struct {
    float radius;
    int draw;
    bool drawn, survives;
  } cases[] = {
      {2.0f, 0, false, true},       {above2, 6553, true, false}, {above2, 6554, true, true},
      {4.0f, kR1, true, true},      {above4, kR1, true, false},  {above4, 0, true, false},
  };
  for (const auto& c : cases) {
    boil_->Reset();
    boil_->bubbles[0] = Make(0.0f, 0.0f, c.radius);
    std::vector<int> draws;
    if (c.drawn) draws.push_back(c.draw);
    draws.insert(draws.end(), 159, kR1);
    Script(draws);
    const uint64_t before = crt::RandCallCount();
    boil_->UpdateBubbles();
    EXPECT_EQ(crt::RandCallCount() - before, draws.size()) << "radius " << c.radius;
    EXPECT_EQ(boil_->bubbles[0].active, c.survives) << "radius " << c.radius << " draw " << c.draw;
  }
}

TEST_F(Boil, NewBubblesStartFlatAndAreDrawnFromTheNextFrame) {
  // Every entry starts one: spawn draw 0, then x, y, growth.
  std::vector<int> draws;
  for (int i = 0; i < 160; ++i) draws.insert(draws.end(), {kR0, kR1, kR0, kR1});
  Script(draws);
  boil_->Apply();
  ASSERT_EQ(Recorded().size(), 160u);
  for (const DisturbCall& c : Recorded()) {
    ASSERT_EQ(c.radius, 0.0f);  // a radius-0 disturbance changes nothing
    ASSERT_EQ(c.x0, kXMax);
    ASSERT_EQ(c.y0, kYMin);
  }
  EXPECT_EQ(boil_->bubbles[0].growth, 0.1f + 0.05f);
}

TEST_F(Boil, LongRunKeepsBubblesWithinTheirLimits) {
  for (int frame = 0; frame < 3000; ++frame) {
    ClearRecorded();
    boil_->Apply();
    for (const Bubble& b : boil_->bubbles) {
      if (!b.active) continue;
      // A lower entry that absorbs a later one this frame may stand above 4
      // until its own test next frame, but never by much.
      ASSERT_LE(b.radius, 6.0f);
      ASSERT_GE(b.growth, 0.05f);
      ASSERT_LE(b.growth, 0.15f);
    }
    for (const DisturbCall& c : Recorded()) ASSERT_EQ(c.targetHeight, c.radius * 0.7f);
  }
}

}  // namespace
}  // namespace effects_test
