// soft_test_support.h — small helpers for the software device's tests:
// owning device pointers, vertices placed in pixels, one-call draws and
// pixel reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "soft/soft_device.h"

namespace soft_test {

struct Releaser {
  void operator()(IUnknownLike* p) const {
    if (p != nullptr) p->Release();
  }
};
using DevicePtr = std::unique_ptr<soft::SoftwareDevice, Releaser>;
using TexturePtr = std::unique_ptr<IDirect3DTexture9, Releaser>;

inline DevicePtr MakeDevice(int width, int height, int threads = 3) {
  DevicePtr d(new soft::SoftwareDevice(width, height));
  d->SetThreadCount(threads);
  return d;
}

// FVF 0x42: position and diffuse colour.
struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// FVF 0x142: position, diffuse colour and one coordinate pair.
struct TexVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
constexpr DWORD kTexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// With identity transforms a vertex's x, y are normalized device
// coordinates; these map pixel positions (pixel centres at integers) there.
inline float NdcX(const soft::SoftwareDevice& d, float px) { return px * 2.0f / d.Width() - 1.0f; }
inline float NdcY(const soft::SoftwareDevice& d, float py) { return 1.0f - py * 2.0f / d.Height(); }

inline ColourVertex At(const soft::SoftwareDevice& d, float px, float py, float z, uint32_t colour) {
  return ColourVertex{NdcX(d, px), NdcY(d, py), z, colour};
}

// Copies the vertices into a new buffer and draws them; returns the draw's
// result. The device keeps the buffer alive while it is bound.
template <class V>
HRESULT DrawVertices(soft::SoftwareDevice* d, DWORD fvf, D3DPRIMITIVETYPE type, const std::vector<V>& vertices,
                     UINT primitives) {
  IDirect3DVertexBuffer9* vb = nullptr;
  const UINT bytes = static_cast<UINT>(sizeof(V) * vertices.size());
  if (FAILED(d->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_DEFAULT, &vb, nullptr))) return E_FAIL;
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, vertices.data(), bytes);
  vb->Unlock();
  d->SetFVF(fvf);
  d->SetStreamSource(0, vb, 0, sizeof(V));
  vb->Release();
  return d->DrawPrimitive(type, 0, primitives);
}

inline HRESULT DrawTriangles(soft::SoftwareDevice* d, const std::vector<ColourVertex>& v) {
  return DrawVertices(d, kColourFvf, D3DPT_TRIANGLELIST, v, static_cast<UINT>(v.size() / 3));
}

// Turns off lighting: vertices show their own colours.
inline void Unlit(soft::SoftwareDevice* d) { d->SetRenderState(D3DRS_LIGHTING, FALSE); }

inline uint32_t PixelAt(const soft::SoftwareDevice& d, int x, int y) {
  return d.Pixels()[static_cast<size_t>(y) * d.Width() + x];
}

inline std::vector<uint32_t> AllPixels(const soft::SoftwareDevice& d) {
  const uint32_t* p = d.Pixels();
  return std::vector<uint32_t>(p, p + static_cast<size_t>(d.Width()) * d.Height());
}

inline int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255u); }

// Largest difference of any of the four channels.
inline int MaxChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = Channel(a, shift) - Channel(b, shift);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

}  // namespace soft_test
