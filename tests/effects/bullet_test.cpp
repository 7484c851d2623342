// Bullets: launch, edges, collisions, removal, and what they draw.
#include <cmath>
#include <limits>
#include <random>

#include "effect_fixture.h"
#include "effects/effect_bullet.h"

namespace effects_test {
namespace {

using rillora::Bullet;
using rillora::EffectBullet;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

class Bullets : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    UseWater(-10.0f, 10.0f, -10.0f, 10.0f);  // the default extent
    bullet_ = Attached<EffectBullet>();
    NumberPalette(*bullet_);
    Script({kR0, kR1});
    bullet_->Reset();
  }
  static Bullet Make(float x, float y, float dirX, float dirY, float speed, float radius) {
    Bullet b;
    b.x = x;
    b.y = y;
    b.dirX = dirX;
    b.dirY = dirY;
    b.speed = speed;
    b.radius = radius;
    b.active = true;
    return b;
  }
  std::unique_ptr<EffectBullet> bullet_;
};

// Every field equal, floats bit for bit.
::testing::AssertionResult Same(const Bullet& a, const Bullet& b) {
  if (Bits(a.radius) == Bits(b.radius) && Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) &&
      Bits(a.dirX) == Bits(b.dirX) && Bits(a.dirY) == Bits(b.dirY) && Bits(a.speed) == Bits(b.speed) &&
      a.active == b.active && a.endFrame == b.endFrame) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "bullets differ: (" << a.x << ", " << a.y << ") dir (" << a.dirX << ", "
                                       << a.dirY << ") speed " << a.speed << " end " << a.endFrame << " vs (" << b.x
                                       << ", " << b.y << ") dir (" << b.dirX << ", " << b.dirY << ") speed "
                                       << b.speed << " end " << b.endFrame;
}

TEST_F(Bullets, ResetDrawsTheRadiusRangeAndEmptiesEveryEntry) {
  EXPECT_EQ(bullet_->spawnChance, 0.0016f);
  EXPECT_EQ(bullet_->minRadius, 0.8f);
  EXPECT_EQ(bullet_->maxRadius, 0.5f + 1.7f);
  for (const Bullet& b : bullet_->bullets) {
    ASSERT_FALSE(b.active);
    ASSERT_EQ(b.endFrame, 0);
    ASSERT_EQ(b.speed, 0.0f);
  }
}

// Centre, heading +x at speed 0.5: 20 frames to the edge, so it is set at
// x = 20, turned to -x, and reaches the far edge 60 frames on.
TEST_F(Bullets, LaunchFromTheCentreHeadingPlusX) {
  SetFrame(100);
  Bullet b;
  bullet_->LaunchBullet(b, 0.5f, 1.0f, rillora::kPiPath / 2.0f, 0.0f, 0.0f);
  EXPECT_TRUE(b.active);
  EXPECT_EQ(b.x, 20.0f);
  EXPECT_EQ(b.dirX, -1.0f);
  EXPECT_NEAR(b.y, 0.0f, 1e-4);
  EXPECT_EQ(b.endFrame, 160);
  EXPECT_EQ(b.speed, 0.5f);
  EXPECT_EQ(b.radius, 1.0f);
}

// Spawn draws: decision, speed, radius, angle, x, y.
TEST_F(Bullets, SpawnDrawOrder) {
  SetFrame(10);
  std::vector<int> draws = {kR0, kR1, kR0, 8192, kR0, 16383};
  draws.insert(draws.end(), 159, kR1);  // no other entry starts one
  Script(draws);
  bullet_->UpdateBullets();
  const Bullet& b = bullet_->bullets[0];
  ASSERT_TRUE(b.active);
  EXPECT_EQ(b.speed, 0.5f);
  EXPECT_EQ(b.radius, bullet_->minRadius);
  EXPECT_NEAR(b.dirX, -1.0f, 1e-6);  // heading +x before the turn
  // Started at (xMin, about 0): 40 frames to the +x edge, so it is moved 40
  // units along x and turned round.
  EXPECT_NEAR(b.x, 30.0f, 1e-4);
  EXPECT_NEAR(b.y, 0.0f, 1e-2);
  EXPECT_EQ(b.endFrame, 10 + 80);
  for (int i = 1; i < 160; ++i) ASSERT_FALSE(bullet_->bullets[i].active);
}

