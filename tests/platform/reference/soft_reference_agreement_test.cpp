// The software device against the reference pipeline on seeded random
// scenes: lit Gouraud triangles with specular highlights under the depth
// test, textured triangles under every filter and address mode the device
// samples, and pre-transformed triangles of random depth and 1/w.
//
// Two comparisons, with different strengths:
// - Every way the device draws (one thread or several, the widest vector
//   loops or the baseline ones, its per-pixel path) gives the same bits.
// - The device agrees with the reference, which computes in double what the
//   device computes in single precision. Bit-for-bit agreement is not
//   possible in principle there: a colour whose exact value lies within a
//   rounding error of a half step rounds either way, and a pixel centre
//   within rounding of an edge, a depth within rounding of another
//   triangle's, or a coordinate within rounding of a texel boundary can be
//   decided either way. So colours may differ by one step per channel, and
//   the pixels the reference marks as that close are left out (there must be
//   few). Coverage elsewhere, and every other decision, must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/reference/reference_pipeline.h"
#include "platform/soft_test_support.h"

namespace {

using reference::Scene;
using reference::Vertex;

constexpr uint32_t kClear = 0x00123456;

struct FullVertex {  // XYZ | NORMAL | DIFFUSE | SPECULAR | TEX1
  float x, y, z, nx, ny, nz;
  uint32_t diffuse, specular;
  float u, v;
};
constexpr DWORD kFullFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

struct ScreenVertex {  // XYZRHW | DIFFUSE | SPECULAR | TEX1
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf) {
  const float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
  D3DMATRIX m{};
  m.m[0][0] = xs;
  m.m[1][1] = ys;
  m.m[2][2] = zf / (zf - zn);
  m.m[2][3] = 1.0f;
  m.m[3][2] = -zn * zf / (zf - zn);
  return m;
}

D3DMATRIX RotationY(float a) {
  D3DMATRIX m = reference::Identity();
  m.m[0][0] = std::cos(a);
  m.m[0][2] = -std::sin(a);
  m.m[2][0] = std::sin(a);
  m.m[2][2] = std::cos(a);
  return m;
}

D3DMATRIX Translation(float x, float y, float z) {
  D3DMATRIX m = reference::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen_); }
  uint32_t Argb() { return static_cast<uint32_t>(gen_()); }
  D3DCOLORVALUE Colour(float hi = 1.0f) { return {Uniform(0, hi), Uniform(0, hi), Uniform(0, hi), Uniform(0, 1)}; }

 private:
  std::mt19937 gen_;
};

struct Case {
  const char* name;
  bool pretransformed;
  bool lit;
  int textureWidth, textureHeight;  // 0: no texture
  uint32_t address;
  bool linear;
  uint32_t colourOp;
  bool localViewer;
  bool specular;
  bool pointLight = false;
  uint32_t alphaOp = D3DTOP_SELECTARG1;
  // How the triangles are drawn, and where the camera stands: near enough
  // (cameraDistance 2.5, far plane 6) that they cross the near and far
  // planes and are clipped.
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  uint32_t fillMode = D3DFILL_SOLID;
  bool flat = false;
  uint32_t cull = D3DCULL_NONE;
  float cameraDistance = 7.0f;
};

// Near the camera the triangles are large on the screen, and a large one
// left out (a corner near a half grid step) would hide much of the rest, so
// those scenes have fewer.
int TriangleCount(const Case& c) { return c.cameraDistance < 7.0f ? 30 : 150; }

// Random triangles of the case: model-space vertices in a ball that the
// camera sees whole, or screen vertices with random depth and 1/w.
std::vector<Vertex> RandomTriangles(const Case& c, Random* r, int width, int height, int count) {
  std::vector<Vertex> out;
  float centre[3] = {};
  for (int i = 0; i < 3 * count; ++i) {
    Vertex v{};
    // Each triangle lies near a centre of its own, so they are of many sizes
    // but mostly small, as in a mesh.
    const float size = r->Uniform(0.05f, 1.0f);
    if (i % 3 == 0) {
      centre[0] = r->Uniform(-2.0f, 2.0f);
      centre[1] = r->Uniform(-1.5f, 1.5f);
      centre[2] = r->Uniform(-1.2f, 1.2f);
    }
    if (c.pretransformed) {
      v.x = width * (0.5f + 0.3f * centre[0]) + r->Uniform(-30, 30) * size;
      v.y = height * (0.5f + 0.3f * centre[1]) + r->Uniform(-30, 30) * size;
      v.z = r->Uniform(0, 1);
      v.rhw = r->Uniform(0.2f, 2.0f);
    } else {
      v.x = centre[0] + r->Uniform(-1.5f, 1.5f) * size;
      v.y = centre[1] + r->Uniform(-1.5f, 1.5f) * size;
      v.z = centre[2] + r->Uniform(-1.5f, 1.5f) * size;
      float n[3] = {r->Uniform(-1, 1), r->Uniform(-1, 1), r->Uniform(-1, 1)};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      v.nx = n[0] / len;
      v.ny = n[1] / len;
      v.nz = n[2] / len;
    }
    v.diffuse = r->Argb();
    v.specular = r->Argb();
    v.u = r->Uniform(-1.5f, 2.5f);
    v.v = r->Uniform(-1.5f, 2.5f);
    out.push_back(v);
  }
  return out;
}

