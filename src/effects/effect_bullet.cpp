#include "effects/effect_bullet.h"

#include <limits>

#include "maths/maths.h"

namespace rillora {

namespace {
constexpr float kMinCollisionSpeed = 0.15f;
constexpr float kMaxCollisionSpeed = 0.6f;
constexpr int32_t kNoFrames = std::numeric_limits<int32_t>::min();

// distance / step truncated toward zero. A zero step, a quotient that is not
// a number, or one outside the 32-bit range gives INT32_MIN: what the
// hardware's float-to-integer conversion yields for those quotients, reached
// here without dividing by zero or converting an out-of-range value.
int32_t WholeFrames(float distance, float step) {
  if (step == 0.0f) return kNoFrames;
  const float frames = distance / step;
  if (!(frames > -2147483648.0f && frames < 2147483648.0f)) return kNoFrames;
  return static_cast<int32_t>(frames);
}

// Frame numbers wrap like the 32-bit integers they are, instead of
// overflowing.
int32_t AddFrames(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

float ClampSpeed(float speed) {
  if (speed < kMinCollisionSpeed) return kMinCollisionSpeed;
  if (speed > kMaxCollisionSpeed) return kMaxCollisionSpeed;
  return speed;
}

// Stores velocity (vx, vy) as direction and clamped speed. A zero velocity
// has no direction: the bullet keeps its old one rather than a 0 / 0 that
// would carry NaN into its position and from there into the water.
void SetVelocity(Bullet& b, float vx, float vy) {
  const float length = SqrtF(vx * vx + vy * vy);
  if (length > 0.0f) {
    b.dirX = vx / length;
    b.dirY = vy / length;
  }
  b.speed = ClampSpeed(length);
}
}  // namespace

void EffectBullet::Reset() {
  spawnChance = 0.0016f;
  minRadius = RandomFloat() * 0.4f + 0.8f;
  maxRadius = RandomFloat() * 0.5f + 1.7f;
  for (Bullet& b : bullets) ClearBullet(b);
}

void EffectBullet::Apply() {
  UpdateBullets();
  DrawBullets();
}

void EffectBullet::ClearBullet(Bullet& a) {
  a.active = false;
  a.x = 0.0f;
  a.y = 0.0f;
  a.dirX = 0.0f;
  a.dirY = 0.0f;
  a.radius = 0.0f;
  a.speed = 0.0f;
  a.endFrame = 0;
}

int32_t EffectBullet::FramesToEdge(const Bullet& b) const {
  const float edgeX = b.dirX > 0.0f ? originX + extentX : originX;
  const int32_t nx = WholeFrames(edgeX - b.x, b.dirX * b.speed);
  const float edgeY = b.dirY > 0.0f ? originY + extentY : originY;
  const int32_t ny = WholeFrames(edgeY - b.y, b.dirY * b.speed);
  return nx < ny ? nx : ny;
}

bool EffectBullet::BulletsOverlap(const Bullet& a, const Bullet& b) {
  const float reach = a.radius + b.radius;
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return reach * reach > dx * dx + dy * dy;
}

void EffectBullet::CollideBullets(Bullet& a, Bullet& b) {
  const float ratio = b.radius / a.radius;
  const float m = ratio * ratio;  // b's mass relative to a's
  float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float avx = a.dirX * a.speed;
  const float avy = a.dirY * a.speed;
  const float bvx = b.dirX * b.speed;
  const float bvy = b.dirY * b.speed;
  const float dvx = bvx - avx;
  const float dvy = bvy - avy;

  if (dx * dvx > 0.0f && dy * dvy > 0.0f) return;  // already moving apart
  // Coincident centres give no line of centres to push along (the slope
  // below would be 0 / 0).
  if (dx == 0.0f && dy == 0.0f) return;

  // Keeps the slope finite when the centres are (nearly) level in x.
  const float e = AbsF(dy) * 1e-7f;
  if (e > AbsF(dx)) dx = dx < 0.0f ? -e : e;
  const float s = dy / dx;
  const float j = -2.0f * (dvx + s * dvy) / ((1.0f + s * s) * (1.0f + m));

  SetVelocity(b, bvx + j, bvy + s * j);
  SetVelocity(a, avx - m * j, avy - s * m * j);

  const int32_t frame = clock.FrameCount();
  a.endFrame = AddFrames(FramesToEdge(a), frame);
  b.endFrame = AddFrames(FramesToEdge(b), frame);
}

void EffectBullet::LaunchBullet(Bullet& b, float speed, float radius, float angle, float x, float y) {
  b.speed = speed;
  b.radius = radius;
  b.active = true;
  b.dirX = SinF(angle);
  b.dirY = CosF(angle);
  b.x = x;
  b.y = y;
  // The frame count multiplies the unit direction alone, so the bullet lands
  // well beyond the edge it was heading for and travels back in from there.
  const float n = static_cast<float>(FramesToEdge(b));
  b.x += n * b.dirX;
  b.y += n * b.dirY;
  b.dirX = -b.dirX;
  b.dirY = -b.dirY;
  b.endFrame = AddFrames(FramesToEdge(b), clock.FrameCount());
}

void EffectBullet::UpdateBullets() {
  for (Bullet& b : bullets) {
    if (!b.active) continue;
    b.x += b.dirX * b.speed;
    b.y += b.dirY * b.speed;
  }

  const int32_t frame = clock.FrameCount();
  for (int i = 0; i < kBulletCount; ++i) {
    Bullet& b = bullets[i];
    if (!b.active) {
      if (RandomFloat() < spawnChance) {
        // Separate statements: the draws are taken in exactly this order.
        const float speed = RandomFloat() * 0.3f + 0.2f;
        const float radius = RandomFloat() * (maxRadius - minRadius) + minRadius;
        const float angle = 2.0f * RandomFloat() * kPiPath;
        const float x = RandomFloat() * extentX + originX;
        const float y = RandomFloat() * extentY + originY;
        LaunchBullet(b, speed, radius, angle, x, y);
      }
      continue;  // a new bullet first moves next frame
    }

    for (int j = 0; j < i; ++j) {
      if (bullets[j].active && BulletsOverlap(b, bullets[j])) CollideBullets(b, bullets[j]);
    }
    if (b.endFrame <= frame) ClearBullet(b);
  }
}

void EffectBullet::DrawBullets() {
  for (int i = 0; i < kBulletCount; ++i) {
    const Bullet& b = bullets[i];
    if (!b.active) continue;
    const float patch = b.radius * 1.35f;
    water->DisturbPoint(b.x, b.y, patch, patch * 0.8f, palette[i]);
  }
}

}  // namespace rillora
