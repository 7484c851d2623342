// The logo: its three timed phases, their calls and colours, and the aspect
// factor on x.
#include <cmath>

#include "effect_fixture.h"
#include "effects/effect_pelu_logo.h"

namespace effects_test {
namespace {

using rillora::EffectPeluLogo;

// Drives the logo effect frame by frame and checks which disturbances each moment of its run asks
// for. The fixture starts the effect once; At(d) then sets a frame relative to that start, applies
// the effect and returns the calls, so tests sample frames in whatever order suits them. Expected
// band ends come from the corner helpers and Mix, while the emblem and the dot are checked against
// numbers held in their own tests.
class Logo : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();  // centre (2, 2), minExtent S = 10
    logo_ = Attached<EffectPeluLogo>();
    // Must come before StartEffect, which takes the current frame as startFrame. A start other
    // than 0 also exposes a phase computed from the absolute frame.
    SetFrame(1000);
    logo_->StartEffect(0);
  }
  // The calls made by the frame d frames into the run.
  std::vector<DisturbCall> At(int32_t d) {
    ClearRecorded();
    SetFrame(1000 + d);
    logo_->Apply();
    // Returned by value, so a test can hold one frame's calls while the next At clears and refills
    // the recording.
    return Recorded();
  }
  std::unique_ptr<EffectPeluLogo> logo_;
};

struct Pt {
  double x, y;
};
// The band's corners for centre (2, 2), S = 10 and aspect factor a.
Pt P1(double a) { return {2 - 0.502 * a * 10, 2 - 0.133 * 10}; }
Pt P2(double a) { return {2 + 0.544 * a * 10, 2 - 0.08 * 10}; }
Pt P3(double a) { return {2 - 0.262 * a * 10, 2 + 0.291 * 10}; }
Pt P4(double a) { return {2 + 0.35 * a * 10, 2 + 0.223 * 10}; }
// Linear, from a at t = 0 to b at t = 1. Halfway from P1(1) to P2(1), x is 0.5 * 7.44 + 0.5 *
// -3.02 = 2.21.
Pt Mix(Pt a, Pt b, double t) { return {t * b.x + (1 - t) * a.x, t * b.y + (1 - t) * a.y}; }

// The bounds differ by 1, so the rotation's draw modulo that difference is always 0. The deadline
// is the start plus 200, and the switch comes on the first frame past it.
TEST_F(Logo, RunBoundsGiveExactly201Frames) {
  EXPECT_EQ(logo_->GetMinRunFrames(), 200);
  EXPECT_EQ(logo_->GetMaxRunFrames(), 201);
  EXPECT_EQ(logo_->startFrame, 1000);
}

// The ends travel from P1 to P2 and from P3 to P4 with t = d / 50. The last band frame is d = 49,
// t = 0.98, so P2 and P4 are not quite reached.
TEST_F(Logo, BandEnds) {
  const struct {
    int32_t d;
    Pt from, to;
  } cases[] = {{0, P1(1), P3(1)}, {49, Mix(P1(1), P2(1), 0.98), Mix(P3(1), P4(1), 0.98)}, {25, Mix(P1(1), P2(1), 0.5), Mix(P3(1), P4(1), 0.5)}};
  for (const auto& c : cases) {
    const auto calls = At(c.d);
    ASSERT_EQ(calls.size(), 1u) << "d " << c.d;
    const DisturbCall& band = calls[0];
    EXPECT_EQ(band.kind, DisturbCall::Kind::Line);
    EXPECT_NEAR(band.x0, c.from.x, 2e-6) << "d " << c.d;
    EXPECT_NEAR(band.y0, c.from.y, 2e-6) << "d " << c.d;
    EXPECT_NEAR(band.x1, c.to.x, 2e-6) << "d " << c.d;
    EXPECT_NEAR(band.y1, c.to.y, 2e-6) << "d " << c.d;
    EXPECT_EQ(band.radius, 2.0f);
    EXPECT_EQ(band.targetHeight, 1.4f);
    EXPECT_EQ(band.strength, 0.05f);
    EXPECT_EQ(band.colour, rillora::kLogoBandColour);
  }
}

