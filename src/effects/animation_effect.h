// animation_effect.h — the abstract animation effect, the effect table, its
// rotation and the colour palettes.
//
// One effect is current at a time. Every frame the frame driver calls
// AdvanceEffectRotation (which may hand over to the next effect in table
// order) and then the current effect's Apply, which disturbs the water
// through DisturbPoint / DisturbLine. Every effect start draws a fresh
// palette of 160 random colours under the current palette mode.
//
// Random numbers come only from crt::rand(), so a seeded run repeats; the
// order of the draws is part of each operation's contract and noted where it
// matters. Arithmetic is single precision, rounded wherever a value is stored.
#pragma once

#include <cstdint>

namespace rillora {

struct ScreensaverState;

constexpr int kPaletteSize = 160;

// Table indices of the effects (also the values of a preset's "effect").
enum EffectIndex : int32_t {
  kEffectBoil = 0,
  kEffectTwist = 1,
  kEffectBullet = 2,
  kEffectRain = 3,
  kEffectSwirl = 4,
  kEffectPeluLogo = 5,
};

// The constants used in place of pi, kept as written: the effects' angles
// depend on them bit for bit.
constexpr float kPiSwirl = 3.14159f;
constexpr float kPiPath = 3.141592f;

// Base of the six effects. Owns nothing but its own storage; deleted through
// this type by Stop. The virtual slots are, in order, Apply, Init, Reset.
class AnimationEffect {
 public:
  virtual void Apply() = 0;  // one frame of the effect
  virtual void Init() {}     // called once at the end of Attach
  virtual void Reset() {}    // prepares a new run: draws its parameters, empties particles
  virtual ~AnimationEffect() = default;

  // Stores the state, copies the water's extent (once: the effect never asks
  // the water again), sets the run bounds 750 / 1400, then Init().
  // Precondition: owner->water exists.
  void Attach(ScreensaverState* owner);
  // startFrame = frameCount, all 160 palette entries redrawn (entry 0
  // first), then Reset().
  void StartEffect();
  int32_t GetMinRunFrames() const { return minRunFrames; }
  int32_t GetMaxRunFrames() const { return maxRunFrames; }

  ScreensaverState* state = nullptr;  // not owned
  uint32_t palette[kPaletteSize] = {};  // ARGB, always opaque
  float extentX = 0.0f;                 // xMax - xMin
  float extentY = 0.0f;                 // yMax - yMin
  float centreX = 0.0f;
  float centreY = 0.0f;
  float originX = 0.0f;  // xMin
  float originY = 0.0f;  // yMin
  float minExtent = 0.0f;
  int32_t minRunFrames = 0;
  int32_t maxRunFrames = 0;
  int32_t startFrame = 0;  // frameCount when the current run began
};

// Fills State().effects with the six effects in table order (boil, twist,
// bullet, rain, swirl, logo) and the null end, attaches each, and sets
// effectCount to 6. Precondition: State().water exists.
void CreateEffects();

// The effect side of every frame, after frameCount has gone up: once
// frameCount passes nextEffectFrame (and the effect is not fixed) it may draw
// a new palette mode (rand() % 3 == 0), moves to the next index, starts that
// effect, and draws the next deadline, in that order of random draws.
void AdvanceEffectRotation();

// Draws paletteMode: 0 with chance 0.65, 1 with 0.22, 2 with 0.13.
void ChoosePaletteMode();

// One opaque colour: hue rand() % 360, then saturation and value drawn (in
// that order) under State().paletteMode; any mode but 0 and 1 counts as 2.
uint32_t RandomPaletteColour();

// Hue in degrees, saturation and value in [0, 1]; returns opaque ARGB.
uint32_t HsvToArgb(float hue, float saturation, float value);

}  // namespace rillora