Scene RandomScene(const Case& c, Random* r, int width, int height, reference::Texture* texture) {
  Scene s;
  s.width = width;
  s.height = height;
  s.pretransformed = c.pretransformed;
  s.lighting = c.lit;
  s.hasNormal = !c.pretransformed;
  s.world = RotationY(r->Uniform(0, 6.28f));
  s.view = Translation(0, 0, c.cameraDistance);
  s.projection =
      Perspective(1.0f, static_cast<float>(width) / height, 1.0f, c.cameraDistance < 7.0f ? 6.0f : 20.0f);
  for (int i = 0; i < 2; ++i) {
    D3DLIGHT9 l{};
    l.Type = c.pointLight && i == 0 ? D3DLIGHT_POINT : D3DLIGHT_DIRECTIONAL;
    // The point light stands where the plug-in's does relative to its water,
    // with attenuation of the same kind and a range that cuts the scene.
    l.Position = {r->Uniform(-3, 3), r->Uniform(-3, 3), r->Uniform(-6, -2)};
    l.Range = r->Uniform(3, 6);
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = r->Uniform(0, 0.1f);
    l.Attenuation2 = r->Uniform(0, 0.02f);
    l.Direction = {r->Uniform(-1, 1), r->Uniform(-1, 1), r->Uniform(0.2f, 1)};
    l.Diffuse = r->Colour(0.8f);
    l.Specular = r->Colour(0.8f);
    l.Ambient = r->Colour(0.2f);
    s.lights.push_back(l);
  }
  s.material.Diffuse = r->Colour();
  s.material.Ambient = r->Colour();
  s.material.Specular = r->Colour();
  s.material.Emissive = r->Colour(0.2f);
  s.material.Power = r->Uniform(1, 40);
  s.ambient = r->Argb() & 0x3F3F3F;
  s.localViewer = c.localViewer;
  s.specularEnable = c.specular;
  s.cull = c.cull;
  s.fillMode = c.fillMode;
  s.flatShading = c.flat;
  if (c.textureWidth > 0) {
    texture->width = c.textureWidth;
    texture->height = c.textureHeight;
    texture->texels.clear();
    for (int k = 0; k < c.textureWidth * c.textureHeight; ++k) texture->texels.push_back(r->Argb());
    s.texture = texture;
    s.addressU = s.addressV = c.address;
    s.linearFilter = c.linear;
    s.colourOp = c.colourOp;
    s.alphaOp = c.alphaOp;
  }
  return s;
}

// Primitives of `type` that `vertices` make.
UINT Primitives(D3DPRIMITIVETYPE type, size_t vertices) {
  switch (type) {
    case D3DPT_POINTLIST: return static_cast<UINT>(vertices);
    case D3DPT_LINELIST: return static_cast<UINT>(vertices / 2);
    case D3DPT_LINESTRIP: return static_cast<UINT>(vertices - 1);
    case D3DPT_TRIANGLELIST: return static_cast<UINT>(vertices / 3);
    default: return static_cast<UINT>(vertices - 2);
  }
}

