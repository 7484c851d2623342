// Rain and swirl: what they ask of the water, under scripted draws.
#include <cmath>

#include "effect_fixture.h"
#include "effects/effect_rain.h"
#include "effects/effect_swirl.h"

namespace effects_test {
namespace {


// Feeds scripted random draws to the rain and the swirl and compares the recorded disturbances,
// and for the rain the number of draws, with values worked out by hand. A script only lines up if
// every earlier draw is accounted for, so tests either run Reset under its own script or set the
// fields directly and go straight to Apply. The swirl's Apply tests fix the frame instead, since
// its positions follow from that.
class Rain : public EffectTest {};

// The drop test draws once; the rate is drops per 60 frames. For rate 2 the
// chance is 1/30 (draws up to 1092 of 32767); for rate 32 it is 8/15 (up to
// 17475).
TEST_F(Rain, DropChanceFollowsTheRate) {
  const struct {
    int rateDraw;
    int decisionDraw;
    bool drops;
  } cases[] = {{kR0, 1092, true}, {kR0, 1093, false}, {kR1, 17475, true}, {kR1, 17476, false}, {kR1, 0, true}};
  for (const auto& c : cases) {
    auto rain = Attached<rillora::EffectRain>();
    Script({c.rateDraw});
    rain->Reset();
    ClearRecorded();
    // The seven zeros feed the drop itself: three for colour, then depth, radius, y and x. With
    // the decision that makes eight draws; a refused drop stops after one.
    Script({c.decisionDraw, 0, 0, 0, 0, 0, 0, 0});
    const uint64_t before = crt::RandCallCount();
    rain->Apply();
    EXPECT_EQ(Recorded().size(), c.drops ? 1u : 0u) << "rate " << rain->dropRate << " draw " << c.decisionDraw;
    EXPECT_EQ(crt::RandCallCount() - before, c.drops ? 8u : 1u);
  }
}

// After the decision: colour (hue, saturation, value), depth, radius, y, x.
TEST_F(Rain, DropDrawOrder) {
  auto rain = Attached<rillora::EffectRain>();
  rain->dropRate = 32.0f;
  rain->paletteMode = 0;
  // Depth and radius, and likewise y and x, get opposite ends of the range, so swapping either
  // pair would show: R = 1 gives depth -4, R = 0 gives radius 0.5.
  Script({0, 200, kR0, kR1, kR1, kR0, kR1, kR0});
  rain->Apply();
  ASSERT_EQ(Recorded().size(), 1u);
  const DisturbCall& drop = Recorded()[0];
  EXPECT_EQ(drop.kind, DisturbCall::Kind::Point);
  EXPECT_EQ(drop.colour, rillora::HsvToArgb(200.0f, 0.3f, 0.92f));
  EXPECT_EQ(drop.targetHeight, -4.0f);
  EXPECT_EQ(drop.radius, 0.5f);
  EXPECT_EQ(drop.y0, kYMax);
  EXPECT_EQ(drop.x0, kXMin);
}

TEST_F(Rain, EveryDropPressesAndPaints) {
  auto rain = Attached<rillora::EffectRain>();
  rain->dropRate = 32.0f;
  for (int n = 0; n < 2000; ++n) rain->Apply();
  // At rate 32 about 8 / 15 of the 2000 frames, some 1067, should drop. The bound keeps the loop
  // below from passing on a nearly empty recording.
  ASSERT_GT(Recorded().size(), 500u);
  for (const DisturbCall& drop : Recorded()) {
    ASSERT_GE(drop.targetHeight, -4.0f);
    ASSERT_LE(drop.targetHeight, -2.0f);
    ASSERT_GE(drop.radius, 0.5f);
    ASSERT_LE(drop.radius, 1.0f);
    ASSERT_EQ(drop.colour >> 24, 0xFFu);
    ASSERT_GE(drop.x0, kXMin);
    ASSERT_LE(drop.x0, kXMax);
    ASSERT_GE(drop.y0, kYMin);
    ASSERT_LE(drop.y0, kYMax);
  }
}

class Swirl : public EffectTest {};

// In these rows an even first draw turns alternation on. The count is the second draw modulo 3
// plus 1, doubled when alternating so that bumps and dents pair up: 2 gives 3 * 2 = 6, while 5
// without alternation gives 3.
TEST_F(Swirl, ResetDrawsAlternationThenCount) {
  const struct {
    int alternateDraw, countDraw;
    bool alternate;
    int count;
  } cases[] = {{1, 0, false, 1}, {1, 5, false, 3}, {0, 1, true, 4}, {2, 2, true, 6}};
  for (const auto& c : cases) {
    auto swirl = Attached<rillora::EffectSwirl>();
    Script({c.alternateDraw, c.countDraw});
    swirl->Reset();
    EXPECT_EQ(swirl->alternate, c.alternate);
    EXPECT_EQ(swirl->vortexCount, c.count);
  }
}

// At F = 0 the wandering centre is (centreX, centreY + 0.35 * minExtent).
TEST_F(Swirl, OneVortexSitsAtTheWanderingCentre) {
  auto swirl = Attached<rillora::EffectSwirl>();
  NumberPalette(*swirl);
  swirl->vortexCount = 1;
  swirl->alternate = false;
  SetFrame(0);
  swirl->Apply();
  ASSERT_EQ(Recorded().size(), 1u);
  const DisturbCall& v = Recorded()[0];
  EXPECT_EQ(v.x0, 2.0f);
  EXPECT_EQ(v.y0, 5.5f);
  EXPECT_EQ(v.radius, 2.5f);
  EXPECT_EQ(v.targetHeight, -2.5f);
  EXPECT_EQ(v.colour, swirl->palette[0]);
}

// An alternating pair: a bump at the wandering centre and a dent at that
// point turned by 3.14159 about the coordinate origin (not about the
// surface's centre, which is (2, 2) here).
TEST_F(Swirl, AlternatingPairTurnsAboutTheOrigin) {
  auto swirl = Attached<rillora::EffectSwirl>();
  NumberPalette(*swirl);
  swirl->vortexCount = 2;
  swirl->alternate = true;
  for (int32_t frame : {0, 1, 77, 500}) {
    ClearRecorded();
    SetFrame(frame);
    swirl->Apply();
    ASSERT_EQ(Recorded().size(), 2u);
    const DisturbCall& bump = Recorded()[0];
    const DisturbCall& dent = Recorded()[1];
    EXPECT_EQ(bump.targetHeight, 2.5f);
    EXPECT_EQ(dent.targetHeight, -2.5f);
    EXPECT_EQ(bump.colour, 0xFF000000u);
    EXPECT_EQ(dent.colour, 0xFF000001u);
    EXPECT_NEAR(bump.x0, std::sin(frame * 0.035) * 3.5 + 2.0, 1e-5) << "frame " << frame;
    EXPECT_NEAR(bump.y0, std::cos(frame * 0.045) * 3.5 + 2.0, 1e-5) << "frame " << frame;
    // 3.14159 falls short of pi by about 2.7e-6, which at up to 7.8 from the origin shifts the
    // dent by about 2e-5; hence a looser tolerance than the bump's. At frame 0 the bump (2, 5.5)
    // puts the dent near (-2, -5.5).
    EXPECT_NEAR(dent.x0, -bump.x0, 1e-4) << "frame " << frame;
    EXPECT_NEAR(dent.y0, -bump.y0, 1e-4) << "frame " << frame;
  }
}

TEST_F(Swirl, SixVorticesOnACircleAboutTheOriginWithTheirOwnColours) {
  auto swirl = Attached<rillora::EffectSwirl>();
  NumberPalette(*swirl);
  swirl->vortexCount = 6;
  swirl->alternate = true;
  SetFrame(321);
  swirl->Apply();
  ASSERT_EQ(Recorded().size(), 6u);
  // Vortex 0 supplies the reference radius and angle, so the checks need not know where the
  // wandering centre is.
  const double r0 = std::hypot(Recorded()[0].x0, Recorded()[0].y0);
  const double a0 = std::atan2(Recorded()[0].y0, Recorded()[0].x0);
  for (int k = 0; k < 6; ++k) {
    const DisturbCall& v = Recorded()[k];
    EXPECT_EQ(v.colour, 0xFF000000u | static_cast<uint32_t>(k));
    EXPECT_EQ(v.targetHeight, k % 2 == 0 ? 2.5f : -2.5f);
    EXPECT_NEAR(std::hypot(v.x0, v.y0), r0, 1e-4);
    // atan2 jumps by 2 pi across the negative x axis; remainder folds such a jump back to near 0.
    EXPECT_NEAR(std::remainder(std::atan2(v.y0, v.x0) - a0 - k * 3.14159 / 3.0, 2 * M_PI), 0.0, 1e-4) << k;
  }
}

}  // namespace
}  // namespace effects_test
