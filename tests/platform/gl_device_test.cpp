// The OpenGL device against Direct3D 9's conventions: read-back layout,
// Clear, pixel centres and the top-left rule, culling and strip winding,
// the 0..w depth range, lighting in camera space, colour material, the
// specular added after texturing, texture orientation, filtering and
// addressing, wireframe, and the rules of its resources. Every test runs on
// llvmpipe and is skipped, with the reason, where EGL cannot give a context.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "gl_test_support.h"
#include "trace/trace_device.h"

namespace {

using namespace gl_test;
using Pixel = std::pair<int, int>;

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

std::set<Pixel> Covered(const gl::GlDevice& d, uint32_t background) {
  std::set<Pixel> out;
  for (int y = 0; y < d.Height(); ++y) {
    for (int x = 0; x < d.Width(); ++x) {
      if (PixelAt(d, x, y) != background) out.insert({x, y});
    }
  }
  return out;
}

// Lighting and depth off: each draw shows its vertex colours.
void Flat(gl::GlDevice* d) {
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  d->ClearTarget(kBlack);
}

std::vector<ColourVertex> Quad(const gl::GlDevice& d, float x0, float y0, float x1, float y1, float z,
                               uint32_t colour) {
  // Two clockwise triangles on screen: drawn under the default culling.
  return {At(d, x0, y0, z, colour), At(d, x1, y0, z, colour), At(d, x1, y1, z, colour),
          At(d, x0, y0, z, colour), At(d, x1, y1, z, colour), At(d, x0, y1, z, colour)};
}

// [SECTION] Creation, read-back and Clear

TEST(GlDevice, CreateRefusesBadSizesWithAReason) {
  const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {-1, 5}, {gl::GlDevice::kMaxSize + 1, 4}};
  for (const auto& [w, h] : sizes) {
    std::string error;
    gl::GlDevice* d = gl::GlDevice::Create(w, h, gl::GlBackend::kSoftware, &error);
    EXPECT_EQ(d, nullptr) << w << " x " << h;
    EXPECT_FALSE(error.empty());
  }
}

TEST(GlDevice, RunsOnLlvmpipeWithACompatibilityContext) {
  GL_DEVICE_OR_SKIP(d, 6, 5);
  EXPECT_NE(d->Renderer().find("llvmpipe"), std::string::npos) << d->Renderer();
  EXPECT_NE(d->Version().find("Compatibility"), std::string::npos) << d->Version();
  EXPECT_EQ(d->Present(), E_NOTIMPL);  // headless
}