// Sends the scene to the device as a host would, as one draw.
void DrawOnDevice(soft::SoftwareDevice* d, const Scene& s, D3DPRIMITIVETYPE type,
                  const std::vector<Vertex>& vertices) {
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
  d->SetTransform(D3DTS_WORLD, &s.world);
  d->SetTransform(D3DTS_VIEW, &s.view);
  d->SetTransform(D3DTS_PROJECTION, &s.projection);
  d->SetRenderState(D3DRS_LIGHTING, s.lighting ? TRUE : FALSE);
  d->SetRenderState(D3DRS_AMBIENT, s.ambient);
  d->SetRenderState(D3DRS_LOCALVIEWER, s.localViewer ? TRUE : FALSE);
  d->SetRenderState(D3DRS_SPECULARENABLE, s.specularEnable ? TRUE : FALSE);
  d->SetRenderState(D3DRS_CULLMODE, s.cull);
  d->SetRenderState(D3DRS_FILLMODE, s.fillMode);
  d->SetRenderState(D3DRS_SHADEMODE, s.flatShading ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
  d->SetMaterial(&s.material);
  for (size_t i = 0; i < s.lights.size(); ++i) {
    d->SetLight(static_cast<DWORD>(i), &s.lights[i]);
    d->LightEnable(static_cast<DWORD>(i), TRUE);
  }
  IDirect3DTexture9* texture = nullptr;
  if (s.texture) {
    ASSERT_EQ(d->CreateTexture(s.texture->width, s.texture->height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                               nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < s.texture->height; ++y) {
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                  &s.texture->texels[static_cast<size_t>(y) * s.texture->width], 4u * s.texture->width);
    }
    texture->UnlockRect(0);
    const DWORD filter = s.linearFilter ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, s.addressU);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, s.addressV);
    d->SetTextureStageState(0, D3DTSS_COLOROP, s.colourOp);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, s.alphaOp);
  }
  d->SetTexture(0, texture);
  if (texture) texture->Release();
  const UINT primitives = Primitives(type, vertices.size());
  if (s.pretransformed) {
    std::vector<ScreenVertex> v;
    for (const Vertex& x : vertices) v.push_back({x.x, x.y, x.z, x.rhw, x.diffuse, x.specular, x.u, x.v});
    ASSERT_EQ(soft_test::DrawVertices(d, kScreenFvf, type, v, primitives), D3D_OK);
  } else {
    std::vector<FullVertex> v;
    for (const Vertex& x : vertices) v.push_back({x.x, x.y, x.z, x.nx, x.ny, x.nz, x.diffuse, x.specular, x.u, x.v});
    ASSERT_EQ(soft_test::DrawVertices(d, kFullFvf, type, v, primitives), D3D_OK);
  }
  d->SetTexture(0, nullptr);
}

struct Way {
  int threads;
  const soft::Kernels* kernels;
  bool perPixel;
};

const Case kCases[] = {
    {"lit Gouraud, specular, local viewer", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, true},
    {"lit Gouraud, specular, non-local viewer", false, true, 0, 0, 0, false, D3DTOP_MODULATE, false, true},
    {"lit Gouraud, no specular", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, false},
    {"lit, modulated by a point-sampled wrapped texture", false, true, 8, 8, D3DTADDRESS_WRAP, false,
     D3DTOP_MODULATE, true, true},
    {"lit, modulated by a bilinear wrapped texture", false, true, 8, 4, D3DTADDRESS_WRAP, true, D3DTOP_MODULATE,
     true, false},
    {"texture alone, bilinear, clamped", false, true, 16, 8, D3DTADDRESS_CLAMP, true, D3DTOP_SELECTARG1, true,
     false},
    {"texture alone, point, bordered, odd size", false, false, 5, 3, D3DTADDRESS_BORDER, false, D3DTOP_SELECTARG1,
     true, false},
    {"bilinear wrap of an odd size", false, false, 6, 5, D3DTADDRESS_WRAP, true, D3DTOP_MODULATE, true, false},
    {"the water's look: point light, specular, bilinear clamped texture, alpha stage off", false, true, 16, 16,
     D3DTADDRESS_CLAMP, true, D3DTOP_MODULATE, true, true, true, D3DTOP_DISABLE},
    {"point light without texture", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, true, true},
    {"pre-transformed, random depth and 1/w", true, false, 0, 0, 0, false, D3DTOP_MODULATE, true, false},
    {"pre-transformed, textured, with specular", true, false, 4, 4, D3DTADDRESS_WRAP, true, D3DTOP_MODULATE, true,
     true},
    {"crossing the near and far planes, lit, textured", false, true, 8, 8, D3DTADDRESS_WRAP, true, D3DTOP_MODULATE,
     true, true, false, D3DTOP_SELECTARG1, D3DPT_TRIANGLELIST, D3DFILL_SOLID, false, D3DCULL_NONE, 2.5f},
    {"a lit strip, flat shaded, culled", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, true, true,
     D3DTOP_SELECTARG1, D3DPT_TRIANGLESTRIP, D3DFILL_SOLID, true, D3DCULL_CCW},
    {"a lit wireframe fan, culled, crossing the near plane", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true,
     true, true, D3DTOP_SELECTARG1, D3DPT_TRIANGLEFAN, D3DFILL_WIREFRAME, false, D3DCULL_CW, 2.5f},
    {"wireframe triangles, textured", false, false, 8, 8, D3DTADDRESS_CLAMP, false, D3DTOP_SELECTARG1, true, false,
     false, D3DTOP_SELECTARG1, D3DPT_TRIANGLELIST, D3DFILL_WIREFRAME},
    {"a line strip crossing the near plane", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, false, false,
     D3DTOP_SELECTARG1, D3DPT_LINESTRIP, D3DFILL_SOLID, false, D3DCULL_NONE, 2.5f},
    {"pre-transformed lines", true, false, 0, 0, 0, false, D3DTOP_MODULATE, true, false, false, D3DTOP_SELECTARG1,
     D3DPT_LINELIST},
    {"points of triangles", false, true, 0, 0, 0, false, D3DTOP_MODULATE, true, false, false, D3DTOP_SELECTARG1,
     D3DPT_TRIANGLELIST, D3DFILL_POINT},
};

