// effect_bullet.h — bullets: bumps that cross the surface in straight lines
// and bounce off each other as discs in an elastic collision, with masses
// proportional to radius squared. Each bullet is started beyond the edge it
// heads for, turned round, and removed once it reaches the far edge. Entry i
// of the fixed table is drawn in palette[i]; nothing is allocated per frame.
#pragma once

#include <cstdint>

#include "effects/animation_effect.h"

namespace rillora {

// Velocity is kept as a unit direction and a separate speed throughout.
struct Bullet {
  float radius = 0.0f;  // disc radius, also the size for collisions
  float x = 0.0f;
  float y = 0.0f;
  float dirX = 0.0f;
  float dirY = 0.0f;
  float speed = 0.0f;  // world units per frame
  bool active = false;
  int32_t endFrame = 0;  // removed on the first frame with frameCount >= endFrame
};

constexpr int kBulletCount = 160;

class EffectBullet : public AnimationEffect {
 public:
  // spawnChance, then minRadius and maxRadius drawn; every entry emptied.
  void Reset() override;
  // UpdateBullets, then DrawBullets.
  void Apply() override;

  // One frame: every active bullet moves; then, entry by entry, free entries
  // may start a bullet, active ones collide with lower-numbered entries and
  // are removed when their endFrame has come.
  void UpdateBullets();
  // One DisturbPoint per active bullet (patch 1.35 times the radius).
  void DrawBullets();
  // Whole frames (truncated) until b reaches the edge it heads for along
  // the nearer axis; negative when it is already past it. An axis along
  // which b does not move counts as INT32_MIN, as does a count too large
  // for 32 bits.
  int32_t FramesToEdge(const Bullet& b) const;
  static bool BulletsOverlap(const Bullet& a, const Bullet& b);
  // a is the higher-numbered entry, b the lower one. Leaves bullets that
  // already move apart on both axes alone; clamps both new speeds to
  // [0.15, 0.6] and recomputes both endFrames (a's first).
  void CollideBullets(Bullet& a, Bullet& b);
  static void ClearBullet(Bullet& a);
  // Starts a bullet at (x, y) heading along angle (0 is +y, pi / 2 is +x):
  // it is moved beyond the edge it heads for, turned round, and given the
  // frame at which it reaches the far edge.
  void LaunchBullet(Bullet& b, float speed, float radius, float angle, float x, float y);

  Bullet bullets[kBulletCount];
  float spawnChance = 0.0f;
  float minRadius = 0.0f;
  float maxRadius = 0.0f;
};

}  // namespace rillora