TEST(GlDevice, PixelsAreArgbTopRowFirst) {
  GL_DEVICE_OR_SKIP(d, 6, 5);
  d->ClearTarget(0x80112233u);
  EXPECT_EQ(PixelAt(*d, 5, 4), 0x80112233u);
  // Red on blue, in the top-left corner only: a flip or a channel swap shows.
  d->ClearTarget(kBlue);
  const D3DRECT corner = {0, 0, 2, 1};
  ASSERT_EQ(d->Clear(1, &corner, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Covered(*d, kBlue), (std::set<Pixel>{{0, 0}, {1, 0}}));
  EXPECT_EQ(PixelAt(*d, 0, 0), kRed);
}

TEST(GlDevice, ClearFollowsTheRectangleRules) {
  GL_DEVICE_OR_SKIP(d, 6, 5);
  const D3DRECT rects[] = {{4, 3, 10, 10}, {-3, -3, 1, 1}};
  struct Case {
    const char* name;
    DWORD count;
    const D3DRECT* rects;
    DWORD flags;
    HRESULT result;
    size_t cleared;
  };
  const Case cases[] = {
      {"whole target", 0, nullptr, D3DCLEAR_TARGET, D3D_OK, 30},
      {"no rectangles", 0, rects, D3DCLEAR_TARGET, D3D_OK, 0},
      {"clipped to the target", 2, rects, D3DCLEAR_TARGET, D3D_OK, 4 + 1},
      {"stencil is refused", 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, D3DERR_INVALIDCALL, 0},
      {"depth only", 0, nullptr, D3DCLEAR_ZBUFFER, D3D_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d->ClearTarget(kBlack);
    EXPECT_EQ(d->Clear(c.count, c.rects, c.flags, kGreen, 1.0f, 0), c.result);
    EXPECT_EQ(Covered(*d, kBlack).size(), c.cleared);
  }
}

// Clear ignores the write masks, as Direct3D's does.
TEST(GlDevice, ClearIgnoresTheColourWriteMask) {
  GL_DEVICE_OR_SKIP(d, 6, 5);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  d->ClearTarget(kBlack);
  d->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
  EXPECT_EQ(PixelAt(*d, 2, 2), kGreen);
}

// [SECTION] Rasterization

TEST(GlRaster, FillRuleAndPixelCentres) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> corners;  // triangles, pixel coordinates
    std::set<Pixel> expected;
  };
  auto box = [](int x0, int y0, int x1, int y1) {
    std::set<Pixel> s;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) s.insert({x, y});
    }
    return s;
  };
  auto upper = [](int n) {  // x >= y below n: the diagonal is the triangle's left edge
    std::set<Pixel> s;
    for (int y = 0; y < n; ++y) {
      for (int x = y; x < n; ++x) s.insert({x, y});
    }
    return s;
  };
  auto lower = [](int n) {
    std::set<Pixel> s;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < y; ++x) s.insert({x, y});
    }
    return s;
  };
  const Case cases[] = {
      // Pixel (i, j) is the point (i, j): a square from 0 to 5 covers 0..4.
      {"square", {{0, 0}, {5, 0}, {5, 5}, {0, 0}, {5, 5}, {0, 5}}, box(0, 0, 4, 4)},
      {"upper triangle owns the diagonal", {{0, 0}, {5, 0}, {5, 5}}, upper(5)},
      {"lower triangle", {{0, 5}, {0, 0}, {5, 5}}, lower(5)},
      // Edges on half pixels: a device sampling at (i + 0.5, j + 0.5) would
      // cover x 1..3 and y 0..2 instead.
      {"half-pixel square", {{1.5f, 0.5f}, {4.5f, 0.5f}, {4.5f, 3.5f}, {1.5f, 0.5f}, {4.5f, 3.5f}, {1.5f, 3.5f}},
       box(2, 1, 4, 3)},
      // Near the top-left corner, so a missing y flip shows as well.
      {"offset square", {{2, 1}, {5, 1}, {5, 3}, {2, 1}, {5, 3}, {2, 3}}, box(2, 1, 4, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 16, 12);
    Flat(d.get());
    std::vector<ColourVertex> v;
    for (const auto& [x, y] : c.corners) v.push_back(At(*d, x, y, 0.5f, kWhite));
    ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
    EXPECT_EQ(Covered(*d, kBlack), c.expected);
  }
}

TEST(GlRaster, CullingAndStripWinding) {
  GL_DEVICE_OR_SKIP(d, 16, 16);
  // Clockwise on screen (y down): (0,0) -> (8,0) -> (0,8).
  auto clockwise = [&] {
    return std::vector<ColourVertex>{At(*d, 0, 0, 0.5f, kWhite), At(*d, 8, 0, 0.5f, kWhite), At(*d, 0, 8, 0.5f, kWhite)};
  };
  auto counterClockwise = [&] {
    return std::vector<ColourVertex>{At(*d, 0, 0, 0.5f, kWhite), At(*d, 0, 8, 0.5f, kWhite), At(*d, 8, 0, 0.5f, kWhite)};
  };
  // A strip (0,0) (8,0) (0,8) (8,8): the odd triangle is taken as (2, 1, 3),
  // so both triangles are clockwise and the whole square is drawn.
  auto strip = [&] {
    return std::vector<ColourVertex>{At(*d, 0, 0, 0.5f, kWhite), At(*d, 8, 0, 0.5f, kWhite), At(*d, 0, 8, 0.5f, kWhite),
                                     At(*d, 8, 8, 0.5f, kWhite)};
  };
  struct Case {
    DWORD cull;
    int shape;  // 0 clockwise, 1 counter-clockwise, 2 strip
    size_t pixels;
  };
  const Case cases[] = {
      {D3DCULL_CCW, 0, 36}, {D3DCULL_CCW, 1, 0},  {D3DCULL_CCW, 2, 64}, {D3DCULL_CW, 0, 0},
      {D3DCULL_CW, 1, 36},  {D3DCULL_CW, 2, 0},   {D3DCULL_NONE, 0, 36}, {D3DCULL_NONE, 1, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cull " << c.cull << " shape " << c.shape);
    Flat(d.get());
    d->SetRenderState(D3DRS_CULLMODE, c.cull);
    if (c.shape == 2) {
      ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLESTRIP, strip(), 2), D3D_OK);
    } else {
      ASSERT_EQ(DrawTriangles(d.get(), c.shape == 0 ? clockwise() : counterClockwise()), D3D_OK);
    }
    EXPECT_EQ(Covered(*d, kBlack).size(), c.pixels);
  }
}

