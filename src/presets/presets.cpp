// Placeholder until the presets land: the built-in defaults only.
#include "presets/presets.h"

#include "host/state.h"
#include "water/water_surface.h"

namespace rillora {

void ScanPresets() {}

void ResetPresetDefaults() {
  ScreensaverState& s = State();
  s.effectIndex = 0;
  s.effectFixed = false;
  s.frameCount = 0;
  s.nextEffectFrame = 0;
  s.wireframe = false;
  s.textureMode = false;
}

void LoadPreset() {
  ScreensaverState& s = State();
  ResetPresetDefaults();
  s.lightDirection = Vector3{0.0f, 0.6f, -0.8f};
  s.water = new WaterSurface(-10.0f, 10.0f, -10.0f, 10.0f, 50, 50, 0.0f, 0.5f, 0.05f, 1.0f, s.textureMode);
}

uint32_t GetSettingsImpl(HostSetting*** settings) {
  if (settings != nullptr) *settings = nullptr;
  return 0;
}
void FreeSettingsImpl() {}
int32_t SetSettingImpl(const char*, const void*) { return 4; }

}  // namespace rillora
