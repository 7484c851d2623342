// maths.h — the small shared maths of the plug-in: vectors, colours, random
// numbers and the single-precision helpers.
//
// Arithmetic is single precision. Sine, cosine, square root and absolute
// value of a float are taken in double precision and rounded back, so results
// do not depend on the float variants of the C library.
#pragma once

#include <cstdint>

#include "d3dx9/d3dx9.h"

namespace rillora {

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Four-float colour, channels nominally 0..1, in the order r, g, b, a.
struct ColourValue {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  ColourValue() = default;
  ColourValue(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}
  // Each 8-bit channel times 1/255 (rounded to a float first): 255 -> 1.0.
  explicit ColourValue(uint32_t argb);
  // Each channel clamped to 0..255, else trunc(value * 255 + 0.5) in double.
  uint32_t ToArgb() const;
  D3DCOLORVALUE ToD3D() const { return D3DCOLORVALUE{r, g, b, a}; }
};

// A random integer 0..32767 divided by 32767.0 in double, rounded to float:
// uniform over [0, 1] with both ends reachable.
float RandomFloat();

float SinF(float v);
float CosF(float v);
float SqrtF(float v);
float AbsF(float v);

// (x, y, z, 1) as a row vector times the matrix, first three components kept
// (no division by w); computed as the fourth row of Translation(point) * m.
void TransformPoint(Vector3* out, const Vector3& point, const D3DXMATRIX& m);

}  // namespace rillora
