// effect_pelu_logo.h — the host's logo, drawn into the water once per run as
// a timed sequence: a raised band swept across the middle (frames 0..49 of
// the run), small marks tracing the emblem (50..99), an orange dot sliding
// across (100..144); after that the surface is left to settle. No randomness
// and no palette: the colours are fixed. Every x offset is scaled by the
// viewport's aspect factor.
#pragma once

#include <cstdint>

#include "effects/animation_effect.h"

namespace rillora {

constexpr uint32_t kLogoBandColour = 0xff364566u;
constexpr uint32_t kLogoGreenColour = 0xff85c226u;
constexpr uint32_t kLogoPaleColour = 0xffbdd1e3u;
constexpr uint32_t kLogoDotColour = 0xffd9822eu;

class EffectPeluLogo : public AnimationEffect {
 public:
  // Run bounds 200 / 201: a logo run in rotation lasts exactly 201 frames.
  void Reset() override;
  // The phase for d = frameCount - startFrame.
  void Apply() override;

 private:
  void DrawBand(int32_t d) const;
  void DrawEmblem(int32_t d) const;
  void DrawDot(int32_t d) const;
};

}  // namespace rillora
