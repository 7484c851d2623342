#include "host/state.h"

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

float AspectFactorFor(int32_t viewportWidth, int32_t viewportHeight, float pixelRatio) {
  const double quotient = static_cast<double>(viewportWidth) * static_cast<double>(pixelRatio) /
                          static_cast<double>(viewportHeight);
  // NaN (0 / 0) compares false and keeps 1; +infinity counts as wide.
  return quotient > 1.5 ? kWideAspectFactor : 1.0f;
}

}  // namespace rillora
