// The software device's calls: bad input drawing nothing, resource
// refusals, Clear's areas, the documented defaults, references, and frames
// written as PNG files.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "soft/png_writer.h"
#include "soft/thread_pool.h"
#include "soft_test_support.h"

namespace {

using namespace soft_test;

constexpr uint32_t kBackground = 0xFF102030u;
constexpr uint32_t kRed = 0xFFFF0000u;

DevicePtr UnlitDevice(int w = 32, int h = 32) {
  DevicePtr d = MakeDevice(w, h);
  Unlit(d.get());
  d->ClearTarget(kBackground);
  return d;
}

int CountNot(const soft::SoftwareDevice& d, uint32_t colour) {
  int n = 0;
  for (uint32_t p : AllPixels(d)) n += p != colour;
  return n;
}

// A triangle list of two triangles covering most of a 32 x 32 target.
std::vector<ColourVertex> TwoTriangles(const soft::SoftwareDevice& d) {
  return {At(d, 1, 1, 0.5f, kRed),  At(d, 31, 1, 0.5f, kRed),  At(d, 1, 31, 0.5f, kRed),
          At(d, 31, 1, 0.5f, kRed), At(d, 31, 31, 0.5f, kRed), At(d, 1, 31, 0.5f, kRed)};
}

IDirect3DVertexBuffer9* Buffer(soft::SoftwareDevice* d, const std::vector<ColourVertex>& v) {
  IDirect3DVertexBuffer9* vb = nullptr;
  const UINT bytes = static_cast<UINT>(v.size() * sizeof(ColourVertex));
  EXPECT_EQ(d->CreateVertexBuffer(bytes, 0, kColourFvf, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, v.data(), bytes);
  vb->Unlock();
  return vb;
}

TEST(SoftDevice, BadDrawsAreRefusedAndDrawNothing) {
  struct Case {
    const char* name;
    bool bind;
    DWORD fvf;
    UINT stride;
    D3DPRIMITIVETYPE type;
    UINT start;
    UINT count;
  };
  const UINT stride = sizeof(ColourVertex);
  const Case cases[] = {
      {"no stream", false, kColourFvf, stride, D3DPT_TRIANGLELIST, 0, 2},
      // XYZW is read only by vertex shaders; the stride and length fit.
      {"position with w", true, 0x4002 | D3DFVF_DIFFUSE, 20, D3DPT_TRIANGLELIST, 0, 1},
      {"normal with a transformed position", true, D3DFVF_XYZRHW | D3DFVF_NORMAL, 28, D3DPT_TRIANGLELIST, 0, 1},
      {"no position", true, D3DFVF_DIFFUSE, stride, D3DPT_TRIANGLELIST, 0, 2},
      {"count beyond the buffer", true, kColourFvf, stride, D3DPT_TRIANGLELIST, 0, 3},
      {"start beyond the buffer", true, kColourFvf, stride, D3DPT_TRIANGLELIST, 4, 1},
      {"count that overflows", true, kColourFvf, stride, D3DPT_TRIANGLESTRIP, 0, 0xFFFFFFFFu},
      {"stride shorter than a vertex", true, kColourFvf, 12, D3DPT_TRIANGLELIST, 0, 1},
      {"unknown primitive type", true, kColourFvf, stride, static_cast<D3DPRIMITIVETYPE>(9), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = UnlitDevice();
    IDirect3DVertexBuffer9* vb = Buffer(d.get(), TwoTriangles(*d));
    if (c.bind) d->SetStreamSource(0, vb, 0, c.stride);
    d->SetFVF(c.fvf);
    EXPECT_EQ(d->DrawPrimitive(c.type, c.start, c.count), D3DERR_INVALIDCALL);
    EXPECT_EQ(CountNot(*d, kBackground), 0);
    vb->Release();
  }
}

TEST(SoftDevice, GoodDrawOfTheSameBufferDraws) {
  // The control for the case above: the same buffer, bound and in range.
  DevicePtr d = UnlitDevice();
  IDirect3DVertexBuffer9* vb = Buffer(d.get(), TwoTriangles(*d));
  d->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  d->SetFVF(kColourFvf);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  EXPECT_EQ(CountNot(*d, kBackground), 30 * 30);
  vb->Release();
}

// A geometry job that runs out of memory (on the caller's thread with one
// thread, on a worker with several) leaves its draw out of the picture, lets
// the others draw, and the device's next draw or Clear reports it once.
TEST(SoftDevice, AGeometryJobOutOfMemoryFailsTheNextCallOnce) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    DevicePtr d = UnlitDevice();
    d->SetThreadCount(threads);
    const std::vector<ColourVertex> v = TwoTriangles(*d);
    IDirect3DVertexBuffer9* vb = Buffer(d.get(), v);
    d->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
    d->SetFVF(kColourFvf);
    d->FailNextJobsForTesting(1);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);  // queued; fails in its job
    EXPECT_EQ(CountNot(*d, kBackground), 0);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), E_OUTOFMEMORY);  // reported, and not drawn
    EXPECT_EQ(CountNot(*d, kBackground), 0);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    EXPECT_EQ(CountNot(*d, kBackground), 30 * 30);
    // A draw after the failing one in the same flush still draws.
    d->ClearTarget(kBackground);
    d->FailNextJobsForTesting(1);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 3, 1), D3D_OK);
    const int drawn = CountNot(*d, kBackground);
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 30 * 30);
    const D3DRECT all{0, 0, 32, 32};
    EXPECT_EQ(d->Clear(1, &all, D3DCLEAR_TARGET, kRed, 1.0f, 0), E_OUTOFMEMORY);
    EXPECT_EQ(PixelAt(*d, 0, 0), kBackground);
    vb->Release();
  }
}