// Clip depth runs 0..w: z below 0 or above w is clipped away, and the depth
// test compares the stored 0..1 values.
TEST(GlRaster, DepthRangeIsZeroToW) {
  GL_DEVICE_OR_SKIP(d, 8, 8);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  const struct {
    float z;
    bool drawn;
  } planes[] = {{-0.05f, false}, {0.0f, true}, {0.5f, true}, {0.99f, true}, {1.05f, false}};
  for (const auto& p : planes) {
    SCOPED_TRACE(p.z);
    d->ClearTarget(kBlack);
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, p.z, kWhite)), D3D_OK);
    EXPECT_EQ(PixelAt(*d, 4, 4) == kWhite, p.drawn);
  }
  // Far red, then near green, then blue between them: green stays.
  d->ClearTarget(kBlack);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, 0.6f, kRed));
  DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, 0.4f, kGreen));
  DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, 0.5f, kBlue));
  EXPECT_EQ(PixelAt(*d, 4, 4), kGreen);
  // An equal depth passes LESSEQUAL; GREATER lets the farther one through.
  DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, 0.4f, kWhite));
  EXPECT_EQ(PixelAt(*d, 4, 4), kWhite);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  DrawTriangles(d.get(), Quad(*d, 0, 0, 8, 8, 0.7f, kRed));
  EXPECT_EQ(PixelAt(*d, 4, 4), kRed);
}

TEST(GlRaster, WireframeDrawsOnlyTheEdgesOfTrianglesThatSurviveCulling) {
  GL_DEVICE_OR_SKIP(d, 24, 24);
  Flat(d.get());
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  std::vector<ColourVertex> v = {At(*d, 2, 2, 0.5f, kWhite), At(*d, 20, 2, 0.5f, kWhite), At(*d, 2, 20, 0.5f, kWhite)};
  ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 10, 2), kWhite);  // top edge
  EXPECT_EQ(PixelAt(*d, 2, 10), kWhite);  // left edge
  EXPECT_EQ(PixelAt(*d, 6, 6), kBlack);   // inside
  d->ClearTarget(kBlack);
  std::swap(v[1], v[2]);  // now counter-clockwise: culled, no edges either
  ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
  EXPECT_TRUE(Covered(*d, kBlack).empty());
}

// [SECTION] Lighting

// The fixed-function light of Direct3D 9, per vertex in camera space, in
// double precision: an independent model to hold the device to.
struct LightCase {
  const char* name;
  D3DLIGHTTYPE type;
  D3DVECTOR position;   // world
  D3DVECTOR direction;  // world
  float att0, att1;
  bool specular;
  bool localViewer;
  DWORD ambient;  // D3DRS_AMBIENT
};

// A quad at local z = 0, corners (+-1, +-1), normal (0, 0, -1), moved by
// the world matrix to z = 2 and by the view to z = 5: every corner sees the
// light on the axis alike, so the quad is one colour.
double ModelChannel(const LightCase& c, double lightColour, double materialDiffuse, double materialSpecular,
                    double materialAmbient, double ambientChannel) {
  const double p[3] = {1.0, 1.0, 5.0};  // a corner in camera space
  const double n[3] = {0.0, 0.0, -1.0};
  double l[3];
  double att = 1.0;
  if (c.type == D3DLIGHT_DIRECTIONAL) {
    const double len = std::sqrt(c.direction.x * c.direction.x + c.direction.y * c.direction.y +
                                 c.direction.z * c.direction.z);
    l[0] = -c.direction.x / len;
    l[1] = -c.direction.y / len;
    l[2] = -c.direction.z / len;
  } else {
    // The view only moves z by 3.
    const double lp[3] = {c.position.x, c.position.y, c.position.z + 3.0};
    const double v[3] = {lp[0] - p[0], lp[1] - p[1], lp[2] - p[2]};
    const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) l[k] = v[k] / d;
    att = 1.0 / (c.att0 + c.att1 * d);
  }
  const double nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
  double out = ambientChannel * materialAmbient + att * std::max(0.0, nl) * lightColour * materialDiffuse;
  if (c.specular && nl > 0.0) {
    double e[3] = {0.0, 0.0, -1.0};
    if (c.localViewer) {
      const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      for (int k = 0; k < 3; ++k) e[k] = -p[k] / len;
    }
    double h[3] = {l[0] + e[0], l[1] + e[1], l[2] + e[2]};
    const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const double nh = (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl;
    if (nh > 0.0) out += att * std::pow(nh, 10.0) * lightColour * materialSpecular;
  }
  return std::min(1.0, out);
}

