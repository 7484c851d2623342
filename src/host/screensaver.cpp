// screensaver.cpp — the entry points and the frame driver: the order of work
// at hand-over (Create), at the start of a run, in every frame and at its end.
//
// Every export catches everything: no exception ever reaches the host.

#include <new>

#include "effects/animation_effect.h"
#include "host/exports.h"
#include "host/state.h"
#include "presets/presets.h"
#include "render/scene.h"
#include "render/texture.h"
#include "water/water_surface.h"

#include "crt/crt.h"

namespace rillora {
namespace {

bool RunInProgress(const ScreensaverState& s) {
  return s.water != nullptr || s.effects[0] != nullptr || s.texture != nullptr;
}

// Releases what a run owns, in the order water, effects, texture.
void EndRun() {
  ScreensaverState& s = State();
  s.water.reset();
  for (int k = 0; k < kEffectTableSize && s.effects[k] != nullptr; ++k) s.effects[k].reset();
  s.texture.Reset();
  s.pictureListing = PictureFolderListing{};
}

bool EffectIndexValid(int32_t index) { return index >= 0 && index < kEffectTableSize; }

// The fixed effect starts now; otherwise a random index is drawn and the
// first frame's rotation step starts the effect after it.
void ChooseFirstEffect() {
  ScreensaverState& s = State();
  if (s.effectFixed && !EffectIndexValid(s.effectIndex)) {
    // A preset naming an effect the table does not have rotates as if it
    // had named none.
    s.effectFixed = false;
  }
  if (s.effectFixed) {
    s.effects[s.effectIndex]->StartEffect(s.paletteMode);
  } else {
    s.effectIndex = crt::rand() % s.effectCount;
  }
}

void BeginRun() {
  ScreensaverState& s = State();
  // A second Start without Stop would otherwise lose the running surface,
  // effects and texture.
  if (RunInProgress(s)) EndRun();

  s.ResetRunFields();
  s.aspectFactor = AspectFactorFor(s.viewportWidth, s.viewportHeight, s.pixelRatio);
  // Without a device there is nothing to draw into: the run stays empty and
  // every Render of it does nothing.
  if (s.device == nullptr) return;

  // The loader fills a copy of the run's look (shininess and the rest as
  // they stand); the record takes it once the water has been built. The
  // frame counters are still 0 from the reset above.
  PresetLook look = s.Look();
  s.water = LoadPreset(s.addonPath, s.presetSetting, s.aspectFactor, s.device, look);
  s.SetLook(look);
  if (s.water == nullptr) return;
  s.effectCount = CreateEffects(s.effects, *s.water, FrameClock(s.frameCount), s.aspectFactor);
  if (s.textureMode) {
    ChangeTexture(s.device, s.Pictures(), s.texture, &s.pictureListing);
    s.effectCount -= 1;
  }
  if (s.effectCount <= 0) {
    EndRun();
    return;
  }
  ChooseFirstEffect();
  s.frameCount = 0;
  s.nextEffectFrame = 0;
}

bool RunReady(const ScreensaverState& s) {
  return s.device != nullptr && s.water != nullptr && s.effectCount > 0 && EffectIndexValid(s.effectIndex) &&
         s.effects[s.effectIndex] != nullptr;
}

void RenderFrame() {
  ScreensaverState& s = State();
  if (!RunReady(s)) return;  // Render outside a run does nothing

  s.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, ColourValue(0.0f, 0.0f, 0.0f, 0.0f).ToArgb(), 1.0f, 0);
  SetupScene(s.device, SceneLook{.lightDirection = s.lightDirection,
                                 .shininess = s.shininess,
                                 .wireframe = s.wireframe,
                                 .textureMode = s.textureMode,
                                 .texture = s.texture.Get()});
  s.frameCount += 1;
  if (s.textureMode && s.textureChangeFrames > 0 && s.frameCount % s.textureChangeFrames == 0) {
    ChangeTexture(s.device, s.Pictures(), s.texture, &s.pictureListing);
  }
  AdvanceEffectRotation(EffectRotation{.effects = s.effects,
                                       .effectCount = s.effectCount,
                                       .effectFixed = s.effectFixed,
                                       .frameCount = s.frameCount,
                                       .effectIndex = s.effectIndex,
                                       .nextEffectFrame = s.nextEffectFrame,
                                       .paletteMode = s.paletteMode});
  if (!RunReady(s)) return;
  s.effects[s.effectIndex]->Apply();
  s.water->Update();
  s.water->Draw(s.device);
}

void StartCallback() {
  try {
    BeginRun();
  } catch (...) {
    // Out of memory part-way: leave no half-built run behind.
    try {
      EndRun();
    } catch (...) {
    }
  }
}

void RenderCallback() {
  try {
    RenderFrame();
  } catch (...) {
  }
}

void ExtraCallback() {}

}  // namespace
}  // namespace rillora

using namespace rillora;

RILLORA_EXPORT void get_addon(ScreensaverCallbacks* callbacks) {
  if (callbacks == nullptr) return;
  callbacks->Start = &StartCallback;
  callbacks->Render = &RenderCallback;
  callbacks->Extra = &ExtraCallback;
}

RILLORA_EXPORT int32_t Create(void* /*hostHandle*/, ScreensaverProps* props) {
  if (props == nullptr) return kStatusRefused;
  try {
    ScreensaverState& s = State();
    // A hand-over in the middle of a run may bring another device: what the
    // run created on the old one must not meet the new one.
    if (RunInProgress(s)) EndRun();
    s.addonPath = props->addonPath != nullptr ? props->addonPath : "";
    s.device = props->device;
    s.viewportWidth = props->viewportWidth;
    s.viewportHeight = props->viewportHeight;
    s.pixelRatio = props->pixelRatio;
    ScanPresets(s.Settings());
  } catch (...) {
  }
  return kStatusCreated;
}

RILLORA_EXPORT void Stop() {
  try {
    EndRun();
  } catch (...) {
  }
}

RILLORA_EXPORT void Destroy() {}

RILLORA_EXPORT int32_t GetStatus() { return kStatusOk; }

RILLORA_EXPORT bool HasSettings() { return true; }

RILLORA_EXPORT uint32_t GetSettings(HostSetting*** settings) {
  try {
    return GetSettingsImpl(State().Settings(), settings);
  } catch (...) {
    return 0;
  }
}

RILLORA_EXPORT void FreeSettings() {
  try {
    FreeSettingsImpl(State().Settings());
  } catch (...) {
  }
}

RILLORA_EXPORT int32_t SetSetting(const char* id, const void* value) {
  try {
    return SetSettingImpl(State().presetSetting, id, value);
  } catch (...) {
    return kStatusRefused;
  }
}
