// The tile loops on the triangles of a fine mesh: tiny, thin and sliver
// triangles at random sub-pixel positions, many of them across tile borders
// and the target's right and bottom edges, drawn by both builds of the tile
// loops and by the per-pixel reference, which must agree bit for bit in
// colour and depth.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "soft_test_support.h"

namespace {

using namespace soft_test;

struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Odd sizes: the last tile column is 5 pixels wide and the last tile row 13
// pixels high, so groups near the right edge run into the row's padding.
constexpr int kWidth = 197;
constexpr int kHeight = 141;
constexpr uint32_t kBackground = 0xFF102030u;

enum class Shape { kTiny, kThin, kCell };

struct Batch {
  const char* name;
  Shape shape;
  bool specular;
  bool textured;
  DWORD zFunc;
  bool zWrite;
};

// Tiny triangles (up to a few pixels), thin slivers (long, under a pixel
// wide, in any direction) and the cells of a fine mesh (a few pixels, both
// halves of a quad); the states cover the lit-colour-only loop (untextured,
// LESSEQUAL) and the general ones.
constexpr Batch kBatches[] = {
    {"tiny lit", Shape::kTiny, false, false, D3DCMP_LESSEQUAL, true},
    {"tiny specular", Shape::kTiny, true, false, D3DCMP_LESSEQUAL, true},
    {"thin specular", Shape::kThin, true, false, D3DCMP_LESSEQUAL, true},
    {"cells specular", Shape::kCell, true, false, D3DCMP_LESSEQUAL, true},
    {"cells no depth write", Shape::kCell, true, false, D3DCMP_LESSEQUAL, false},
    {"tiny greater-equal", Shape::kTiny, true, false, D3DCMP_GREATEREQUAL, true},
    {"thin textured", Shape::kThin, false, true, D3DCMP_LESSEQUAL, true},
    {"cells textured", Shape::kCell, true, true, D3DCMP_LESSEQUAL, true},
};

class Scene {
 public:
  explicit Scene(uint32_t seed) : rng_(seed) {}

  std::vector<ScreenVertex> Triangles(Shape shape, int count) {
    std::vector<ScreenVertex> v;
    for (int k = 0; k < count; ++k) {
      const float cx = Near(kWidth);
      const float cy = Near(kHeight);
      switch (shape) {
        case Shape::kTiny:
          for (int corner = 0; corner < 3; ++corner) {
            v.push_back(Vertex(cx + Uniform(-3.0f, 3.0f), cy + Uniform(-3.0f, 3.0f)));
          }
          break;
        case Shape::kThin: {
          const float angle = Uniform(0.0f, 6.2831853f);
          const float length = Uniform(2.0f, 40.0f);
          const float width = Uniform(0.01f, 1.0f);
          const float dx = std::cos(angle), dy = std::sin(angle);
          v.push_back(Vertex(cx, cy));
          v.push_back(Vertex(cx + dx * length, cy + dy * length));
          v.push_back(Vertex(cx + dx * length - dy * width, cy + dy * length + dx * width));
          break;
        }
        case Shape::kCell: {
          // A quad of about 5.6 x 4 pixels, slightly skewed, as two
          // triangles sharing the diagonal.
          const float w = Uniform(3.0f, 7.0f), h = Uniform(2.0f, 5.0f), skew = Uniform(-1.0f, 1.0f);
          const ScreenVertex a = Vertex(cx, cy), b = Vertex(cx + w, cy + skew * 0.3f);
          const ScreenVertex c = Vertex(cx + w + skew, cy + h), d = Vertex(cx + skew, cy + h);
          v.insert(v.end(), {a, b, c, a, c, d});
          ++k;
          break;
        }
      }
    }
    return v;
  }

  uint32_t Colour() { return std::uniform_int_distribution<uint32_t>(0, 0xFFFFFFFFu)(rng_); }