TEST(GlLighting, MatchesTheModelInCameraSpace) {
  const LightCase cases[] = {
      // The light's position goes through the view only: a world matrix
      // applied to it, or none at all, gives another brightness.
      {"point light", D3DLIGHT_POINT, {0, 0, -1}, {0, 0, 1}, 0.0f, 1.0f, false, true, 0},
      {"point light, specular, local viewer", D3DLIGHT_POINT, {0, 0, -1}, {0, 0, 1}, 0.0f, 1.0f, true, true, 0},
      {"point light, specular, distant viewer", D3DLIGHT_POINT, {0, 0, -1}, {0, 0, 1}, 0.0f, 1.0f, true, false, 0},
      {"attenuated point light", D3DLIGHT_POINT, {0, 0, 0.5f}, {0, 0, 1}, 0.5f, 0.02f, true, true, 0},
      {"directional light", D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0.3f, 0, 1}, 0, 0, false, true, 0},
      // No light reaches the back: only the global ambient, not GL's 0.2.
      {"ambient only", D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, -1}, 0, 0, true, true, 0xFF406080u},
  };
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 32, 32);
    d->ClearTarget(kBlack);
    D3DXMATRIX world, view, projection;
    D3DXMatrixTranslation(&world, 0.0f, 0.0f, 2.0f);
    D3DXMatrixTranslation(&view, 0.0f, 0.0f, 3.0f);
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTransform(D3DTS_PROJECTION, &projection);
    D3DLIGHT9 light{};
    light.Type = c.type;
    light.Diffuse = {1.0f, 0.6f, 0.3f, 1.0f};
    light.Specular = {0.5f, 0.5f, 1.0f, 1.0f};
    light.Position = c.position;
    light.Direction = c.direction;
    light.Range = 100.0f;
    light.Attenuation0 = c.att0;
    light.Attenuation1 = c.att1;
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1.0f, 1.0f, 0.5f, 1.0f};
    material.Ambient = {1.0f, 0.5f, 1.0f, 1.0f};
    material.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Power = 10.0f;
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
    d->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
    d->SetRenderState(D3DRS_AMBIENT, c.ambient);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const std::vector<NormalVertex> quad = {{-1, -1, 0, 0, 0, -1}, {-1, 1, 0, 0, 0, -1}, {1, -1, 0, 0, 0, -1},
                                            {1, 1, 0, 0, 0, -1}};
    ASSERT_EQ(DrawVertices(d.get(), kNormalFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    const uint32_t got = PixelAt(*d, 16, 16);
    const double lightColour[3] = {1.0, 0.6, 0.3};
    const double lightSpecular[3] = {0.5, 0.5, 1.0};
    const double diffuse[3] = {1.0, 1.0, 0.5};
    const double ambientMaterial[3] = {1.0, 0.5, 1.0};
    const int shifts[3] = {16, 8, 0};
    for (int k = 0; k < 3; ++k) {
      const double ambient = Channel(c.ambient, shifts[k]) / 255.0;
      // Diffuse and specular light colours differ: model them one at a time.
      const double lit = ModelChannel(c, lightColour[k], diffuse[k], 0.0, ambientMaterial[k], ambient);
      const double highlight = ModelChannel(c, lightSpecular[k], 0.0, 1.0, 0.0, 0.0);
      const double expected = std::min(1.0, lit) + highlight;
      EXPECT_NEAR(Channel(got, shifts[k]), std::min(1.0, expected) * 255.0, 1.5) << "channel " << k;
    }
  }
}

