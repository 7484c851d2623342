/*
 * Simulates a fixed table of growing discs and disturbs the water once for each live one. Apply
 * first updates the whole table, then draws it, so a bubble absorbed or popped this frame is not
 * drawn. Reset must come before the first Apply, because the spawn chance is 0 until then and
 * nothing would appear.
 */
#include "effects/effect_boil.h"

#include <cmath>

#include "maths/maths.h"

namespace rillora {

namespace {
constexpr double kMergeExponent = 0.33333;  // not exactly one third
constexpr float kRandomPopRadius = 2.0f;
constexpr double kRandomPopChance = 0.2;
constexpr float kForcedPopRadius = 4.0f;

float Cube(float r) { return r * r * r; }
}  // namespace

void EffectBoil::Reset() {
  spawnChance = 0.016f;
  for (Bubble& b : bubbles) ClearBubble(b);
}

void EffectBoil::Apply() {
  UpdateBubbles();
  DrawBubbles();
}

void EffectBoil::ClearBubble(Bubble& a) {
  a.active = false;
  a.x = 0.0f;
  a.y = 0.0f;
  a.radius = 0.0f;
  a.growth = 0.0f;
}

bool EffectBoil::BubblesOverlap(const Bubble& a, const Bubble& b) {
  const float reach = a.radius + b.radius;
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return reach * reach > dx * dx + dy * dy;
}

void EffectBoil::MergeBubbles(Bubble& a, Bubble& b) {
  Bubble* big = &b;
  Bubble* small = &a;
  if (a.radius > b.radius) {
    big = &a;
    small = &b;
  }
  // A bubble started earlier in the same pass still has radius 0 and adds no volume. Returning
  // here also avoids 0 / 0 in the weight when both radii are 0.
  if (small->radius == 0.0f) {
    small->active = false;
    return;
  }
  // The weight needs the old radius, so it is taken before the radius is overwritten. Radii 2 and
  // 1 give w = 2/3, volume 9 and a new radius of about 2.08.
  const float w = big->radius / (big->radius + small->radius);
  const float volume = Cube(big->radius) + Cube(small->radius);
  big->radius = static_cast<float>(std::pow(static_cast<double>(volume), kMergeExponent));
  big->x = big->x * w + (1.0f - w) * small->x;
  big->y = big->y * w + (1.0f - w) * small->y;
  ClearBubble(*small);
}

void EffectBoil::UpdateBubbles() {
  for (int i = 0; i < kBubbleCount; ++i) {
    Bubble& b = bubbles[i];
    if (!b.active) {
      if (RandomFloat() < spawnChance) {
        b.active = true;
        b.x = RandomFloat() * extentX + originX;
        b.y = RandomFloat() * extentY + originY;
        b.radius = 0.0f;
        b.growth = RandomFloat() * 0.1f + 0.05f;
      }
      continue;  // a new bubble first grows next frame
    }

    b.radius += b.growth;
    // Each pair is tested once, by its higher-numbered member. Once b has
    // been absorbed the remaining tests change nothing.
    for (int j = 0; j < i; ++j) {
      if (bubbles[j].active && BubblesOverlap(b, bubbles[j])) MergeBubbles(b, bubbles[j]);
    }

    bool popped = false;
    if (b.radius > kRandomPopRadius && RandomFloat() < kRandomPopChance) {
      ClearBubble(b);
      popped = true;
    }
    // A merge can jump past the limit: two bubbles of radius 3.5 make one of about 4.41.
    if (!popped && b.radius > kForcedPopRadius) ClearBubble(b);
  }
}

void EffectBoil::DrawBubbles() {
  for (int i = 0; i < kBubbleCount; ++i) {
    const Bubble& b = bubbles[i];
    if (b.active) water->DisturbPoint(b.x, b.y, b.radius, b.radius * 0.7f, palette[i]);
  }
}

}  // namespace rillora
