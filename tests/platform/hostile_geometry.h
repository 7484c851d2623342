// hostile_geometry.h — triangles of the kind a water surface grown out of
// bounds hands a device: finite but enormous coordinates (up to the largest
// float), the infinities and NaN, mixed with ordinary vertices in front of a
// perspective camera, so clipping meets edges whose ends lie 1e38 apart.
// Shared by the tests of every device.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx9/d3dx9.h"
#include "device_test_support.h"

namespace hostile_geometry {

using device_test::ColourVertex;

// A camera at the origin looking along +z, 90 degrees wide, near plane 1
// and far plane 100; world and view are the identity. Vertices at z 2 .. 5
// with |x|, |y| below z are in view.
inline void SetCamera(IDirect3DDevice9* d, float aspect) {
  D3DXMATRIX identity;
  D3DXMatrixTranslation(&identity, 0.0f, 0.0f, 0.0f);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, aspect, 1.0f, 100.0f);
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_PROJECTION, &projection);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Deterministic, so every device and build sees the same triangles.
class Numbers {
 public:
  explicit Numbers(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  float Unit() { return static_cast<float>(Next() & 0xFFFF) / 65535.0f; }

 private:
  uint32_t state_;
};

// A coordinate that overflows what clipping computes from it.
inline float Extreme(Numbers& n) {
  static const float kValues[] = {1e19f, 1e30f, 1e38f, 3e38f, FLT_MAX, 1.0f, 0.0f, 1e-30f};
  const float v = kValues[n.Next() % (sizeof(kValues) / sizeof(kValues[0]))];
  return n.Next() % 2 == 0 ? v : -v;
}

// One of the three kinds: an ordinary vertex in view, a vertex with
// extreme coordinates, or one with an infinity or NaN among them.
inline ColourVertex Vertex(Numbers& n, uint32_t colour) {
  const uint32_t kind = n.Next() % 8;
  if (kind < 3) {
    const float z = 2.0f + 3.0f * n.Unit();
    return ColourVertex{(2.0f * n.Unit() - 1.0f) * z, (2.0f * n.Unit() - 1.0f) * z, z, colour};
  }
  ColourVertex v{Extreme(n), Extreme(n), kind % 2 == 0 ? Extreme(n) : 3.0f, colour};
  if (kind == 7) {
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    (&v.x)[n.Next() % 3] = bad[n.Next() % 3];
  }
  return v;
}

// count triangles (a list), each with its own opaque colour.
inline std::vector<ColourVertex> Triangles(uint32_t seed, int count) {
  Numbers n(seed);
  std::vector<ColourVertex> v;
  for (int t = 0; t < count; ++t) {
    const uint32_t colour = 0xFF000000u | (n.Next() & 0xFFFFFFu);
    for (int k = 0; k < 3; ++k) v.push_back(Vertex(n, colour));
  }
  return v;
}

}  // namespace hostile_geometry
