/*
 * Works out one moving point from the frame counter and disturbs the water at its turned copies.
 * Until Reset has run the count is zero and nothing is disturbed.
 */
#include "effects/effect_swirl.h"

#include "crt/crt.h"
#include "d3dx9/d3dx9.h"
#include "maths/maths.h"

namespace rillora {

namespace {
constexpr float kVortexRadius = 2.5f;
constexpr float kVortexDepth = 2.5f;
}  // namespace

void EffectSwirl::Reset() {
  alternate = crt::rand() % 2 == 0;
  vortexCount = crt::rand() % 3 + 1;
  // Doubling keeps the count even, so signs still alternate where the circle closes: 3 becomes 6,
  // and vortex 5 is pressed beside raised vortex 0.
  if (alternate) vortexCount *= 2;
}

void EffectSwirl::Apply() {
  const float frame = static_cast<float>(clock.FrameCount());
  for (int32_t k = 0; k < vortexCount; ++k) {
    const float theta = static_cast<float>(2 * k) * kPiSwirl / static_cast<float>(vortexCount);
    const float bx = SinF(frame * 0.035f) * (minExtent * 0.35f) + centreX;
    const float by = CosF(frame * 0.045f) * (minExtent * 0.35f) + centreY;

    D3DXMATRIX turn;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.0f, 0.0f, theta);
    Vector3 p;
    TransformPoint(&p, Vector3{bx, by, 0.0f}, turn);

    const bool raise = alternate && k % 2 == 0;
    const float targetHeight = raise ? kVortexDepth : -kVortexDepth;
    water->DisturbPoint(p.x, p.y, kVortexRadius, targetHeight, palette[k]);
  }
}

}  // namespace rillora
