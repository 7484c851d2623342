// device_test_support.h — what the tests of every drawing device share:
// owning pointers, vertex layouts, vertices placed in pixels, one-call draws
// and pixel reads. A device here is any IDirect3DDevice9 with Width(),
// Height() and Pixels() (ARGB, top row first).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"

namespace device_test {

struct Releaser {
  void operator()(IUnknownLike* p) const {
    if (p != nullptr) p->Release();
  }
};
using TexturePtr = std::unique_ptr<IDirect3DTexture9, Releaser>;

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
template <class Device>
float NdcX(const Device& d, float px) {
  return px * 2.0f / d.Width() - 1.0f;
}
template <class Device>
float NdcY(const Device& d, float py) {
  return 1.0f - py * 2.0f / d.Height();
}

template <class Device>
ColourVertex At(const Device& d, float px, float py, float z, uint32_t colour) {
  return ColourVertex{NdcX(d, px), NdcY(d, py), z, colour};
}

// Copies the vertices into a new buffer and draws them; returns the draw's
// result. The device keeps the buffer alive while it is bound.
template <class V>
HRESULT DrawVertices(IDirect3DDevice9* d, DWORD fvf, D3DPRIMITIVETYPE type, const std::vector<V>& vertices,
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

inline HRESULT DrawTriangles(IDirect3DDevice9* d, const std::vector<ColourVertex>& v) {
  return DrawVertices(d, kColourFvf, D3DPT_TRIANGLELIST, v, static_cast<UINT>(v.size() / 3));
}

template <class Device>
uint32_t PixelAt(const Device& d, int x, int y) {
  return d.Pixels()[static_cast<size_t>(y) * d.Width() + x];
}

inline int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255u); }

}  // namespace device_test