TEST(SoftReferenceAgreement, EveryWayOfDrawingMatchesTheReference) {
  constexpr int kWidth = 150, kHeight = 100;  // not whole tiles
  // Every table of vector loops the processor runs, on one thread and on
  // several, and the per-pixel rasterizer.
  std::vector<Way> ways;
  for (const soft::Kernels* kernels : soft_test::KernelTables()) {
    ways.push_back({1, kernels, false});
    ways.push_back({static_cast<int>(ways.size()) + 2, kernels, false});
  }
  ways.push_back({1, &soft::BestKernels(), true});
  for (const Case& c : kCases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Random r(seed * 7919u + static_cast<uint32_t>(&c - kCases));
      reference::Texture texture;
      const Scene scene = RandomScene(c, &r, kWidth, kHeight, &texture);
      const std::vector<Vertex> vertices = RandomTriangles(c, &r, kWidth, kHeight, TriangleCount(c));
      reference::Picture expected = reference::Cleared(kWidth, kHeight, kClear, 1.0);
      ASSERT_EQ(reference::Draw(scene, c.type, Primitives(c.type, vertices.size()), vertices, &expected), "");

      std::vector<uint32_t> first;
      std::vector<float> firstDepth;
      for (const Way& way : ways) {
        SCOPED_TRACE("threads " + std::to_string(way.threads) + ", " + way.kernels->name +
                     (way.perPixel ? ", per pixel" : ""));
        soft_test::DevicePtr d = soft_test::MakeDevice(kWidth, kHeight, way.threads);
        d->SetKernels(*way.kernels);
        d->SetReferenceRasterizer(way.perPixel);
        DrawOnDevice(d.get(), scene, c.type, vertices);
        const std::vector<uint32_t> got = soft_test::AllPixels(*d);
        const std::vector<float> depth(d->Depth(), d->Depth() + got.size());
        if (first.empty()) {
          first = got;
          firstDepth = depth;
        } else {
          ASSERT_EQ(got, first);
          ASSERT_TRUE(std::equal(depth.begin(), depth.end(), firstDepth.begin(), [](float a, float b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
          }));
        }
      }

      int covered = 0, coveredCompared = 0, mismatches = 0;
      for (size_t i = 0; i < first.size(); ++i) {
        if (expected.colour[i] != kClear) ++covered;
        if (expected.uncertain[i]) continue;
        if (expected.colour[i] != kClear) ++coveredCompared;
        const bool colourOk = soft_test::MaxChannelDifference(first[i], expected.colour[i]) <= 1;
        // Depth planes are evaluated in single precision from a point up to
        // a tile (64 pixels) away: a few ulps of terms as large as 64 times
        // the slope.
        const bool depthOk = std::fabs(firstDepth[i] - expected.depth[i]) <= 1e-5 * (1.0 + expected.depthSlope[i]);
        if (!colourOk || !depthOk) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << "pixel (" << i % kWidth << ", " << i / kWidth << "): device " << std::hex << first[i]
                          << " depth " << firstDepth[i] << ", reference " << expected.colour[i] << " depth "
                          << expected.depth[i];
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      // The scenes draw over much of the target, and most of what they draw
      // is compared, so the comparison says something. Near the camera a
      // few large triangles left out whole (a corner near a half grid step,
      // and everything drawn over their doubtful depth) can hide more.
      const bool solid = c.fillMode == D3DFILL_SOLID && c.type >= D3DPT_TRIANGLELIST;
      EXPECT_GT(covered, solid ? kWidth * kHeight / 8 : 100);
      EXPECT_GT(coveredCompared, c.cameraDistance < 7.0f ? covered / 3 : covered / 2);
    }
  }
}

}  // namespace