// The vertex colour is the diffuse material while COLORVERTEX is on and the
// diffuse source names it; the material otherwise.
TEST(GlLighting, DiffuseFollowsTheVertexColourWhenTheFormatHasOne) {
  struct Case {
    const char* name;
    DWORD colourVertex;
    DWORD diffuseSource;
    uint32_t expected;
  };
  const Case cases[] = {
      {"vertex colour", TRUE, D3DMCS_COLOR1, kGreen},
      {"colour vertex off", FALSE, D3DMCS_COLOR1, kRed},
      {"material source", TRUE, D3DMCS_MATERIAL, kRed},
      {"missing vertex specular falls back", TRUE, D3DMCS_COLOR2, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 8, 8);
    d->ClearTarget(kBlack);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};  // shines along +z, onto faces looking at the viewer
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_COLORVERTEX, c.colourVertex);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuseSource);
    struct V {
      float x, y, z, nx, ny, nz;
      uint32_t colour;
    };
    const std::vector<V> quad = {{-1, 1, 0.5f, 0, 0, -1, kGreen}, {1, 1, 0.5f, 0, 0, -1, kGreen},
                                 {-1, -1, 0.5f, 0, 0, -1, kGreen}, {1, -1, 0.5f, 0, 0, -1, kGreen}};
    ASSERT_EQ(DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    EXPECT_EQ(PixelAt(*d, 4, 4), c.expected);
  }
}

// The specular colour is added after the texture stage: a black texture
// modulated with the lit colour still shows the highlight.
TEST(GlLighting, SpecularIsAddedAfterTexturing) {
  for (const bool specular : {true, false}) {
    SCOPED_TRACE(specular);
    GL_DEVICE_OR_SKIP(d, 8, 8);
    d->ClearTarget(0xFF202020u);
    TexturePtr black = MakeTexture(d.get(), 2, 2, std::vector<uint32_t>(4, kBlack));
    ASSERT_NE(black, nullptr);
    d->SetTexture(0, black.get());
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Specular = {0.25f, 0.5f, 0.75f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Power = 20.0f;
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_SPECULARENABLE, specular);
    d->SetRenderState(D3DRS_LOCALVIEWER, FALSE);  // the half vector is the light's: N.H = 1 everywhere
    struct V {
      float x, y, z, nx, ny, nz, u, v;
    };
    const std::vector<V> quad = {{-1, 1, 0.5f, 0, 0, -1, 0, 0}, {1, 1, 0.5f, 0, 0, -1, 1, 0},
                                 {-1, -1, 0.5f, 0, 0, -1, 0, 1}, {1, -1, 0.5f, 0, 0, -1, 1, 1}};
    ASSERT_EQ(DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    const uint32_t got = PixelAt(*d, 4, 4);
    if (specular) {
      EXPECT_LE(MaxRgbDifference(got, 0xFF4080BFu), 1) << std::hex << got;
    } else {
      EXPECT_EQ(got & 0xFFFFFFu, 0u) << std::hex << got;
    }
  }
}

// [SECTION] Textures

// 6 x 5 texels, each its own colour: a flip, a transpose or a channel swap shows.
std::vector<uint32_t> Asymmetric() {
  std::vector<uint32_t> t(30);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) t[size_t(y) * 6 + x] = 0xFF000000u | (uint32_t(x * 40) << 16) | (uint32_t(y * 50) << 8) | 0x11u;
  }
  return t;
}

