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
#include "host/state.h"
#include "maths/maths.h"
#include "water/water_surface.h"

namespace rillora {

namespace {
constexpr int32_t kDefaultMinRunFrames = 750;
constexpr int32_t kDefaultMaxRunFrames = 1400;

uint32_t PackArgb(int32_t red, int32_t green, int32_t blue) {
  return 0xFF000000u | (static_cast<uint32_t>(red) & 0xFFu) << 16 | (static_cast<uint32_t>(green) & 0xFFu) << 8 |
         (static_cast<uint32_t>(blue) & 0xFFu);
}
}  // namespace

void AnimationEffect::Attach(ScreensaverState* owner) {
  state = owner;
  if (owner != nullptr && owner->water != nullptr) {
    const WaterSurface& water = *owner->water;
    const float xMin = water.GetXMin();
    const float xMax = water.GetXMax();
    const float yMin = water.GetYMin();
    const float yMax = water.GetYMax();
    extentX = xMax - xMin;
    extentY = yMax - yMin;
    centreX = xMin + extentX * 0.5f;
    centreY = yMin + extentY * 0.5f;
    originX = xMin;
    originY = yMin;
    minExtent = extentY > extentX ? extentX : extentY;
  }
  minRunFrames = kDefaultMinRunFrames;
  maxRunFrames = kDefaultMaxRunFrames;
  Init();
}

void AnimationEffect::StartEffect() {
  startFrame = state->frameCount;
  for (uint32_t& colour : palette) colour = RandomPaletteColour();
  Reset();
}

void CreateEffects() {
  ScreensaverState& s = State();
  // Cleared first so that, should an allocation fail part-way, the table
  // holds only effects made here, ended by a null entry.
  for (AnimationEffect*& entry : s.effects) entry = nullptr;
  s.effects[kEffectBoil] = new EffectBoil();
  s.effects[kEffectTwist] = new EffectTwist();
  s.effects[kEffectBullet] = new EffectBullet();
  s.effects[kEffectRain] = new EffectRain();
  s.effects[kEffectSwirl] = new EffectSwirl();
  s.effects[kEffectPeluLogo] = new EffectPeluLogo();
  s.effects[kEffectTableSize] = nullptr;
  int32_t attached = 0;
  for (; s.effects[attached] != nullptr; ++attached) s.effects[attached]->Attach(&s);
  s.effectCount = attached;
}

void AdvanceEffectRotation() {
  ScreensaverState& s = State();
  if (s.effectFixed || s.frameCount <= s.nextEffectFrame) return;
  if (s.effectCount <= 0 || s.effectCount > kEffectTableSize) return;  // nothing to rotate through

  if (crt::rand() % 3 == 0) ChoosePaletteMode();
  int32_t next = (s.effectIndex + 1) % s.effectCount;
  if (next < 0) next += s.effectCount;  // only an index the rotation never makes
  s.effectIndex = next;

  AnimationEffect* effect = s.effects[next];
  if (effect == nullptr) return;
  effect->StartEffect();  // its Reset may change the run bounds read below

  const int32_t minFrames = effect->GetMinRunFrames();
  const int32_t spread = effect->GetMaxRunFrames() - minFrames;
  // Equal bounds leave no spread to draw from: the run lasts minFrames + 1.
  const int32_t extra = spread != 0 ? crt::rand() % spread : 0;
  s.nextEffectFrame = minFrames + s.frameCount + extra;
}

void ChoosePaletteMode() {
  const float r = RandomFloat();
  // The thresholds are doubles; the float draw is widened to compare.
  if (r < 0.65) {
    State().paletteMode = 0;
  } else if (r < 0.87) {
    State().paletteMode = 1;
  } else {
    State().paletteMode = 2;
  }
}

uint32_t RandomPaletteColour() {
  const float hue = static_cast<float>(crt::rand() % 360);
  float saturation = 0.0f;
  float value = 0.0f;
  switch (State().paletteMode) {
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
