// effect_rain.h — rain: single dents at random places, each in a colour of
// its own drawn under the current palette mode (the effect's palette is not
// used).
#pragma once

#include "effects/animation_effect.h"

namespace rillora {

class EffectRain : public AnimationEffect {
 public:
  // Draws dropRate = R * 30 + 2 (drops per 60 frames).
  void Reset() override;
  // One draw decides the drop (chance dropRate / 60); a drop then draws its
  // colour, depth, radius, y and x, in that order, and makes one DisturbPoint.
  void Apply() override;

  float dropRate = 0.0f;
};

}  // namespace rillora
