// d3dx9_math.cpp — the D3DX matrix and vector helpers.
//
// Row vectors, row-major matrices (m[row][column]), left-handed space,
// radians. Everything is single precision: each product and sum is rounded to
// a float as it is formed, left to right in the order written, and sine,
// cosine, tangent and square root are taken in double precision and rounded
// back to a float. The build forbids contraction into fused multiply-adds, so
// these results are the same bit for bit on every machine.
// Inputs are copied before the output is written, so an output may alias an
// input.
#include <cmath>

#include "d3dx9/d3dx9.h"

namespace {

float SinF(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
float CosF(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
float TanF(float v) { return static_cast<float>(std::tan(static_cast<double>(v))); }
float SqrtF(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }

D3DXVECTOR3 Subtract(const D3DVECTOR& a, const D3DVECTOR& b) { return D3DXVECTOR3(a.x - b.x, a.y - b.y, a.z - b.z); }

D3DXVECTOR3 Cross(const D3DVECTOR& a, const D3DVECTOR& b) {
  return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Dot(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void SetIdentity(D3DMATRIX* m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m->m[r][c] = (r == c) ? 1.0f : 0.0f;
  }
}

}  // namespace

// The length is sqrt(x*x + y*y + z*z): the squares and the two sums rounded to
// float in that order, the root taken in double and rounded to float. Each
// component is then divided by that float length (a division, not a
// multiplication by its reciprocal). A zero length gives (0, 0, 0).
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
  const D3DXVECTOR3 v = *pV;
  const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
  const float length = SqrtF(squared);
  if (length == 0.0f) {
    *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  } else {
    *pOut = D3DXVECTOR3(v.x / length, v.y / length, v.z / length);
  }
  return pOut;
}

// z = normalize(at - eye), x = normalize(cross(up, z)), y = cross(z, x); the
// axes are the matrix's columns and the fourth row moves the eye to the origin.
// An up parallel to the view direction gives x = (0, 0, 0): a degenerate view.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
  const D3DXVECTOR3 eye = *pEye;
  D3DXVECTOR3 zAxis = Subtract(*pAt, eye);
  D3DXVec3Normalize(&zAxis, &zAxis);
  D3DXVECTOR3 xAxis = Cross(*pUp, zAxis);
  D3DXVec3Normalize(&xAxis, &xAxis);
  const D3DXVECTOR3 yAxis = Cross(zAxis, xAxis);

  D3DMATRIX& m = *pOut;
  m._11 = xAxis.x;  m._12 = yAxis.x;  m._13 = zAxis.x;  m._14 = 0.0f;
  m._21 = xAxis.y;  m._22 = yAxis.y;  m._23 = zAxis.y;  m._24 = 0.0f;
  m._31 = xAxis.z;  m._32 = yAxis.z;  m._33 = zAxis.z;  m._34 = 0.0f;
  m._41 = -Dot(xAxis, eye);
  m._42 = -Dot(yAxis, eye);
  m._43 = -Dot(zAxis, eye);
  m._44 = 1.0f;
  return pOut;
}

// yScale = cot(fovy / 2) = 1 / tan(fovy / 2), xScale = yScale / aspect;
// depth zn..zf maps to 0..1 and clip w is the view z.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf) {
  const float yScale = 1.0f / TanF(fovy / 2.0f);
  const float xScale = yScale / Aspect;
  const float depthRange = zf - zn;
  D3DMATRIX& m = *pOut;
  for (auto& row : m.m) {
    for (float& element : row) element = 0.0f;
  }
  m._11 = xScale;
  m._22 = yScale;
  m._33 = zf / depthRange;
  m._34 = 1.0f;
  m._43 = -zn * zf / depthRange;
  return pOut;
}

// Rz(roll) * Rx(pitch) * Ry(yaw), written out element by element.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float Yaw, float Pitch, float Roll) {
  const float sr = SinF(Roll), cr = CosF(Roll);
  const float sp = SinF(Pitch), cp = CosF(Pitch);
  const float sy = SinF(Yaw), cy = CosF(Yaw);
  D3DMATRIX& m = *pOut;
  m._11 = cr * cy + sr * sp * sy;
  m._12 = sr * cp;
  m._13 = sr * sp * cy - cr * sy;
  m._14 = 0.0f;
  m._21 = cr * sp * sy - sr * cy;
  m._22 = cr * cp;
  m._23 = sr * sy + cr * sp * cy;
  m._24 = 0.0f;
  m._31 = cp * sy;
  m._32 = -sp;
  m._33 = cp * cy;
  m._34 = 0.0f;
  m._41 = 0.0f;
  m._42 = 0.0f;
  m._43 = 0.0f;
  m._44 = 1.0f;
  return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
  SetIdentity(pOut);
  pOut->_41 = x;
  pOut->_42 = y;
  pOut->_43 = z;
  return pOut;
}

// out[i][j] = M1[i][0]*M2[0][j] + M1[i][1]*M2[1][j] + M1[i][2]*M2[2][j] +
// M1[i][3]*M2[3][j], summed in that order into a temporary (out may be M1 or M2).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
  const D3DMATRIX a = *pM1;
  const D3DMATRIX b = *pM2;
  D3DMATRIX product;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      product.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  static_cast<D3DMATRIX&>(*pOut) = product;
  return pOut;
}
