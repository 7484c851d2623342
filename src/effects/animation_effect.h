// animation_effect.h — the abstract animation effect, the effect table, its
// rotation and the colour palettes.
#pragma once

#include <cstdint>

namespace rillora {

struct ScreensaverState;

constexpr int kPaletteSize = 160;

class AnimationEffect {
 public:
  virtual void Apply() = 0;  // one frame of the effect
  virtual void Init() {}     // called once at the end of Attach
  virtual void Reset() {}    // prepares a new run
  virtual ~AnimationEffect() = default;

  // Copies the water's extent, sets the run bounds 750 / 1400, then Init().
  void Attach(ScreensaverState* owner);
  // startFrame = frameCount, a fresh palette, then Reset().
  void StartEffect();
  int32_t GetMinRunFrames() const { return minRunFrames; }
  int32_t GetMaxRunFrames() const { return maxRunFrames; }

  ScreensaverState* state = nullptr;
  uint32_t palette[kPaletteSize] = {};
  float extentX = 0.0f;
  float extentY = 0.0f;
  float centreX = 0.0f;
  float centreY = 0.0f;
  float originX = 0.0f;
  float originY = 0.0f;
  float minExtent = 0.0f;
  int32_t minRunFrames = 0;
  int32_t maxRunFrames = 0;
  int32_t startFrame = 0;
};

// Fills State().effects with the six effects in table order and the null
// end, attaches each, and sets effectCount to 6.
void CreateEffects();
// The effect side of every frame: moves on to the next effect once the run's
// deadline has passed (never when the effect is fixed).
void AdvanceEffectRotation();
void ChoosePaletteMode();
uint32_t RandomPaletteColour();
uint32_t HsvToArgb(float hue, float saturation, float value);

}  // namespace rillora
