// gl_test_support.h — helpers for the OpenGL device's tests: devices on
// llvmpipe that skip the test (with the reason) where EGL cannot give one,
// vertices placed in pixels, one-call draws and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "gl/gl_device.h"

namespace gl_test {

struct Releaser {
  void operator()(IUnknownLike* p) const {
    if (p != nullptr) p->Release();
  }
};
using GlDevicePtr = std::unique_ptr<gl::GlDevice, Releaser>;
using TexturePtr = std::unique_ptr<IDirect3DTexture9, Releaser>;
using BufferPtr = std::unique_ptr<IDirect3DVertexBuffer9, Releaser>;

// A device on llvmpipe (the EGL device Mesa marks as software), so results
// do not depend on a graphics card; null with the reason when there is none.
inline GlDevicePtr MakeGlDevice(int width, int height, std::string* reason) {
  return GlDevicePtr(gl::GlDevice::Create(width, height, gl::GlBackend::kSoftware, reason));
}

// Declares `name`, a GlDevicePtr of the given size, or skips the test.
#define GL_DEVICE_OR_SKIP(name, width, height)                              \
  std::string name##Reason;                                                 \
  gl_test::GlDevicePtr name = gl_test::MakeGlDevice(width, height, &name##Reason); \
  if (name == nullptr) GTEST_SKIP() << "no OpenGL device: " << name##Reason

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

// FVF 0x104: pre-transformed position (pixels, depth, 1/w) and coordinates.
struct ScreenVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// FVF 0x12: position and normal, lit from the material.
struct NormalVertex {
  float x, y, z;
  float nx, ny, nz;
};
constexpr DWORD kNormalFvf = D3DFVF_XYZ | D3DFVF_NORMAL;

// With identity transforms a vertex's x, y are normalized device
// coordinates; these map pixel positions (pixel centres at integers) there.
inline float NdcX(const gl::GlDevice& d, float px) { return px * 2.0f / d.Width() - 1.0f; }
inline float NdcY(const gl::GlDevice& d, float py) { return 1.0f - py * 2.0f / d.Height(); }

inline ColourVertex At(const gl::GlDevice& d, float px, float py, float z, uint32_t colour) {
  return ColourVertex{NdcX(d, px), NdcY(d, py), z, colour};
}

// Copies the vertices into a new buffer and draws them; returns the draw's
// result. The device keeps the buffer alive while it is bound.
template <class V>
HRESULT DrawVertices(gl::GlDevice* d, DWORD fvf, D3DPRIMITIVETYPE type, const std::vector<V>& vertices,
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

inline HRESULT DrawTriangles(gl::GlDevice* d, const std::vector<ColourVertex>& v) {
  return DrawVertices(d, kColourFvf, D3DPT_TRIANGLELIST, v, static_cast<UINT>(v.size() / 3));
}

// A texture of the device filled from 0xAARRGGBB rows, top row first.
inline TexturePtr MakeTexture(gl::GlDevice* d, int width, int height, const std::vector<uint32_t>& texels,
                              D3DFORMAT format = D3DFMT_A8R8G8B8) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(d->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
  D3DLOCKED_RECT locked;
  texture->LockRect(0, &locked, nullptr, 0);
  for (int y = 0; y < height; ++y) {
    std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, &texels[size_t(y) * width],
                size_t(width) * 4);
  }
  texture->UnlockRect(0);
  return TexturePtr(texture);
}

inline uint32_t PixelAt(const gl::GlDevice& d, int x, int y) {
  return d.Pixels()[static_cast<size_t>(y) * d.Width() + x];
}

inline int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255u); }

// Largest difference of the red, green and blue channels.
inline int MaxRgbDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

}  // namespace gl_test
