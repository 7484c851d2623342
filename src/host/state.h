// state.h — ScreensaverState, the plug-in's one global state record.
//
// Three groups of fields: those before the run fields, the run fields (which
// every Start resets to zero, and only those), and those after them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "effects/animation_effect.h"
#include "maths/maths.h"
#include "presets/presets.h"
#include "presets/setting_record.h"
#include "render/com_ptr.h"
#include "render/texture.h"
#include "water/water_surface.h"

namespace rillora {

struct ScreensaverState {
  // -- before the run fields --------------------------------------------
  int32_t paletteMode = 0;
  HostSetting** settingsArray = nullptr;
  float pixelRatio = 0.0f;
  float shininess = 0.4f;

  // -- run fields: Start sets every one to zero -------------------------
  std::unique_ptr<WaterSurface> water;
  int32_t effectIndex = 0;
  bool effectFixed = false;
  int32_t frameCount = 0;
  int32_t nextEffectFrame = 0;
  int32_t textureChangeFrames = 0;
  int32_t effectCount = 0;
  float aspectFactor = 0.0f;
  bool wireframe = false;
  bool textureMode = false;
  char textureName[kPathFieldSize] = {};
  char textureFolder[kPathFieldSize] = {};

  // -- after the run fields ---------------------------------------------
  IDirect3DDevice9* device = nullptr;  // the host's; never released
  uint32_t settingsCount = 0;
  int32_t viewportHeight = 0;
  int32_t viewportWidth = 0;
  EffectTable effects;  // null-terminated
  ComPtr<IDirect3DTexture9> texture;  // one reference
  SettingRecord presetSetting{kSettingTypeIndex, "preset", "30000"};
  Vector3 lightDirection{0.0f, 0.0f, 0.0f};
  std::string addonPath;
  std::vector<SettingRecord> settingsList;
  PictureFolderListing pictureListing;  // emptied when a run ends

  // Sets exactly the run fields (water .. textureFolder) to zero, null,
  // false and the empty string. Start ends any run before, so there is no
  // surface left to delete then.
  void ResetRunFields();

  // The fields the presets' discovery and the settings exchange work on.
  PresetSettings Settings();
  // Where this run's pictures come from.
  TextureSource Pictures() const;
  // The fields a preset sets, as they stand, and back.
  PresetLook Look() const;
  void SetLook(const PresetLook& look);
};

// The one instance, alive from library load to unload.
ScreensaverState& State();

// The wide-viewport factor (the float with bits 0x3F400C4B, not 0.75).
constexpr float kWideAspectFactor = 0.7501876f;

// 1, or kWideAspectFactor when width * ratio / height > 1.5 in double.
float AspectFactorFor(int32_t viewportWidth, int32_t viewportHeight, float pixelRatio);

}  // namespace rillora