// Every active bullet is drawn in its own colour with a patch 1.35 times its
// radius. A new one is drawn where it was set: for most bullets well outside
// the surface. It lands beyond the edge by about (1 / speed - 1) times its
// start's distance from that edge, so one started within a patch radius or so
// of the edge it heads for still reaches the surface (about one in eight).
TEST_F(Bullets, DrawsEveryActiveBulletAndMostStartOutside) {
  int started = 0;
  int startedOnSurface = 0;
  for (int n = 0; n < 5000; ++n) {
    bool before[rillora::kBulletCount];
    for (int i = 0; i < rillora::kBulletCount; ++i) before[i] = bullet_->bullets[i].active;
    SetFrame(n + 1);
    ClearRecorded();
    bullet_->Apply();
    size_t call = 0;
    for (int i = 0; i < rillora::kBulletCount; ++i) {
      const Bullet& b = bullet_->bullets[i];
      if (!b.active) continue;
      const DisturbCall& c = Recorded().at(call++);
      ASSERT_EQ(c.x0, b.x);
      ASSERT_EQ(c.colour, 0xFF000000u | static_cast<uint32_t>(i));
      ASSERT_EQ(c.radius, b.radius * 1.35f);
      ASSERT_EQ(c.targetHeight, b.radius * 1.35f * 0.8f);
      if (!before[i]) {
        ++started;
        const float dx = std::fmax(std::fabs(c.x0) - 10.0f, 0.0f);
        const float dy = std::fmax(std::fabs(c.y0) - 10.0f, 0.0f);
        if (std::hypot(dx, dy) < c.radius) ++startedOnSurface;
      }
    }
    ASSERT_EQ(call, Recorded().size());
  }
  ASSERT_GT(started, 200);
  EXPECT_LT(startedOnSurface * 5, started);
}

TEST_F(Bullets, FramesToEdge) {
  const struct {
    Bullet b;
    int32_t frames;
  } cases[] = {
      {Make(0, 0, 1, 0.0001f, 0.5f, 1), 20},
      {Make(0, 5, 0.6f, 0.8f, 0.5f, 1), 12},   // y edge nearer: 5 / 0.4
      {Make(3, 0, -0.75f, 0.5f, 0.25f, 1), 69},  // x: 13 / 0.1875 = 69.3; y: 10 / 0.125 = 80
      {Make(12, 0, 1, 0.0001f, 0.5f, 1), -4},   // already past the edge
      {Make(0, 0, 0, 1, 0.5f, 1), kIntMin},     // no x motion
      {Make(0, 0, 1, 0, 0.5f, 1), kIntMin},     // no y motion
      {Make(0, 0, 0, -0.0f, 0.5f, 1), kIntMin},
      {Make(0, 0, 0.6f, 0.8f, 0.0f, 1), kIntMin},          // no speed
      {Make(0, 0, 1e-30f, 1, 0.5f, 1), kIntMin},            // x count beyond 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bullet_->FramesToEdge(c.b), c.frames) << "at (" << c.b.x << ", " << c.b.y << ") dir (" << c.b.dirX
                                                    << ", " << c.b.dirY << ")";
  }
}