TEST(SoftDevice, VerticesWithNanOrInfinityAreDroppedWithTheirTriangles) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    DevicePtr d = UnlitDevice();
    // A strip of four triangles down the target; vertex 4 is broken, so
    // triangles 2 and 3 go and 0 and 1 (rows 1..10) stay.
    std::vector<ColourVertex> v;
    for (int row = 0; row < 3; ++row) {
      v.push_back(At(*d, 1, 1 + 10.0f * row, 0.5f, kRed));
      v.push_back(At(*d, 31, 1 + 10.0f * row, 0.5f, kRed));
    }
    v[4].x = bad;
    ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLESTRIP, v, 4), D3D_OK);
    EXPECT_EQ(CountNot(*d, kBackground), 30 * 10);
    EXPECT_EQ(PixelAt(*d, 5, 5), kRed);
    EXPECT_EQ(PixelAt(*d, 5, 15), kBackground);
  }
}

// Long draws are queued in pieces; the pieces must join without gaps and a
// strip's winding must carry across them.
TEST(SoftDevice, LongStripsAndFansDrawWhole) {
  const int n = 40000;
  {
    SCOPED_TRACE("strip");
    DevicePtr d = UnlitDevice();
    std::vector<ColourVertex> v;
    for (int i = 0; i <= n / 2; ++i) {
      const float x = 1.0f + 30.0f * i / (n / 2);
      v.push_back(At(*d, x, 30, 0.5f, kRed));
      v.push_back(At(*d, x, 2, 0.5f, kRed));
    }
    ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLESTRIP, v, n), D3D_OK);
    EXPECT_EQ(CountNot(*d, kBackground), 30 * 28);
    EXPECT_EQ(PixelAt(*d, 1, 2), kRed);
    EXPECT_EQ(PixelAt(*d, 30, 29), kRed);
  }
  {
    SCOPED_TRACE("fan");
    DevicePtr d = UnlitDevice();
    std::vector<ColourVertex> v = {At(*d, 16, 16, 0.5f, kRed)};
    for (int i = 0; i <= n; ++i) {
      const double t = 6.283185307179586 * i / n;
      v.push_back(At(*d, static_cast<float>(16 + 14 * std::cos(t)), static_cast<float>(16 + 14 * std::sin(t)), 0.5f,
                     kRed));
    }
    ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLEFAN, v, n), D3D_OK);
    int wrong = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double r = std::hypot(x - 16.0, y - 16.0);
        if (r < 13.5) wrong += PixelAt(*d, x, y) != kRed;
        if (r > 14.5) wrong += PixelAt(*d, x, y) != kBackground;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SoftDevice, AbsurdResourcesAreRefused) {
  DevicePtr d = MakeDevice(8, 8);
  struct TextureCase {
    const char* name;
    UINT w, h, levels;
    D3DFORMAT format;
  };
  const TextureCase textures[] = {
      {"zero width", 0, 4, 1, D3DFMT_A8R8G8B8},
      {"zero height", 4, 0, 1, D3DFMT_A8R8G8B8},
      {"too wide", 16385, 1, 1, D3DFMT_A8R8G8B8},
      {"absurd", 0x40000000u, 0x40000000u, 1, D3DFMT_A8R8G8B8},
      {"unknown format", 4, 4, 1, D3DFMT_UNKNOWN},
      {"more levels than the chain", 4, 4, 4, D3DFMT_A8R8G8B8},
  };
  for (const TextureCase& c : textures) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{16});  // must be reset
    EXPECT_EQ(d->CreateTexture(c.w, c.h, c.levels, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
  }
  for (const UINT length : {0u, (64u << 20) + 1, 0xFFFFFFFFu, 20u /* shorter than one 0x52 vertex */}) {
    SCOPED_TRACE(length);
    IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t{16});
    // Lengths are checked against the format: 0 bytes is refused for a
    // buffer of vertices of a format, not for one without.
    const DWORD fvf = length == 20u || length == 0u ? D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE : 0;
    EXPECT_EQ(d->CreateVertexBuffer(length, 0, fvf, D3DPOOL_DEFAULT, &vb, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb, nullptr);
  }
  EXPECT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST(SoftDevice, VertexBufferLockRules) {
  DevicePtr d = MakeDevice(8, 8);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vb->Lock(64, 0, &p, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(vb->Lock(16, 0, &p, 0), D3D_OK);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Release(), 0u);
}

TEST(SoftDevice, ClearAreas) {
  const uint32_t kBlue = 0xFF0000FFu;
  struct Case {
    const char* name;
    DWORD count;
    std::vector<D3DRECT> rects;
    bool nullRects;
    int expectedCleared;
  };
  const Case cases[] = {
      {"whole target", 0, {}, true, 40 * 30},
      {"count without rectangles clears all", 1, {}, true, 40 * 30},
      {"rectangles with count 0 clear nothing", 0, {{0, 0, 10, 10}}, false, 0},
      {"half-open rectangle", 1, {{5, 6, 15, 9}}, false, 10 * 3},
      {"cut to the target", 1, {{30, 20, 60, 50}}, false, 10 * 10},
      {"two rectangles", 2, {{0, 0, 2, 2}, {38, 28, 40, 30}}, false, 8},
      {"inverted rectangle", 1, {{10, 10, 5, 5}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = MakeDevice(40, 30);
    d->ClearTarget(kBackground);
    EXPECT_EQ(d->Clear(c.count, c.nullRects ? nullptr : c.rects.data(), D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
    EXPECT_EQ(CountNot(*d, kBackground), c.expectedCleared);
  }
  DevicePtr d = MakeDevice(4, 4);
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  // Depth alone leaves the colour.
  d->ClearTarget(kBackground);
  ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, kBlue, 0.25f, 0), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 1, 1), kBackground);
  EXPECT_EQ(d->Depth()[5], 0.25f);
}

// A fresh device shows the documented defaults in what it draws.
TEST(SoftDevice, DefaultStates) {
  struct ShadedVertex {
    float x, y, z;
    uint32_t diffuse, specular;
  };
  DevicePtr d = MakeDevice(32, 32);
  d->ClearTarget(kBackground);
  // Lighting is on by default: without lights an unlit-looking triangle is
  // black. Then, lit off, later draws show the other defaults.
  DrawTriangles(d.get(), {At(*d, 1, 1, 0.5f, kRed), At(*d, 8, 1, 0.5f, kRed), At(*d, 1, 8, 0.5f, kRed)});
  EXPECT_EQ(PixelAt(*d, 2, 2), 0xFF000000u);
  Unlit(d.get());
  // Culling removes counter-clockwise triangles.
  DrawTriangles(d.get(), {At(*d, 10, 1, 0.5f, kRed), At(*d, 10, 8, 0.5f, kRed), At(*d, 17, 1, 0.5f, kRed)});
  EXPECT_EQ(PixelAt(*d, 11, 2), kBackground);
  // Depth test on with writes, less-or-equal: an equal depth draws, a
  // farther one does not.
  DrawTriangles(d.get(), {At(*d, 20, 1, 0.5f, kRed), At(*d, 31, 1, 0.5f, kRed), At(*d, 20, 12, 0.5f, kRed)});
  DrawTriangles(d.get(), {At(*d, 20, 1, 0.5f, 0xFF00FF00u), At(*d, 31, 1, 0.5f, 0xFF00FF00u),
                          At(*d, 20, 12, 0.5f, 0xFF00FF00u)});
  DrawTriangles(d.get(), {At(*d, 20, 1, 0.7f, 0xFF0000FFu), At(*d, 31, 1, 0.7f, 0xFF0000FFu),
                          At(*d, 20, 12, 0.7f, 0xFF0000FFu)});
  EXPECT_EQ(PixelAt(*d, 22, 3), 0xFF00FF00u);
  // Gouraud shading; specular off, so the vertex specular is not added.
  const std::vector<ShadedVertex> v = {{NdcX(*d, 1), NdcY(*d, 16), 0.5f, 0xFF000000u, 0xFFFFFFFFu},
                                       {NdcX(*d, 31), NdcY(*d, 16), 0.5f, 0xFFFF0000u, 0xFFFFFFFFu},
                                       {NdcX(*d, 1), NdcY(*d, 31), 0.5f, 0xFF000000u, 0xFFFFFFFFu}};
  DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, D3DPT_TRIANGLELIST, v, 1);
  EXPECT_EQ(PixelAt(*d, 16, 17) & 0xFF00FFFFu, 0xFF000000u);
  EXPECT_NEAR(Channel(PixelAt(*d, 16, 17), 16), 128, 2);
  EXPECT_EQ(d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(3), 0), D3DERR_INVALIDCALL);
}

