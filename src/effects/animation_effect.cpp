// animation_effect.cpp — the effect base, the effect table and its rotation,
// and the palettes.
#include "effects/animation_effect.h"

#include "crt/crt.h"
#include "effects/effect_boil.h"
#include "effects/effect_bullet.h"
#include "effects/effect_pelu_logo.h"
#include "effects/effect_rain.h"
#include "effects/effect_swirl.h"
#include "effects/effect_twist.h"
#include "maths/maths.h"

namespace rillora {

namespace {
constexpr int32_t kDefaultMinRunFrames = 750;
constexpr int32_t kDefaultMaxRunFrames = 1400;

// Only the low 8 bits of each channel are kept, so 256 would wrap to 0 rather than stop at 255.
uint32_t PackArgb(int32_t red, int32_t green, int32_t blue) {
  return 0xFF000000u | (static_cast<uint32_t>(red) & 0xFFu) << 16 | (static_cast<uint32_t>(green) & 0xFFu) << 8 |
         (static_cast<uint32_t>(blue) & 0xFFu);
}
}  // namespace

void AnimationEffect::Attach(WaterTarget& target, FrameClock frameClock, float aspect) {
  water = &target;
  clock = frameClock;
  aspectFactor = aspect;
  const float xMin = target.GetXMin();
  const float xMax = target.GetXMax();
  const float yMin = target.GetYMin();
  const float yMax = target.GetYMax();
  extentX = xMax - xMin;
  extentY = yMax - yMin;
  centreX = xMin + extentX * 0.5f;
  centreY = yMin + extentY * 0.5f;
  originX = xMin;
  originY = yMin;
  minExtent = extentY > extentX ? extentX : extentY;
  minRunFrames = kDefaultMinRunFrames;
  maxRunFrames = kDefaultMaxRunFrames;
  // Init runs last so that an override can read the extents and replace the default run bounds.
  // StartEffect does not restore those defaults, so bounds set by a Reset stay in force.
  Init();
}

void AnimationEffect::StartEffect(int32_t mode) {
  startFrame = clock.FrameCount();
  paletteMode = mode;
  for (uint32_t& colour : palette) colour = RandomPaletteColour(mode);
  // Reset comes last: it sees the new start frame and palette, and its random draws follow the
  // hue, saturation and value draws of the palette entries. Moving it earlier would change a
  // seeded run.
  Reset();
}

int32_t CreateEffects(EffectTable& effects, WaterTarget& water, FrameClock clock, float aspectFactor) {
  // Cleared first so that, should an allocation fail part-way, the table
  // holds only effects made here, ended by a null entry.
  for (auto& entry : effects) entry.reset();
  effects[kEffectBoil] = std::make_unique<EffectBoil>();
  effects[kEffectTwist] = std::make_unique<EffectTwist>();
  effects[kEffectBullet] = std::make_unique<EffectBullet>();
  effects[kEffectRain] = std::make_unique<EffectRain>();
  effects[kEffectSwirl] = std::make_unique<EffectSwirl>();
  effects[kEffectPeluLogo] = std::make_unique<EffectPeluLogo>();
  int32_t attached = 0;
  // The null entry at index 6 ends the loop; without that spare slot it would read past the table.
  for (; effects[attached] != nullptr; ++attached) effects[attached]->Attach(water, clock, aspectFactor);
  return attached;
}

void AdvanceEffectRotation(const EffectRotation& run) {
  if (run.effectFixed || run.frameCount <= run.nextEffectFrame) return;
  if (run.effectCount <= 0 || run.effectCount > kEffectTableSize) return;  // nothing to rotate through

  // The mode must be settled before StartEffect, which draws the palette from it.
  if (crt::rand() % 3 == 0) run.paletteMode = ChoosePaletteMode();
  int32_t next = (run.effectIndex + 1) % run.effectCount;
  if (next < 0) next += run.effectCount;  // only an index the rotation never makes
  // The index is stored before the null test. An empty slot leaves the deadline unchanged, so the
  // next call steps on to the following entry.
  run.effectIndex = next;

  AnimationEffect* effect = run.effects[next].get();
  if (effect == nullptr) return;
  effect->StartEffect(run.paletteMode);  // its Reset may change the run bounds read below

  const int32_t minFrames = effect->GetMinRunFrames();
  const int32_t spread = effect->GetMaxRunFrames() - minFrames;
  // Equal bounds leave no spread to draw from: the run lasts minFrames + 1.
  const int32_t extra = spread != 0 ? crt::rand() % spread : 0;
  // With bounds 750 and 1400 the spread is 650 and extra is 0 to 649, so a start at frame 1000
  // gives a deadline of 1750 to 2399. The test at the top is strict: the deadline frame itself
  // still belongs to this effect.
  run.nextEffectFrame = minFrames + run.frameCount + extra;
}

int32_t ChoosePaletteMode() {
  const float r = RandomFloat();
  // The thresholds are doubles; the float draw is widened to compare.
  if (r < 0.65) return 0;
  if (r < 0.87) return 1;
  return 2;
}

uint32_t RandomPaletteColour(int32_t mode) {
  const float hue = static_cast<float>(crt::rand() % 360);
  float saturation = 0.0f;
  float value = 0.0f;
  switch (mode) {
    case 0:
      saturation = 0.3f + 0.7f * RandomFloat();
      value = 0.67f + 0.25f * RandomFloat();
      break;
    case 1:
      saturation = 0.9f + 0.1f * RandomFloat();
      value = 0.67f + 0.3f * RandomFloat();
      break;
    default:
      saturation = RandomFloat();
      value = 0.3f + 0.7f * RandomFloat();
      break;
  }
  return HsvToArgb(hue, saturation, value);
}

// Hue picks a 60-degree sector and f is the position inside it; as f grows, q falls from v towards
// p and t rises from p towards v. For hue 90, saturation 0.5 and value 1, v is 255, h is 1.5, p is
// 127 and q is 191, so sector 1 gives red 191, green 255, blue 127.
uint32_t HsvToArgb(float hue, float saturation, float value) {
  const int32_t v = static_cast<int32_t>(value * 255.0f);
  if (saturation == 0.0f) return PackArgb(v, v, v);

  const float h = hue / 60.0f;
  const int32_t sector = static_cast<int32_t>(h);
  const float f = h - static_cast<float>(sector);
  const float vf = static_cast<float>(v);
  const int32_t p = static_cast<int32_t>(vf * (1.0f - saturation));
  const int32_t q = static_cast<int32_t>(vf * (1.0f - saturation * f));
  const int32_t t = static_cast<int32_t>(vf * (1.0f - saturation * (1.0f - f)));
  switch (sector) {
    case 0: return PackArgb(v, t, p);
    case 1: return PackArgb(q, v, p);
    case 2: return PackArgb(p, v, t);
    case 3: return PackArgb(p, q, v);
    case 4: return PackArgb(t, p, v);
    default: return PackArgb(v, p, q);
  }
}

}  // namespace rillora