// R = 0 at the angle draw: dirX = 0 exactly. The bullet is sent far off the
// surface, does not reach it, and is removed at the next frame's test.
TEST_F(Bullets, AZeroDirectionComponentSendsTheBulletAwayAndRemovesIt) {
  SetFrame(5);
  std::vector<int> draws = {kR0, kR1, kR0, kR0, 16000, 16000};
  draws.insert(draws.end(), 159, kR1);
  Script(draws);
  bullet_->Apply();
  const Bullet& b = bullet_->bullets[0];
  ASSERT_TRUE(b.active);
  EXPECT_EQ(b.endFrame, kIntMin + 5);
  EXPECT_LT(b.y, -1e9f);
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_LT(Recorded()[0].y0, -1e9f);  // far outside: the water is not touched
  ClearRecorded();
  SetFrame(6);
  Script(Repeat(kR1, 159));
  bullet_->Apply();
  EXPECT_FALSE(bullet_->bullets[0].active);
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(Bullets, OverlapIsStrict) {
  EXPECT_FALSE(EffectBullet::BulletsOverlap(Make(0, 0, 1, 0, 0.3f, 1), Make(0, 2, 1, 0, 0.3f, 1)));
  EXPECT_TRUE(EffectBullet::BulletsOverlap(Make(0, 0, 1, 0, 0.3f, 1), Make(0, 1.99f, 1, 0, 0.3f, 1.0f)));
}

TEST_F(Bullets, EqualBulletsHeadOnExchangeVelocities) {
  SetFrame(30);
  Bullet higher = Make(0.0f, 0.0f, 1.0f, 0.0f, 0.3f, 1.0f);
  Bullet lower = Make(1.5f, 0.0f, -1.0f, 0.0f, 0.3f, 1.0f);
  bullet_->CollideBullets(higher, lower);
  EXPECT_EQ(higher.dirX, -1.0f);
  EXPECT_EQ(higher.dirY, 0.0f);
  EXPECT_EQ(Bits(higher.speed), Bits(0.3f));
  EXPECT_EQ(lower.dirX, 1.0f);
  EXPECT_EQ(lower.dirY, 0.0f);
  EXPECT_EQ(Bits(lower.speed), Bits(0.3f));
  // Neither moves along y any more, which counts as INT32_MIN frames: both
  // fall due at once, as any bullet without motion along an axis.
  EXPECT_EQ(higher.endFrame, kIntMin + 30);
  EXPECT_EQ(lower.endFrame, kIntMin + 30);
}

TEST_F(Bullets, EqualBulletsHeadOnWithASlantKeepEndFramesOnTheSurface) {
  SetFrame(30);
  Bullet higher = Make(0.0f, 0.0f, 0.8f, 0.6f, 0.3f, 1.0f);
  Bullet lower = Make(1.5f, 0.0f, -0.8f, -0.6f, 0.3f, 1.0f);
  bullet_->CollideBullets(higher, lower);
  EXPECT_GT(higher.endFrame, 30);
  EXPECT_LT(higher.endFrame, 30 + 200);
  EXPECT_GT(lower.endFrame, 30);
  EXPECT_LT(lower.endFrame, 30 + 200);
  EXPECT_NEAR(higher.dirX, -0.8f, 1e-6);  // the x parts are exchanged...
  EXPECT_NEAR(lower.dirX, 0.8f, 1e-6);
  EXPECT_NEAR(higher.dirY, 0.6f, 1e-6);  // ...the y parts (across the line of centres) kept
  EXPECT_NEAR(lower.dirY, -0.6f, 1e-6);
}

TEST_F(Bullets, BulletsMovingApartAreLeftAlone) {
  Bullet higher = Make(0.0f, 0.0f, -0.6f, -0.8f, 0.3f, 1.0f);
  higher.endFrame = 77;
  Bullet lower = Make(1.0f, 1.0f, 0.6f, 0.8f, 0.2f, 1.5f);
  lower.endFrame = 88;
  const Bullet a = higher;
  const Bullet b = lower;
  bullet_->CollideBullets(higher, lower);
  EXPECT_TRUE(Same(a, higher));
  EXPECT_TRUE(Same(b, lower));
}

TEST_F(Bullets, CollisionSpeedsAreClampedAndDirectionsStayUnit) {
  // A heavy fast bullet knocks a light one away (its speed would pass 0.6)
  // and a light one barely slows a heavy one.
  Bullet light = Make(0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.8f);
  Bullet heavy = Make(2.5f, 0.0f, -1.0f, 0.0f, 0.5f, 2.2f);
  bullet_->CollideBullets(light, heavy);
  EXPECT_EQ(light.speed, 0.6f);
  EXPECT_EQ(light.dirX, -1.0f);

  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), speed(0.15f, 0.6f), radius(0.8f, 2.2f),
      angle(0.0f, 6.2831853f);
  int collided = 0;
  for (int n = 0; n < 20000; ++n) {
    const float aa = angle(gen), ab = angle(gen);
    Bullet a = Make(pos(gen), pos(gen), std::sin(aa), std::cos(aa), speed(gen), radius(gen));
    Bullet b = Make(a.x + pos(gen) * 0.2f, a.y + pos(gen) * 0.2f, std::sin(ab), std::cos(ab), speed(gen),
                    radius(gen));
    const Bullet before = a;
    bullet_->CollideBullets(a, b);
    if (!Same(before, a)) ++collided;
    for (const Bullet* x : {&a, &b}) {
      ASSERT_GE(x->speed, 0.15f);
      ASSERT_LE(x->speed, 0.6f);
      ASSERT_NEAR(std::hypot(x->dirX, x->dirY), 1.0, 1e-5);
    }
  }
  EXPECT_GT(collided, 10000);
}

TEST_F(Bullets, CoincidentCentresChangeNothing) {
  Bullet higher = Make(1.0f, 1.0f, 1.0f, 0.0f, 0.3f, 1.0f);
  Bullet lower = Make(1.0f, 1.0f, 0.0f, 1.0f, 0.3f, 1.0f);
  const Bullet a = higher;
  const Bullet b = lower;
  bullet_->CollideBullets(higher, lower);
  EXPECT_TRUE(Same(a, higher));
  EXPECT_TRUE(Same(b, lower));
}

TEST_F(Bullets, RemovedOnTheFrameThatReachesItsEndFrame) {
  for (const auto& [endFrame, removed] : {std::pair{50, true}, std::pair{51, false}, std::pair{49, true}}) {
    bullet_->Reset();
    bullet_->bullets[0] = Make(0.0f, 0.0f, 1.0f, 0.0f, 0.3f, 1.0f);
    bullet_->bullets[0].endFrame = endFrame;
    SetFrame(50);
    Script(Repeat(kR1, 159));
    bullet_->UpdateBullets();
    EXPECT_EQ(bullet_->bullets[0].active, !removed) << "endFrame " << endFrame;
  }
}

TEST_F(Bullets, MotionComesBeforeTheTestsAndDrawing) {
  bullet_->bullets[4] = Make(1.0f, 2.0f, 0.6f, 0.8f, 0.5f, 1.0f);
  bullet_->bullets[4].endFrame = 1000;
  Script(Repeat(kR1, 159));
  bullet_->Apply();
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(Recorded()[0].x0, 1.0f + 0.6f * 0.5f);
  EXPECT_EQ(Recorded()[0].y0, 2.0f + 0.8f * 0.5f);
  EXPECT_EQ(Recorded()[0].colour, 0xFF000004u);
}

}  // namespace
}  // namespace effects_test