TEST(SoftDevice, ReferenceCounts) {
  soft::SoftwareDevice* d = new soft::SoftwareDevice(8, 8);
  EXPECT_EQ(d->AddRef(), 2u);
  EXPECT_EQ(d->Release(), 1u);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(96, 0, kColourFvf, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  d->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  EXPECT_EQ(vb->Release(), 1u);  // the binding holds the last reference
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  d->SetTexture(0, t);
  d->SetTexture(0, nullptr);
  EXPECT_EQ(t->AddRef(), 2u);
  EXPECT_EQ(t->Release(), 1u);
  // Freeing the device releases its bindings; a texture that outlives it
  // can still be locked and released.
  d->SetTexture(0, t);
  EXPECT_EQ(d->Release(), 0u);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  t->UnlockRect(0);
  EXPECT_EQ(t->Release(), 0u);
}

TEST(SoftDevice, ForeignObjectsAreRefused) {
  DevicePtr a = MakeDevice(8, 8);
  DevicePtr b = MakeDevice(8, 8);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(a->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(b->SetTexture(0, t), D3DERR_INVALIDCALL);
  EXPECT_EQ(a->SetTexture(16, t), D3DERR_INVALIDCALL);  // samplers are 0 .. 15
  t->Release();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(a->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  EXPECT_EQ(b->SetStreamSource(0, vb, 0, 16), D3DERR_INVALIDCALL);
  EXPECT_EQ(a->SetStreamSource(16, vb, 0, 16), D3DERR_INVALIDCALL);  // streams are 0 .. 15
  vb->Release();
}

TEST(SoftDevice, EmptyOrAbsurdTargetDrawsNothing) {
  for (const auto& size : std::vector<std::pair<int, int>>{{0, 0}, {-5, 10}, {100000, 10}}) {
    DevicePtr d(new soft::SoftwareDevice(size.first, size.second));
    EXPECT_EQ(d->Width(), 0);
    EXPECT_EQ(d->Height(), 0);
    Unlit(d.get());
    d->ClearTarget(kRed);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    const std::vector<ColourVertex> v = {{-1, 1, 0.5f, kRed}, {1, 1, 0.5f, kRed}, {-1, -1, 0.5f, kRed}};
    EXPECT_EQ(DrawTriangles(d.get(), v), D3D_OK);
    d->Pixels();
  }
}

// [SECTION] PNG frames

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SoftPng, FramesRoundTripThroughTheDecoder) {
  // 6 x 5, asymmetric, every channel distinct: catches flips and swaps.
  std::vector<uint32_t> argb(30);
  for (int k = 0; k < 30; ++k) argb[k] = (0x10u + k) << 24 | (k * 8u) << 16 | (255u - k * 5) << 8 | (k * 3u + 1);
  const std::string dir = testing::TempDir();
  for (const auto channels : {soft::PngChannels::kOpaqueRgb, soft::PngChannels::kRgba}) {
    const bool rgba = channels == soft::PngChannels::kRgba;
    SCOPED_TRACE(rgba ? "RGBA" : "RGB");
    const std::string path = dir + (rgba ? "/soft_png_rgba.png" : "/soft_png_rgb.png");
    std::string error;
    ASSERT_TRUE(soft::WritePng(path, argb.data(), 6, 5, &error, channels)) << error;
    const std::vector<uint8_t> file = ReadFile(path);
    DevicePtr d = MakeDevice(4, 4);
    IDirect3DTexture9* raw = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(d.get(), file.data(), static_cast<UINT>(file.size()), &raw), D3D_OK);
    TexturePtr t(raw);
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    ASSERT_EQ(desc.Width, 6u);
    ASSERT_EQ(desc.Height, 5u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        uint32_t got = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
        if (desc.Format == D3DFMT_X8R8G8B8) got |= 0xFF000000u;
        const uint32_t want = rgba ? argb[y * 6 + x] : (argb[y * 6 + x] | 0xFF000000u);
        EXPECT_EQ(got, want) << x << "," << y;
      }
    }
    t->UnlockRect(0);
    std::remove(path.c_str());
  }
}