// At d = 50 the three paths stand at (0.5, 1), (-1, 2) and (-1, 1); the
// emblem frame is S' = 7.8 around (2 + 10 / 7.8, 2 + 10 / 7.8).
TEST_F(Logo, EmblemMarksAtTheirStart) {
  const double s = 7.8;
  const double c = 2 + 10 / s;
  const struct {
    double X, Y;
    uint32_t colour;
  } marks[] = {
      {-0.3, -0.1, rillora::kLogoGreenColour},  {-0.6, -0.1, rillora::kLogoGreenColour},
      {0.51, 0.1, rillora::kLogoPaleColour},    {-0.28, -0.2, rillora::kLogoGreenColour},
      {-0.06, 0.1, rillora::kLogoPaleColour},   {0.14, 0.1, rillora::kLogoPaleColour},
      {0.34, 0.1, rillora::kLogoPaleColour},
  };
  const auto calls = At(50);
  ASSERT_EQ(calls.size(), 7u);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(calls[k].kind, DisturbCall::Kind::Point);
    // For the first mark, x0 is 3.282 - 7.8 * 0.3 = 0.942.
    EXPECT_NEAR(calls[k].x0, c + s * marks[k].X, 2e-5) << "mark " << k + 1;
    EXPECT_NEAR(calls[k].y0, c + s * marks[k].Y, 2e-5) << "mark " << k + 1;
    EXPECT_EQ(calls[k].radius, 0.6f);
    EXPECT_EQ(calls[k].targetHeight, 0.6f);
    EXPECT_EQ(calls[k].colour, marks[k].colour) << "mark " << k + 1;
  }
}

TEST_F(Logo, PhaseBoundariesAndTheSeventhMark) {
  const struct {
    int32_t d;
    size_t calls;
  } cases[] = {{0, 1}, {49, 1}, {50, 7}, {66, 7}, {67, 6}, {99, 6}, {100, 1}, {144, 1}, {145, 0}, {200, 0}};
  for (const auto& c : cases) EXPECT_EQ(At(c.d).size(), c.calls) << "d " << c.d;
  for (int32_t d = 145; d <= 200; ++d) EXPECT_TRUE(At(d).empty()) << "d " << d;
}

TEST_F(Logo, DotStartAndEnd) {
  const auto first = At(100);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].radius, 0.75f);
  EXPECT_EQ(first[0].targetHeight, 0.75f);
  EXPECT_NEAR(first[0].x0, 2 + 0.4 * 10, 1e-6);
  EXPECT_NEAR(first[0].y0, 2 + 0.253 * 10, 1e-6);
  EXPECT_EQ(first[0].colour, rillora::kLogoDotColour);

  const auto last = At(144);
  ASSERT_EQ(last.size(), 1u);
  // At d = 144 the dot is 44 / 45 through its phase, and the 0.4 above 0.35 has shrunk by (1 / 45)
  // squared, leaving about 0.3502.
  EXPECT_FLOAT_EQ(last[0].radius, 0.4f / 45 / 45 + 0.35f);
  EXPECT_EQ(last[0].radius, last[0].targetHeight);
  EXPECT_NEAR(last[0].x0, 2 + 10 * (0.4 - 0.8 * 44.0 / 45.0), 1e-5);
}

// On a wide viewport every x offset from the phase's centre shrinks by the
// aspect factor; y is untouched.
TEST_F(Logo, WideViewportScalesXOffsetsOnly) {
  const float wide = std::bit_cast<float>(0x3F400C4Bu);  // the host's factor for wide viewports
  const double emblemCentre = 2 + 10 / 7.8;
  for (int32_t d : {0, 17, 49, 50, 63, 80, 99, 100, 122, 144}) {
    logo_->aspectFactor = 1.0f;
    const auto narrow = At(d);
    logo_->aspectFactor = wide;
    const auto scaled = At(d);
    ASSERT_EQ(narrow.size(), scaled.size()) << "d " << d;
    const double cx = d >= 50 && d < 100 ? emblemCentre : 2.0;
    for (size_t k = 0; k < narrow.size(); ++k) {
      EXPECT_EQ(Bits(scaled[k].y0), Bits(narrow[k].y0)) << "d " << d;
      EXPECT_EQ(Bits(scaled[k].y1), Bits(narrow[k].y1)) << "d " << d;
      EXPECT_NEAR(scaled[k].x0 - cx, wide * (narrow[k].x0 - cx), 1e-5) << "d " << d;
      // A point leaves x1 at 0, so for it both sides reduce to 0; only a line has a second end to
      // scale.
      EXPECT_NEAR(scaled[k].x1 - (narrow[k].kind == DisturbCall::Kind::Line ? cx : 0.0),
                  narrow[k].kind == DisturbCall::Kind::Line ? wide * (narrow[k].x1 - cx) : 0.0, 1e-5)
          << "d " << d;
    }
  }
}

TEST_F(Logo, UsesNoRandomness) {
  // Counted after SetUp, because StartEffect does draw, for the palette; only Apply is held to
  // zero draws.
  const uint64_t before = crt::RandCallCount();
  for (int32_t d = 0; d <= 200; ++d) At(d);
  EXPECT_EQ(crt::RandCallCount(), before);
}

}  // namespace
}  // namespace effects_test