 private:
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  // Half the positions anywhere (a little beyond the target too), half
  // within a few pixels of a tile border or the target's far edge.
  float Near(int size) {
    if (Uniform(0.0f, 1.0f) < 0.5f) return Uniform(-4.0f, static_cast<float>(size) + 4.0f);
    const int borders = size / 64 + 1;
    const int b = std::uniform_int_distribution<int>(0, borders)(rng_);
    const float at = b == borders ? static_cast<float>(size) : static_cast<float>(64 * b);
    return at + Uniform(-9.0f, 9.0f);
  }

  ScreenVertex Vertex(float x, float y) {
    // Whole pixels, quarter pixels and arbitrary positions (snapped to
    // 1/256 pixel by the device).
    const int snap = std::uniform_int_distribution<int>(0, 2)(rng_);
    if (snap == 0) x = std::round(x), y = std::round(y);
    if (snap == 1) x = std::round(x * 4.0f) / 4.0f, y = std::round(y * 4.0f) / 4.0f;
    return ScreenVertex{x, y, Uniform(0.0f, 1.0f), Uniform(0.2f, 5.0f), Colour(), Colour(),
                        Uniform(-1.0f, 2.0f), Uniform(-1.0f, 2.0f)};
  }

  std::mt19937 rng_;
};

void DrawScene(soft::SoftwareDevice* d, uint32_t seed) {
  Scene scene(seed);
  d->ClearTarget(kBackground);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.75f, 0);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  IDirect3DTexture9* texture = nullptr;
  d->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  D3DLOCKED_RECT lr;
  texture->LockRect(0, &lr, nullptr, 0);
  for (int t = 0; t < 8 * 4; ++t) static_cast<uint32_t*>(lr.pBits)[t] = scene.Colour();
  texture->UnlockRect(0);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);

  for (const Batch& b : kBatches) {
    d->SetRenderState(D3DRS_ZFUNC, b.zFunc);
    d->SetRenderState(D3DRS_ZWRITEENABLE, b.zWrite);
    d->SetRenderState(D3DRS_SPECULARENABLE, b.specular);
    d->SetTexture(0, b.textured ? texture : nullptr);
    const std::vector<ScreenVertex> v = scene.Triangles(b.shape, 400);
    ASSERT_EQ(DrawVertices(d, kScreenFvf, D3DPT_TRIANGLELIST, v, static_cast<UINT>(v.size() / 3)), D3D_OK)
        << b.name;
  }
  d->SetTexture(0, nullptr);
  texture->Release();
}

int CountDifferent(const void* a, const void* b, size_t n) {
  int differ = 0;
  for (size_t k = 0; k < n; ++k) {
    differ += std::memcmp(static_cast<const uint32_t*>(a) + k, static_cast<const uint32_t*>(b) + k, 4) != 0;
  }
  return differ;
}

TEST(SoftTileTiny, SmallThinAndSliverTrianglesMatchTheReferenceBitForBit) {
  for (const soft::Kernels* kernels : KernelTables()) {
    for (const uint32_t seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(testing::Message() << kernels->name << " kernels, seed " << seed);
      DevicePtr fast = MakeDevice(kWidth, kHeight, 4);
      fast->SetKernels(*kernels);
      DevicePtr reference = MakeDevice(kWidth, kHeight, 1);
      reference->SetReferenceRasterizer(true);
      DrawScene(fast.get(), seed);
      DrawScene(reference.get(), seed);
      const std::vector<uint32_t> a = AllPixels(*fast);
      const std::vector<uint32_t> b = AllPixels(*reference);
      EXPECT_EQ(CountDifferent(a.data(), b.data(), a.size()), 0);
      EXPECT_EQ(CountDifferent(fast->Depth(), reference->Depth(), a.size()), 0);
      // Most of the target is drawn over, by many small triangles.
      int drawn = 0;
      for (uint32_t p : a) drawn += p != kBackground;
      EXPECT_GT(drawn, static_cast<int>(a.size()) / 4);
    }
  }
}

}  // namespace
