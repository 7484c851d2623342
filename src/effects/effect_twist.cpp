#include "effects/effect_twist.h"

#include "crt/crt.h"
#include "d3dx9/d3dx9.h"
#include "maths/maths.h"

namespace rillora {

namespace {
constexpr float kDentRadius = 1.0f;
constexpr float kDentHeight = -2.5f;

// (x, y) turned by angle about the coordinate origin, through a roll matrix.
Vector3 Rotate(float x, float y, float angle) {
  D3DXMATRIX turn;
  D3DXMatrixRotationYawPitchRoll(&turn, 0.0f, 0.0f, angle);
  Vector3 out;
  TransformPoint(&out, Vector3{x, y, 0.0f}, turn);
  return out;
}
}  // namespace

void EffectTwist::Reset() {
  pairSpin = RandomFloat() * 0.07f + 0.15f;
  armSpin = RandomFloat() * 0.005f + 0.001f;
  armCount = crt::rand() % 4 + 1;
  armSwing = RandomFloat() * 0.005f + 0.001f;
}

void EffectTwist::Apply() {
  const float frame = static_cast<float>(clock.FrameCount());
  // Half the distance between the two dents of a pair, along each axis; the
  // divisor is a double.
  const float pairOffset = static_cast<float>(static_cast<double>(minExtent) / 36.5);
  for (int32_t k = 0; k < armCount; ++k) {
    const float theta = static_cast<float>(2 * k) * kPiSwirl / static_cast<float>(armCount);
    const float phi = frame * armSpin + theta;
    const float rho = SinF(frame * armSwing) * (minExtent * 0.4f);
    const Vector3 c = Rotate(rho, 0.0f, phi);
    const float psi = frame * pairSpin;
    const Vector3 v = Rotate(pairOffset, pairOffset, psi);
    water->DisturbPoint(c.x + v.x, c.y + v.y, kDentRadius, kDentHeight, palette[2 * k]);
    water->DisturbPoint(c.x - v.x, c.y - v.y, kDentRadius, kDentHeight, palette[2 * k + 1]);
  }
}

}  // namespace rillora
