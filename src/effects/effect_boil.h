// effect_boil.h — boil: domes that appear at random places, grow, merge by
// volume when they touch, and vanish at random once large. Entry i of the
// fixed bubble table is drawn in palette[i]; nothing is allocated per frame.
#pragma once

#include "effects/animation_effect.h"

namespace rillora {

struct Bubble {
  float radius = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float growth = 0.0f;  // radius added per frame, 0.05 .. 0.15
  bool active = false;
};

constexpr int kBubbleCount = 160;

class EffectBoil : public AnimationEffect {
 public:
  // spawnChance = 0.016; every entry emptied.
  void Reset() override;
  // UpdateBubbles, then DrawBubbles.
  void Apply() override;

  // One frame: free entries may start a bubble (radius 0); active ones grow,
  // merge with overlapping lower-numbered entries, and may pop.
  void UpdateBubbles();
  // One DisturbPoint per active bubble: a dome 0.7 of its radius high.
  void DrawBubbles();
  // The discs overlap (strictly).
  static bool BubblesOverlap(const Bubble& a, const Bubble& b);
  // The larger absorbs the other (b on a tie): radius by volume with the
  // exponent 0.33333, centre weighted by radius; the absorbed entry is freed.
  static void MergeBubbles(Bubble& a, Bubble& b);
  static void ClearBubble(Bubble& a);

  Bubble bubbles[kBubbleCount];
  float spawnChance = 0.0f;
};

}  // namespace rillora
