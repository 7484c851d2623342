// Placeholder until the effects land: six effects that do nothing.
#include "effects/animation_effect.h"

#include "host/state.h"

namespace rillora {

namespace {
class StillEffect : public AnimationEffect {
 public:
  void Apply() override {}
};
}  // namespace

void AnimationEffect::Attach(ScreensaverState* owner) {
  state = owner;
  minRunFrames = 750;
  maxRunFrames = 1400;
  Init();
}

void AnimationEffect::StartEffect() {
  startFrame = state->frameCount;
  Reset();
}

void CreateEffects() {
  ScreensaverState& s = State();
  for (int k = 0; k < kEffectTableSize; ++k) s.effects[k] = new StillEffect();
  s.effects[kEffectTableSize] = nullptr;
  for (int k = 0; s.effects[k] != nullptr; ++k) s.effects[k]->Attach(&s);
  s.effectCount = kEffectTableSize;
}

void AdvanceEffectRotation() {}
void ChoosePaletteMode() {}
uint32_t RandomPaletteColour() { return 0xFF808080u; }
uint32_t HsvToArgb(float, float, float) { return 0xFF000000u; }

}  // namespace rillora
