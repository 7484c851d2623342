// effect_swirl.h — swirl: one to six vortices dragged around in a
// rotationally symmetric pattern. One point wanders on a slow Lissajous path
// driven by the global frame count; the others are its copies turned about
// the coordinate origin (not the surface's centre).
#pragma once

#include <cstdint>

#include "effects/animation_effect.h"

namespace rillora {

class EffectSwirl : public AnimationEffect {
 public:
  // Draws alternate (rand() % 2 == 0), then vortexCount = rand() % 3 + 1,
  // doubled when alternate.
  void Reset() override;
  // vortexCount DisturbPoint calls, vortex k in palette[k]; alternate runs
  // raise even vortices and press odd ones.
  void Apply() override;

  int32_t vortexCount = 0;
  bool alternate = false;
};

}  // namespace rillora