TEST(GlTexture, TexelsLandOnTheirPixelsOneToOne) {
  for (const bool pretransformed : {true, false}) {
    SCOPED_TRACE(pretransformed ? "pre-transformed" : "transformed");
    GL_DEVICE_OR_SKIP(d, 6, 5);
    d->ClearTarget(kBlack);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const std::vector<uint32_t> texels = Asymmetric();
    TexturePtr texture = MakeTexture(d.get(), 6, 5, texels);
    d->SetTexture(0, texture.get());
    // Texel centres sit on pixel centres when the quad's corners are moved
    // half a pixel up and left.
    if (pretransformed) {
      const std::vector<ScreenVertex> quad = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {5.5f, -0.5f, 0.5f, 1, 1, 0},
                                              {-0.5f, 4.5f, 0.5f, 1, 0, 1}, {5.5f, 4.5f, 0.5f, 1, 1, 1}};
      ASSERT_EQ(DrawVertices(d.get(), kScreenFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    } else {
      const std::vector<TexVertex> quad = {{NdcX(*d, -0.5f), NdcY(*d, -0.5f), 0.5f, kWhite, 0, 0},
                                           {NdcX(*d, 5.5f), NdcY(*d, -0.5f), 0.5f, kWhite, 1, 0},
                                           {NdcX(*d, -0.5f), NdcY(*d, 4.5f), 0.5f, kWhite, 0, 1},
                                           {NdcX(*d, 5.5f), NdcY(*d, 4.5f), 0.5f, kWhite, 1, 1}};
      ASSERT_EQ(DrawVertices(d.get(), kTexFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    }
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(*d, x, y), texels[size_t(y) * 6 + x]) << x << ", " << y;
    }
  }
}

TEST(GlTexture, FilteringAndAddressing) {
  // 4 x 4 in 2 x 2 blocks: red top-left, green top-right, blue bottom-left,
  // white bottom-right.
  std::vector<uint32_t> blocks(16);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) blocks[size_t(y) * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
  }
  struct Case {
    const char* name;
    DWORD filter;
    DWORD address;
    float u, v;
    uint32_t expected;
  };
  const Case cases[] = {
      {"bilinear at a texel centre", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.375f, 0.375f, kRed},
      {"bilinear between four", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.5f, 0.5f, 0xFF808080u},
      {"bilinear between two", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.5f, 0.375f, 0xFF808000u},
      {"point, wrapped", D3DTEXF_POINT, D3DTADDRESS_WRAP, 1.25f, 0.375f, kRed},
      {"point, clamped", D3DTEXF_POINT, D3DTADDRESS_CLAMP, 1.25f, 0.375f, kGreen},
      {"bilinear, clamped at the edge", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, -0.5f, 0.9f, kBlue},
      {"bilinear, wrapped across the edge", D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 0.0f, 0.25f, 0xFF808000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 4, 4);
    d->ClearTarget(kBlack);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    TexturePtr texture = MakeTexture(d.get(), 4, 4, blocks);
    d->SetTexture(0, texture.get());
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
    // Every vertex has the same coordinates: every pixel samples them.
    const std::vector<TexVertex> quad = {{-1, 1, 0.5f, kWhite, c.u, c.v}, {1, 1, 0.5f, kWhite, c.u, c.v},
                                         {-1, -1, 0.5f, kWhite, c.u, c.v}, {1, -1, 0.5f, kWhite, c.u, c.v}};
    ASSERT_EQ(DrawVertices(d.get(), kTexFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    EXPECT_LE(MaxRgbDifference(PixelAt(*d, 2, 2), c.expected), 1) << std::hex << PixelAt(*d, 2, 2);
  }
}

// Stage 0 modulates the texture with the diffuse colour; a format without
// alpha reads as opaque; with no texture the stage passes the diffuse colour.
TEST(GlTexture, StageZeroAndFormats) {
  struct Case {
    const char* name;
    bool bind;
    D3DFORMAT format;
    uint32_t texel;
    uint32_t diffuse;
    uint32_t expected;
  };
  const Case cases[] = {
      {"modulate", true, D3DFMT_A8R8G8B8, 0xFF80FF40u, 0xFFFF8000u, 0xFF808000u},
      {"alpha from the texture", true, D3DFMT_A8R8G8B8, 0x00FFFFFFu, kWhite, 0x00FFFFFFu},
      {"no alpha in X8R8G8B8", true, D3DFMT_X8R8G8B8, 0x00FFFFFFu, kWhite, kWhite},
      {"no texture: the diffuse colour", false, D3DFMT_A8R8G8B8, 0, 0xFF336699u, 0xFF336699u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 4, 4);
    d->ClearTarget(kBlack);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    TexturePtr texture = MakeTexture(d.get(), 2, 2, std::vector<uint32_t>(4, c.texel), c.format);
    if (c.bind) d->SetTexture(0, texture.get());
    const std::vector<TexVertex> quad = {{-1, 1, 0.5f, c.diffuse, 0, 0}, {1, 1, 0.5f, c.diffuse, 1, 0},
                                         {-1, -1, 0.5f, c.diffuse, 0, 1}, {1, -1, 0.5f, c.diffuse, 1, 1}};
    ASSERT_EQ(DrawVertices(d.get(), kTexFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    const uint32_t got = PixelAt(*d, 1, 1);
    EXPECT_LE(MaxRgbDifference(got, c.expected), 1) << std::hex << got;
    EXPECT_EQ(got >> 24, c.expected >> 24) << std::hex << got;
  }
}

// The texture stage operations as GL combiners, over two stages: stage 0
// computes from the texture (0x80 40 C0, alpha 0x40) and the diffuse colour
// (0x20 80 FF, alpha 0xC0), stage 1 combines that with the texture factor
// (0x60 60 20, alpha 0x80) when it is enabled.
TEST(GlTexture, StageOperations) {
  constexpr uint32_t kTexel = 0x408040C0u;
  constexpr uint32_t kDiffuse = 0xC02080FFu;
  constexpr uint32_t kFactor = 0x80606020u;
  auto channel = [](uint32_t c, int shift) { return static_cast<double>((c >> shift) & 255) / 255.0; };
  struct Case {
    const char* name;
    DWORD op0, arg01, arg02, arg00;  // stage 0 colour: op, ARG1, ARG2, ARG0
    DWORD op1;                        // stage 1 colour: op(CURRENT, TFACTOR), or DISABLE
    double (*expected)(double texture, double diffuse, double factor, double textureAlpha, double diffuseAlpha);
  };
  const Case cases[] = {
      {"modulate 2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_DISABLE,
       [](double t, double d, double, double, double) { return 2 * t * d; }},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_DISABLE,
       [](double t, double d, double, double, double) { return t + d; }},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_DISABLE,
       [](double t, double d, double, double, double) { return t - d; }},
      {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_DISABLE,
       [](double t, double d, double, double, double) { return t + d - 0.5; }},
      {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTA_CURRENT,
       D3DTOP_DISABLE, [](double t, double, double, double, double) { return 1 - t; }},
      {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3DTA_TEXTURE, D3DTA_CURRENT,
       D3DTOP_DISABLE, [](double, double, double, double, double da) { return da; }},
      {"blend by the texture's alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
       D3DTOP_DISABLE, [](double t, double d, double, double ta, double) { return t * ta + d * (1 - ta); }},
      {"blend by the diffuse alpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT,
       D3DTOP_DISABLE, [](double t, double d, double, double, double da) { return t * da + d * (1 - da); }},
      {"lerp", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_DISABLE,
       [](double t, double d, double f, double, double) { return f * t + (1 - f) * d; }},
      {"multiply-add", D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_DISABLE,
       [](double t, double d, double f, double, double) { return f + t * d; }},
      {"add smooth", D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_DISABLE,
       [](double t, double d, double, double, double) { return t + d * (1 - t); }},
      {"stage 1 adds the factor", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_ADD,
       [](double t, double d, double f, double, double) { return t * d + f; }},
      {"stage 1 modulates", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE,
       [](double t, double, double f, double, double) { return t * f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GL_DEVICE_OR_SKIP(d, 4, 4);
    d->ClearTarget(kBlack);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    TexturePtr texture = MakeTexture(d.get(), 1, 1, {kTexel});
    d->SetTexture(0, texture.get());
    d->SetTextureStageState(0, D3DTSS_COLOROP, c.op0);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg01);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg02);
    d->SetTextureStageState(0, D3DTSS_COLORARG0, c.arg00);
    d->SetTextureStageState(1, D3DTSS_COLOROP, c.op1);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    const std::vector<TexVertex> quad = {{-1, 1, 0.5f, kDiffuse, 0, 0}, {1, 1, 0.5f, kDiffuse, 1, 0},
                                         {-1, -1, 0.5f, kDiffuse, 0, 1}, {1, -1, 0.5f, kDiffuse, 1, 1}};
    ASSERT_EQ(DrawVertices(d.get(), kTexFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
    const uint32_t got = PixelAt(*d, 1, 1);
    for (int shift : {16, 8, 0}) {
      const double value = c.expected(channel(kTexel, shift), channel(kDiffuse, shift), channel(kFactor, shift),
                                      channel(kTexel, 24), channel(kDiffuse, 24));
      EXPECT_NEAR(Channel(got, shift), std::clamp(value, 0.0, 1.0) * 255.0, 1.5) << "shift " << shift;
    }
  }
}

// A texture rewritten between frames is drawn with its new texels.
TEST(GlTexture, RelockedTextureIsUploadedAgain) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  TexturePtr texture = MakeTexture(d.get(), 1, 1, {kRed});
  d->SetTexture(0, texture.get());
  const std::vector<TexVertex> quad = {{-1, 1, 0.5f, kWhite, 0, 0}, {1, 1, 0.5f, kWhite, 1, 0},
                                       {-1, -1, 0.5f, kWhite, 0, 1}, {1, -1, 0.5f, kWhite, 1, 1}};
  ASSERT_EQ(DrawVertices(d.get(), kTexFvf, D3DPT_TRIANGLESTRIP, quad, 2), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 1, 1), kRed);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  *static_cast<uint32_t*>(locked.pBits) = kGreen;
  texture->UnlockRect(0);
  d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  EXPECT_EQ(PixelAt(*d, 1, 1), kGreen);
}

// [SECTION] Resources

TEST(GlResources, LockRulesAndRefusedDraws) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  IDirect3DVertexBuffer9* raw = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(64, 0, kColourFvf, D3DPOOL_DEFAULT, &raw, nullptr), D3D_OK);
  BufferPtr vb(raw);
  void* p = nullptr;
  EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  void* q = nullptr;
  EXPECT_EQ(vb->Lock(0, 0, &q, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(d->CreateVertexBuffer(0, 0, kColourFvf, D3DPOOL_DEFAULT, &raw, nullptr), D3DERR_INVALIDCALL);

  // 64 bytes hold four 16-byte vertices.
  d->SetFVF(kColourFvf);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // nothing bound
  d->SetStreamSource(0, vb.get(), 0, 12);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // stride below the format
  d->SetStreamSource(0, vb.get(), 0, 16);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL);  // past the end
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  d->SetFVF(D3DFVF_NORMAL);  // no position
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
}

// A draw from a locked buffer uploads what the buffer holds then; what the
// caller writes before Unlock reaches the next draw.
TEST(GlResources, ABufferDrawnWhileLockedIsUploadedAgainAtTheNextDraw) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // One triangle far beyond the target covers it whole.
  std::vector<ColourVertex> v = {{-1.0f, -1.0f, 0.5f, kRed}, {-1.0f, 3.0f, 0.5f, kRed}, {3.0f, -1.0f, 0.5f, kRed}};
  IDirect3DVertexBuffer9* raw = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(sizeof(ColourVertex) * 3, 0, kColourFvf, D3DPOOL_DEFAULT, &raw, nullptr), D3D_OK);
  BufferPtr vb(raw);
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, v.data(), sizeof(ColourVertex) * 3);
  d->SetFVF(kColourFvf);
  d->SetStreamSource(0, vb.get(), 0, sizeof(ColourVertex));
  ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 2, 2), kRed);
  for (ColourVertex& c : v) c.colour = kGreen;
  std::memcpy(p, v.data(), sizeof(ColourVertex) * 3);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 2, 2), kGreen);
}