TEST(SoftPng, FailuresAreReported) {
  const uint32_t pixel = 0xFFFFFFFFu;
  std::string error;
  EXPECT_FALSE(soft::WritePng(testing::TempDir() + "/x.png", nullptr, 1, 1, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(soft::WritePng(testing::TempDir() + "/x.png", &pixel, 0, 1, &error));
  EXPECT_FALSE(soft::WritePng(testing::TempDir() + "/x.png", &pixel, 1, -3, nullptr));
  error.clear();
  const std::string missing = testing::TempDir() + "/no/such/folder/x.png";
  EXPECT_FALSE(soft::WritePng(missing, &pixel, 1, 1, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
  EXPECT_FALSE(std::ifstream(missing).good());
}

}  // namespace

// [SECTION] The thread pool

// Back-to-back jobs of varying sizes: every index of every job runs exactly
// once, and each Run returns only when its job is done. Idle workers race
// the next job here, as they do between a frame's phases; every other job
// says another follows, so workers still polling for it race the workers
// woken for it.
TEST(SoftThreadPool, BackToBackJobsRunEveryIndexOnce) {
  soft::ThreadPool pool(12);
  std::vector<std::atomic<int>> hits(700);
  for (int run = 0; run < 6000; ++run) {
    const int count = 1 + (run * 7919) % 700;
    for (int k = 0; k < count; ++k) hits[k].store(0, std::memory_order_relaxed);
    pool.Run(count, [&](int i) { hits[i].fetch_add(1, std::memory_order_relaxed); },
             soft::JobHints{-1, run % 2 == 0});
    int wrong = 0;
    for (int k = 0; k < count; ++k) wrong += hits[k].load(std::memory_order_relaxed) != 1;
    ASSERT_EQ(wrong, 0) << "run " << run << " of " << count;
  }
}

// Start hands a job out and returns; Wait finishes what the workers have
// not taken. Every index still runs exactly once, whichever threads take
// them, each job reports threads inside the pool, and a job started and
// waited for mixes freely with plain runs.
TEST(SoftThreadPool, StartedJobsRunEveryIndexOnceAndReportTheirThread) {
  for (const int threads : {1, 2, 12}) {
    soft::ThreadPool pool(threads);
    std::vector<std::atomic<int>> hits(300);
    std::atomic<int> badThread{0};
    for (int run = 0; run < 2000; ++run) {
      const int count = 1 + (run * 7919) % 300;
      for (int k = 0; k < count; ++k) hits[k].store(0, std::memory_order_relaxed);
      auto job = [&](int i, int thread) {
        if (thread < 0 || thread >= pool.Size()) badThread.fetch_add(1);
        hits[i].fetch_add(1, std::memory_order_relaxed);
      };
      if (run % 3 == 0) {
        pool.Run(count, job);
      } else {
        pool.Start(count, job);
        if (run % 3 == 2) std::this_thread::yield();  // the caller busy elsewhere
        pool.Wait();
      }
      ASSERT_TRUE(pool.Done());
      int wrong = 0;
      for (int k = 0; k < count; ++k) wrong += hits[k].load(std::memory_order_relaxed) != 1;
      ASSERT_EQ(wrong, 0) << threads << " threads, run " << run << " of " << count;
    }
    EXPECT_EQ(badThread.load(), 0) << threads << " threads";
  }
}

// A job wakes only the workers it asked for, the lowest-numbered: the
// others stay asleep and never run an item. Between jobs that say nothing
// follows, workers go to sleep, so each job wakes its helpers again.
TEST(SoftThreadPool, JobsWakeOnlyTheWorkersTheyAskFor) {
  struct Case {
    int count, helpers;
    int most;  // the highest thread that may run an item
  };
  for (const Case c : {Case{100, 0, 0}, Case{100, 2, 2}, Case{3, -1, 2}, Case{100, 50, 7}}) {
    soft::ThreadPool pool(8);
    for (int run = 0; run < 50; ++run) {
      std::atomic<int> highest{0};
      std::atomic<int> done{0};
      pool.Run(c.count, [&](int, int thread) {
        int h = highest.load();
        while (thread > h && !highest.compare_exchange_weak(h, thread)) {
        }
        done.fetch_add(1);
      }, soft::JobHints{c.helpers, false});
      ASSERT_EQ(done.load(), c.count);
      ASSERT_LE(highest.load(), c.most) << c.count << " items, " << c.helpers << " helpers";
    }
    EXPECT_LE(pool.Wakeups(), static_cast<uint64_t>(50 * c.most));
  }
}

// The device's default thread count can be chosen by the environment, as
// a host that only holds the Direct3D device does; values that are not a
// count from 1 to 256 leave the default (one per core).
TEST(SoftThreadPool, EnvironmentChoosesTheDevicesThreads) {
  const unsigned cores = std::thread::hardware_concurrency();
  const int perCore = cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u));
  struct Case {
    const char* value;
    int threads;
  };
  for (const Case c : {Case{"3", 3}, Case{"1", 1}, Case{"256", 256}, Case{"0", perCore}, Case{"257", perCore},
                       Case{"4x", perCore}, Case{"", perCore}, Case{"-2", perCore}}) {
    setenv("RILLORA_SOFT_THREADS", c.value, 1);
    DevicePtr d(new soft::SoftwareDevice(8, 8));
    unsetenv("RILLORA_SOFT_THREADS");
    EXPECT_EQ(d->ThreadCount(), c.threads) << "\"" << c.value << "\"";
  }
}
