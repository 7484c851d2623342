/*
 * Holds the one state record that the entry points and the frame driver share, and converts
 * between it and the smaller records other modules take. A starting run clears the run fields,
 * hands the preset loader a copy from Look, and stores the result with SetLook.
 */
#include "host/state.h"

#include <cstring>

namespace rillora {

namespace {
ScreensaverState g_state;
}  // namespace

ScreensaverState& State() { return g_state; }

void ScreensaverState::ResetRunFields() {
  water = nullptr;
  effectIndex = 0;
  effectFixed = false;
  frameCount = 0;
  nextEffectFrame = 0;
  textureChangeFrames = 0;
  effectCount = 0;
  aspectFactor = 0.0f;
  wireframe = false;
  textureMode = false;
  textureName[0] = '\0';
  textureFolder[0] = '\0';
  // Zero the whole buffers, not only their first byte, so nothing of the
  // previous run's names survives behind the terminator.
  for (char& c : textureName) c = '\0';
  for (char& c : textureFolder) c = '\0';
}

PresetSettings ScreensaverState::Settings() {
  return PresetSettings{addonPath, presetSetting, settingsList, settingsArray, settingsCount};
}

TextureSource ScreensaverState::Pictures() const {
  // strnlen stops at the buffer's size, so even a field without a terminator would give a bounded
  // view.
  return TextureSource{addonPath, std::string_view(textureName, strnlen(textureName, sizeof(textureName))),
                       std::string_view(textureFolder, strnlen(textureFolder, sizeof(textureFolder)))};
}

PresetLook ScreensaverState::Look() const {
  PresetLook look;
  look.wireframe = wireframe;
  look.effectIndex = effectIndex;
  look.effectFixed = effectFixed;
  look.textureChangeFrames = textureChangeFrames;
  look.textureMode = textureMode;
  std::memcpy(look.textureName, textureName, sizeof(textureName));
  std::memcpy(look.textureFolder, textureFolder, sizeof(textureFolder));
  look.lightDirection = lightDirection;
  // ResetRunFields leaves shininess alone, so when a preset names none, the value of the run
  // before passes through here and stays in force.
  look.shininess = shininess;
  return look;
}

void ScreensaverState::SetLook(const PresetLook& look) {
  wireframe = look.wireframe;
  effectIndex = look.effectIndex;
  effectFixed = look.effectFixed;
  textureChangeFrames = look.textureChangeFrames;
  textureMode = look.textureMode;
  std::memcpy(textureName, look.textureName, sizeof(textureName));
  std::memcpy(textureFolder, look.textureFolder, sizeof(textureFolder));
  lightDirection = look.lightDirection;
  shininess = look.shininess;
}

float AspectFactorFor(int32_t viewportWidth, int32_t viewportHeight, float pixelRatio) {
  // With pixelRatio 1, 1920 x 1080 gives 1.78 and the wide factor; 1024 x 768 gives 1.33 and 1. A
  // quotient of exactly 1.5 also gives 1.
  const double quotient = static_cast<double>(viewportWidth) * static_cast<double>(pixelRatio) /
                          static_cast<double>(viewportHeight);
  // NaN (0 / 0) compares false and keeps 1; +infinity counts as wide.
  return quotient > 1.5 ? kWideAspectFactor : 1.0f;
}

}  // namespace rillora