TEST(GlResources, TexturesOfAnotherDeviceAreRefused) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  GL_DEVICE_OR_SKIP(other, 4, 4);
  TexturePtr foreign = MakeTexture(other.get(), 1, 1, {kRed});
  EXPECT_EQ(d->SetTexture(0, foreign.get()), D3DERR_INVALIDCALL);
  trace::TraceDevice* traceDevice = trace::TraceDevice::Create();
  IDirect3DTexture9* traced = nullptr;
  ASSERT_EQ(traceDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &traced, nullptr), D3D_OK);
  EXPECT_EQ(d->SetTexture(0, traced), D3DERR_INVALIDCALL);
  traced->Release();
  traceDevice->Release();
  TexturePtr own = MakeTexture(d.get(), 1, 1, {kRed});
  EXPECT_EQ(d->SetTexture(0, own.get()), D3D_OK);
  EXPECT_EQ(d->SetTexture(0, nullptr), D3D_OK);
}

// CreateTexture checks its arguments; Levels 0 gives the whole chain.
TEST(GlResources, TextureCreationAndLevels) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(d->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(d->CreateTexture(5, 3, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  TexturePtr texture(t);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(texture->GetLevelDesc(2, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  D3DLOCKED_RECT locked;
  const RECT outside = {0, 0, 6, 1};
  EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
  const RECT inside = {1, 2, 3, 3};
  ASSERT_EQ(texture->LockRect(0, &locked, &inside, 0), D3D_OK);
  EXPECT_EQ(locked.Pitch, 20);
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
}

// Resources may outlive their device; references follow d3d9.h.
TEST(GlResources, ResourcesOutliveTheDevice) {
  GL_DEVICE_OR_SKIP(d, 4, 4);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(48, 0, kColourFvf, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  TexturePtr texture = MakeTexture(d.get(), 2, 2, std::vector<uint32_t>(4, kRed));
  d->SetStreamSource(0, vb, 0, 16);
  d->SetTexture(0, texture.get());
  EXPECT_EQ(vb->AddRef(), 3u);  // ours, the device's, and this one
  EXPECT_EQ(vb->Release(), 2u);
  d->SetFVF(kColourFvf);
  d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  d.reset();
  EXPECT_EQ(vb->Release(), 0u);
  texture.reset();
}

}  // namespace
