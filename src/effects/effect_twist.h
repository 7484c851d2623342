// effect_twist.h — twist: one to four arms turning slowly about the
// coordinate origin; along each arm a point swings in and out, and around it
// two dents circle each other quickly. Everything drawn is a function of the
// global frame count and the four run parameters.
#pragma once

#include <cstdint>

#include "effects/animation_effect.h"

namespace rillora {

class EffectTwist : public AnimationEffect {
 public:
  // Draws pairSpin, armSpin, armCount (rand() % 4 + 1) and armSwing, in that
  // order.
  void Reset() override;
  // Two DisturbPoint calls per arm k, in palette[2k] and palette[2k + 1].
  void Apply() override;

  float pairSpin = 0.0f;  // radians per frame, 0.15 .. 0.22
  float armSpin = 0.0f;   // radians per frame, 0.001 .. 0.006
  float armSwing = 0.0f;  // radians per frame, 0.001 .. 0.006
  int32_t armCount = 0;   // 1 .. 4
};

}  // namespace rillora
