#include "effects/effect_rain.h"

#include "maths/maths.h"

namespace rillora {

void EffectRain::Reset() { dropRate = RandomFloat() * 30.0f + 2.0f; }

void EffectRain::Apply() {
  if (!(RandomFloat() < dropRate / 60.0f)) return;
  // Separate statements: the draws are taken in exactly this order.
  const uint32_t colour = RandomPaletteColour(paletteMode);
  const float targetHeight = -2.0f - 2.0f * RandomFloat();
  const float radius = RandomFloat() * 0.5f + 0.5f;
  const float y = RandomFloat() * extentY + originY;
  const float x = RandomFloat() * extentX + originX;
  water->DisturbPoint(x, y, radius, targetHeight, colour);
}

}  // namespace rillora
