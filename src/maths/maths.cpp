/*
 * Converts colours between packed bytes and floats, scales random integers and applies matrices to
 * points. RandomFloat advances the crt::rand sequence, so adding or reordering draws changes the
 * values later callers get.
 */
#include "maths/maths.h"

#include <cmath>

#include "crt/crt.h"

namespace rillora {

namespace {
constexpr float kInv255 = 1.0f / 255.0f;  // 0x3B808081

uint32_t ChannelToByte(float value) {
  if (value >= 1.0f) return 255u;
  if (!(value > 0.0f)) return 0u;  // zero, negative, or not a number
  // Adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Values just below
  // 1 give 255, so no channel spills into its neighbour in ToArgb.
  return static_cast<uint32_t>(static_cast<double>(value) * 255.0 + 0.5);
}
}  // namespace

ColourValue::ColourValue(uint32_t argb)
    : r(static_cast<float>((argb >> 16) & 255u) * kInv255),
      g(static_cast<float>((argb >> 8) & 255u) * kInv255),
      b(static_cast<float>(argb & 255u) * kInv255),
      a(static_cast<float>((argb >> 24) & 255u) * kInv255) {}

uint32_t ColourValue::ToArgb() const {
  return ChannelToByte(a) << 24 | ChannelToByte(r) << 16 | ChannelToByte(g) << 8 | ChannelToByte(b);
}

float RandomFloat() { return static_cast<float>(static_cast<double>(crt::rand()) / 32767.0); }

float SinF(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
float CosF(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
float SqrtF(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }
float AbsF(float v) { return static_cast<float>(std::fabs(static_cast<double>(v))); }

void TransformPoint(Vector3* out, const Vector3& point, const D3DXMATRIX& m) {
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, point.x, point.y, point.z);
  D3DXMATRIX product;
  D3DXMatrixMultiply(&product, &translation, &m);
  // The result is written only after the point has been read, so out may refer to the same vector
  // as point.
  out->x = product._41;
  out->y = product._42;
  out->z = product._43;
}

}  // namespace rillora
