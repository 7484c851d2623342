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
#include "device_test_support.h"
#include "gl/gl_device.h"

namespace gl_test {

using device_test::At;
using device_test::Channel;
using device_test::ColourVertex;
using device_test::DrawTriangles;
using device_test::DrawVertices;
using device_test::kColourFvf;
using device_test::kTexFvf;
using device_test::NdcX;
using device_test::NdcY;
using device_test::PixelAt;
using device_test::Releaser;
using device_test::TexturePtr;
using device_test::TexVertex;

using GlDevicePtr = std::unique_ptr<gl::GlDevice, Releaser>;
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

// Largest difference of the red, green and blue channels.
inline int MaxRgbDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

}  // namespace gl_test
