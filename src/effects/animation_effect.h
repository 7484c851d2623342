// animation_effect.h — the abstract animation effect, the effect table, its
// rotation and the colour palettes.
//
// One effect is current at a time. Every frame the frame driver calls
// AdvanceEffectRotation (which may hand over to the next effect in table
// order) and then the current effect's Apply, which disturbs the water
// through DisturbPoint / DisturbLine. Every effect start draws a fresh
// palette of 160 random colours under the current palette mode.
//
// An effect is handed what it works with when it is attached: the water it
// disturbs (a WaterTarget), the run's frame clock and the viewport's aspect
// factor. It knows nothing else of the plug-in.
//
// Random numbers come only from crt::rand(), so a seeded run repeats; the
// order of the draws is part of each operation's contract and noted where it
// matters. Arithmetic is single precision, rounded wherever a value is stored.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "water/water_target.h"

namespace rillora {

constexpr int kPaletteSize = 160;
constexpr int kEffectTableSize = 6;  // effects; the table has one more, null, entry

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

// The frame count of the run, read-only: the frame driver counts the frames,
// the effects only read the count. A clock made without a counter reads 0.
class FrameClock {
 public:
  FrameClock() = default;
  explicit FrameClock(const int32_t& frameCount) : frameCount_(&frameCount) {}
  int32_t FrameCount() const { return frameCount_ != nullptr ? *frameCount_ : 0; }

 private:
  const int32_t* frameCount_ = nullptr;
};

// Base of the six effects. Owns nothing but its own storage; deleted through
// this type by Stop. The virtual slots are, in order, Apply, Init, Reset.
class AnimationEffect {
 public:
  virtual void Apply() = 0;  // one frame of the effect
  virtual void Init() {}     // called once at the end of Attach
  virtual void Reset() {}    // prepares a new run: draws its parameters, empties particles
  virtual ~AnimationEffect() = default;

  // Keeps the water, the clock and the aspect factor, copies the water's
  // extent (once: the effect never asks the water again), sets the run
  // bounds 750 / 1400, then Init(). The water must outlive the effect.
  void Attach(WaterTarget& target, FrameClock frameClock, float aspect);
  // startFrame = the clock's frame count, all 160 palette entries redrawn
  // under mode (entry 0 first) and the mode kept for the run, then Reset().
  void StartEffect(int32_t mode);
  int32_t GetMinRunFrames() const { return minRunFrames; }
  int32_t GetMaxRunFrames() const { return maxRunFrames; }

  WaterTarget* water = nullptr;  // not owned
  FrameClock clock;
  float aspectFactor = 1.0f;  // the viewport's, from the run's start
  // The palette mode the run started under: the mode changes only just
  // before an effect starts, so it stays the current mode for the whole run.
  int32_t paletteMode = 0;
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

// The effect table: the six effects in table order, then the null end.
using EffectTable = std::array<std::unique_ptr<AnimationEffect>, kEffectTableSize + 1>;

// Fills the table with the six effects in table order (boil, twist, bullet,
// rain, swirl, logo) and the null end, attaches each to the water, the clock
// and the aspect factor, and returns the number attached (6).
int32_t CreateEffects(EffectTable& effects, WaterTarget& water, FrameClock clock, float aspectFactor);

// The frame driver's fields that the rotation reads and writes.
struct EffectRotation {
  EffectTable& effects;
  int32_t effectCount;
  bool effectFixed;
  int32_t frameCount;
  int32_t& effectIndex;
  int32_t& nextEffectFrame;
  int32_t& paletteMode;
};

// The effect side of every frame, after frameCount has gone up: once
// frameCount passes nextEffectFrame (and the effect is not fixed) it may draw
// a new palette mode (rand() % 3 == 0), moves to the next index, starts that
// effect, and draws the next deadline, in that order of random draws.
void AdvanceEffectRotation(const EffectRotation& run);

// Draws a palette mode: 0 with chance 0.65, 1 with 0.22, 2 with 0.13.
int32_t ChoosePaletteMode();

// One opaque colour: hue rand() % 360, then saturation and value drawn (in
// that order) under mode; any mode but 0 and 1 counts as 2.
uint32_t RandomPaletteColour(int32_t mode);

// Hue in degrees, saturation and value in [0, 1]; returns opaque ARGB.
uint32_t HsvToArgb(float hue, float saturation, float value);

}  // namespace rillora
