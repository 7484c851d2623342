// Rasterization by the software device: pixel centres, the top-left fill
// rule, culling and strip winding, depth, wireframe, clipping, perspective
// interpolation, and the tile loops held to the per-pixel reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "soft_test_support.h"

namespace {

using namespace soft_test;
using Pixel = std::pair<int, int>;

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlack = 0xFF000000u;

std::set<Pixel> Covered(const soft::SoftwareDevice& d, uint32_t background) {
  std::set<Pixel> out;
  for (int y = 0; y < d.Height(); ++y) {
    for (int x = 0; x < d.Width(); ++x) {
      if (PixelAt(d, x, y) != background) out.insert({x, y});
    }
  }
  return out;
}

// A device with lighting and depth off: each draw shows its vertex colours.
DevicePtr FlatDevice(int w, int h) {
  DevicePtr d = MakeDevice(w, h);
  Unlit(d.get());
  d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  d->ClearTarget(kBlack);
  return d;
}

// The top-left rule on a 5 x 5 square split along its diagonal: a pixel
// whose centre lies on an edge belongs to the triangle for which that edge is
// a top or a left edge, so the square covers its 25 pixels once, the diagonal
// going to the upper triangle (for which it is a left edge).
TEST(SoftRaster, FillRuleTopLeftEdgesOfASplitSquare) {
  struct Case {
    const char* name;
    std::vector<Pixel> corners;  // one or two triangles, pixel coordinates
    size_t expected;
    bool diagonalIncluded;  // pixels with x == y are covered
  };
  const Case cases[] = {
      {"square", {{0, 0}, {5, 0}, {5, 5}, {0, 0}, {5, 5}, {0, 5}}, 25, true},
      {"upper triangle", {{0, 0}, {5, 0}, {5, 5}}, 15, true},
      {"lower triangle", {{0, 5}, {0, 0}, {5, 5}}, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = FlatDevice(16, 16);
    std::vector<ColourVertex> v;
    for (const Pixel& p : c.corners) v.push_back(At(*d, p.first, p.second, 0.5f, kWhite));
    ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
    const std::set<Pixel> got = Covered(*d, kBlack);
    EXPECT_EQ(got.size(), c.expected);
    for (const Pixel& p : got) {
      EXPECT_LE(p.first, 4);
      EXPECT_LE(p.second, 4);
    }
    EXPECT_EQ(got.count({2, 2}) == 1, c.diagonalIncluded);
  }
}

// A mesh of triangles tiling a region larger than the target: every pixel
// must be drawn by exactly one triangle, whatever the vertex positions.
TEST(SoftRaster, FillRuleMeshCoversEveryPixelExactlyOnce) {
  enum class Jitter { kWholePixels, kHalfPixels, kSubpixels, kAnyFloat };
  const int w = 61;
  const int h = 47;
  for (const Jitter jitter : {Jitter::kWholePixels, Jitter::kHalfPixels, Jitter::kSubpixels, Jitter::kAnyFloat}) {
    SCOPED_TRACE(static_cast<int>(jitter));
    std::mt19937 rng(17 + static_cast<int>(jitter));
    std::uniform_int_distribution<int> steps(-3, 3);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    const int nx = 9;
    const int ny = 7;
    std::vector<std::pair<float, float>> grid;
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        float x = -4.0f + i * (w + 8.0f) / nx;
        float y = -4.0f + j * (h + 8.0f) / ny;
        if (i > 0 && i < nx && j > 0 && j < ny) {
          switch (jitter) {
            case Jitter::kWholePixels:
              x = std::round(x) + steps(rng);
              y = std::round(y) + steps(rng);
              break;
            case Jitter::kHalfPixels:
              x = std::round(x) + 0.5f * steps(rng);
              y = std::round(y) + 0.5f * steps(rng);
              break;
            case Jitter::kSubpixels:
              x = std::round(x) + steps(rng) / 256.0f * 37.0f;
              y = std::round(y) + steps(rng) / 256.0f * 53.0f;
              break;
            case Jitter::kAnyFloat:
              x += any(rng);
              y += any(rng);
              break;
          }
        }
        grid.push_back({x, y});
      }
    }
    DevicePtr d = FlatDevice(w, h);
    std::vector<int> count(static_cast<size_t>(w) * h, 0);
    auto corner = [&](int i, int j) { return grid[static_cast<size_t>(j) * (nx + 1) + i]; };
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const auto p00 = corner(i, j), p10 = corner(i + 1, j), p01 = corner(i, j + 1), p11 = corner(i + 1, j + 1);
        // Alternate the diagonal so both orientations of shared edges occur.
        const bool flip = (i + j) % 2 == 1;
        const std::pair<float, float> tris[2][3] = {
            {p00, p10, flip ? p01 : p11},
            {flip ? p10 : p00, p11, p01},
        };
        for (const auto& t : tris) {
          d->ClearTarget(kBlack);
          std::vector<ColourVertex> v;
          for (const auto& p : t) v.push_back(At(*d, p.first, p.second, 0.5f, kWhite));
          ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
          for (const Pixel& p : Covered(*d, kBlack)) ++count[static_cast<size_t>(p.second) * w + p.first];
        }
      }
    }
    int wrong = 0;
    for (int c : count) wrong += c != 1;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SoftRaster, CullModesOnScreenWinding) {
  struct Case {
    DWORD cull;
    bool clockwise;
    bool drawn;
  };
  const Case cases[] = {
      {D3DCULL_CCW, true, true},  {D3DCULL_CCW, false, false}, {D3DCULL_CW, true, false},
      {D3DCULL_CW, false, true},  {D3DCULL_NONE, true, true},  {D3DCULL_NONE, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise"));
    DevicePtr d = FlatDevice(32, 32);
    d->SetRenderState(D3DRS_CULLMODE, c.cull);
    // Clockwise as seen on screen (y grows downward).
    std::vector<ColourVertex> v = {At(*d, 4, 4, 0.5f, kRed), At(*d, 28, 4, 0.5f, kRed), At(*d, 4, 28, 0.5f, kRed)};
    if (!c.clockwise) std::swap(v[1], v[2]);
    ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
    EXPECT_EQ(PixelAt(*d, 8, 8) == kRed, c.drawn);
  }
}

TEST(SoftRaster, StripAlternatesWindingSoEveryTriangleFacesTheSameWay) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "first triangle counter-clockwise" : "first triangle clockwise");
    DevicePtr d = FlatDevice(32, 32);
    std::vector<ColourVertex> v;
    for (int row = 0; row < 3; ++row) {
      const float y = 4.0f + 8.0f * row;
      v.push_back(At(*d, reversed ? 28.0f : 4.0f, y, 0.5f, kRed));
      v.push_back(At(*d, reversed ? 4.0f : 28.0f, y, 0.5f, kRed));
    }
    ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_TRIANGLESTRIP, v, 4), D3D_OK);
    // The four triangles tile [4, 28) x [4, 20) when all are drawn.
    EXPECT_EQ(Covered(*d, kBlack).size(), reversed ? 0u : 24u * 16u);
  }
}

TEST(SoftRaster, DepthTestBothDrawOrders) {
  struct Case {
    const char* name;
    DWORD zenable, zfunc, zwrite;
    float firstZ, secondZ;
    uint32_t expected;  // first is red, second green
  };
  const Case cases[] = {
      {"near first", D3DZB_TRUE, D3DCMP_LESSEQUAL, TRUE, 0.3f, 0.6f, kRed},
      {"near second", D3DZB_TRUE, D3DCMP_LESSEQUAL, TRUE, 0.6f, 0.3f, kGreen},
      {"equal, less-or-equal", D3DZB_TRUE, D3DCMP_LESSEQUAL, TRUE, 0.4f, 0.4f, kGreen},
      {"equal, less", D3DZB_TRUE, D3DCMP_LESS, TRUE, 0.4f, 0.4f, kRed},
      {"greater", D3DZB_TRUE, D3DCMP_GREATER, TRUE, 0.3f, 0.6f, kGreen},
      {"no depth writes", D3DZB_TRUE, D3DCMP_LESSEQUAL, FALSE, 0.3f, 0.6f, kGreen},
      {"depth off", D3DZB_FALSE, D3DCMP_LESSEQUAL, TRUE, 0.3f, 0.6f, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = MakeDevice(32, 32);
    Unlit(d.get());
    d->ClearTarget(kBlack);
    const float cleared = c.zfunc == D3DCMP_GREATER ? 0.0f : 1.0f;
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, cleared, 0), D3D_OK);
    d->SetRenderState(D3DRS_ZENABLE, c.zenable);
    d->SetRenderState(D3DRS_ZFUNC, c.zfunc);
    d->SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
    // Two overlapping triangles; the overlap contains pixel (12, 12).
    DrawTriangles(d.get(), {At(*d, 2, 2, c.firstZ, kRed), At(*d, 24, 2, c.firstZ, kRed), At(*d, 2, 24, c.firstZ, kRed)});
    DrawTriangles(d.get(), {At(*d, 6, 6, c.secondZ, kGreen), At(*d, 30, 6, c.secondZ, kGreen),
                            At(*d, 6, 30, c.secondZ, kGreen)});
    EXPECT_EQ(PixelAt(*d, 12, 12), c.expected);
    EXPECT_EQ(PixelAt(*d, 3, 3), kRed);
    EXPECT_EQ(PixelAt(*d, 26, 8), kGreen);
  }
}

TEST(SoftRaster, WireframeDrawsEdgesOfSurvivingTrianglesOnly) {
  for (const bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "front face" : "back face");
    DevicePtr d = FlatDevice(64, 64);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    std::vector<ColourVertex> v = {At(*d, 8, 8, 0.5f, kWhite), At(*d, 56, 8, 0.5f, kWhite),
                                   At(*d, 8, 56, 0.5f, kWhite)};
    if (!clockwise) std::swap(v[1], v[2]);
    ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
    const std::set<Pixel> got = Covered(*d, kBlack);
    if (!clockwise) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    for (int k = 8; k <= 56; ++k) {
      EXPECT_EQ(got.count({k, 8}), 1u) << "top edge at x " << k;
      EXPECT_EQ(got.count({8, k}), 1u) << "left edge at y " << k;
      EXPECT_EQ(got.count({k, 64 - k}), 1u) << "diagonal at x " << k;
    }
    // Three one-pixel-wide lines and nothing inside.
    EXPECT_EQ(got.size(), 3u * 49u - 3u);
    EXPECT_EQ(got.count({20, 20}), 0u);
  }
}

// Lines: a column whose centre the line crosses gets the pixel nearest the
// line there; a column the line only reaches into gets its pixel when the
// end point lies inside that pixel's diamond, start and (the last pixel being
// drawn) end alike.
TEST(SoftRaster, LineEndsFollowTheDiamondRule) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    int first, last;  // the columns drawn, all in row 2
  };
  const Case cases[] = {
      {"whole-pixel ends", 2.0f, 2.0f, 10.0f, 2.0f, 2, 10},
      {"start outside every diamond", 2.4f, 2.4f, 10.0f, 2.4f, 3, 10},
      {"start inside its diamond", 2.2f, 2.1f, 10.0f, 2.1f, 2, 10},
      {"end inside its diamond", 2.0f, 2.0f, 9.8f, 2.1f, 2, 10},
      {"end outside every diamond", 2.0f, 2.0f, 9.6f, 2.4f, 2, 9},
      {"drawn backwards", 9.6f, 2.4f, 2.0f, 2.0f, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = FlatDevice(16, 8);
    ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_LINELIST,
                           std::vector<ColourVertex>{At(*d, c.x0, c.y0, 0.5f, kWhite), At(*d, c.x1, c.y1, 0.5f, kWhite)},
                           1),
              D3D_OK);
    std::set<Pixel> expected;
    for (int x = c.first; x <= c.last; ++x) expected.insert({x, 2});
    EXPECT_EQ(Covered(*d, kBlack), expected);
  }
}

TEST(SoftRaster, PixelCentresAreIntegerPoints) {
  DevicePtr d = FlatDevice(640, 480);
  // The worked mapping: these NDC points fall on these pixels.
  const std::vector<ColourVertex> points = {{-0.5f, 0.5f, 0.5f, kRed}, {0.0f, 0.0f, 0.5f, kGreen},
                                            {0.5f, -0.5f, 0.5f, 0xFF0000FFu}};
  ASSERT_EQ(DrawVertices(d.get(), kColourFvf, D3DPT_POINTLIST, points, 3), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 160, 120), kRed);
  EXPECT_EQ(PixelAt(*d, 320, 240), kGreen);
  EXPECT_EQ(PixelAt(*d, 480, 360), 0xFF0000FFu);
  EXPECT_EQ(Covered(*d, kBlack).size(), 3u);

  // A quad from (0, 0) to (4, 4) covers pixels 0..3 in each direction.
  DevicePtr q = FlatDevice(8, 8);
  DrawTriangles(q.get(), {At(*q, 0, 0, 0.5f, kWhite), At(*q, 4, 0, 0.5f, kWhite), At(*q, 4, 4, 0.5f, kWhite),
                          At(*q, 0, 0, 0.5f, kWhite), At(*q, 4, 4, 0.5f, kWhite), At(*q, 0, 4, 0.5f, kWhite)});
  std::set<Pixel> expected;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) expected.insert({x, y});
  }
  EXPECT_EQ(Covered(*q, kBlack), expected);
}

// A left-handed perspective projection (the published D3DX definition).
D3DMATRIX Perspective(float fovy, float aspect, float zn, float zf) {
  D3DMATRIX m{};
  const float ys = 1.0f / std::tan(fovy / 2.0f);
  m._11 = ys / aspect;
  m._22 = ys;
  m._33 = zf / (zf - zn);
  m._34 = 1.0f;
  m._43 = -zn * zf / (zf - zn);
  return m;
}

TEST(SoftRaster, PretransformedVerticesAreDrawnWhereTheySay) {
  struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;
  };
  DevicePtr d = MakeDevice(16, 16);
  d->ClearTarget(kBlack);
  // Lighting stays on (the default): pretransformed vertices are not lit.
  const std::vector<ScreenVertex> quad = {{2, 3, 0.5f, 1, kRed}, {12, 3, 0.5f, 1, kRed}, {12, 9, 0.5f, 1, kRed},
                                          {2, 3, 0.5f, 1, kRed}, {12, 9, 0.5f, 1, kRed}, {2, 9, 0.5f, 1, kRed}};
  ASSERT_EQ(DrawVertices(d.get(), D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, quad, 2), D3D_OK);
  std::set<Pixel> expected;
  for (int y = 3; y < 9; ++y) {
    for (int x = 2; x < 12; ++x) expected.insert({x, y});
  }
  EXPECT_EQ(Covered(*d, kBlack), expected);
  EXPECT_EQ(PixelAt(*d, 5, 5), kRed);
}

TEST(SoftRaster, FlatShadingTakesTheFirstVertexColour) {
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "Gouraud");
    DevicePtr d = FlatDevice(32, 32);
    if (flat) d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    DrawTriangles(d.get(), {At(*d, 1, 1, 0.5f, kRed), At(*d, 31, 1, 0.5f, kGreen), At(*d, 1, 31, 0.5f, 0xFF0000FFu)});
    const std::set<Pixel> drawn = Covered(*d, kBlack);
    int notRed = 0;
    for (const Pixel& p : drawn) notRed += PixelAt(*d, p.first, p.second) != kRed;
    EXPECT_GT(drawn.size(), 400u);
    if (flat) {
      EXPECT_EQ(notRed, 0);
    } else {
      EXPECT_GT(notRed, 400);
    }
  }
}

TEST(SoftRaster, TriangleCrossingTheNearPlaneDrawsOnlyItsVisiblePart) {
  DevicePtr d = FlatDevice(64, 64);
  const D3DMATRIX proj = Perspective(1.5707964f, 1.0f, 1.0f, 100.0f);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // A floor at y = -1 from z = 2 in front of the eye to z = -5 behind it.
  // Only z in [1, 2] is visible: the rows where NDC y runs -1 .. -0.5.
  ASSERT_EQ(DrawTriangles(d.get(), {{-10.0f, -1.0f, 2.0f, kWhite}, {10.0f, -1.0f, 2.0f, kWhite},
                                    {0.0f, -1.0f, -5.0f, kWhite}}),
            D3D_OK);
  int wrong = 0;
  for (int y = 0; y < 64; ++y) {
    const float ndcY = 1.0f - y * 2.0f / 64.0f;
    for (int x = 0; x < 64; ++x) {
      const bool drawn = PixelAt(*d, x, y) == kWhite;
      if (ndcY < -0.52f) wrong += !drawn;
      if (ndcY > -0.48f) wrong += drawn;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SoftRaster, MeshFarBeyondTheScreenEdgesIsCutCleanly) {
  DevicePtr d = FlatDevice(37, 29);
  // Corners hundreds of screens away, well outside the guard band.
  ASSERT_EQ(DrawTriangles(d.get(), {{-400.0f, 300.0f, 0.5f, kGreen}, {500.0f, 300.0f, 0.5f, kGreen},
                                    {-400.0f, -700.0f, 0.5f, kGreen}, {500.0f, 300.0f, 0.5f, kGreen},
                                    {500.0f, -700.0f, 0.5f, kGreen}, {-400.0f, -700.0f, 0.5f, kGreen}}),
            D3D_OK);
  EXPECT_EQ(Covered(*d, kGreen).size(), 0u);
}

TEST(SoftRaster, ColoursAreInterpolatedPerspectiveCorrectly) {
  DevicePtr d = FlatDevice(64, 64);
  const D3DMATRIX proj = Perspective(1.5707964f, 1.0f, 1.0f, 100.0f);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  // One corner red and near, the others black and far.
  const float pos[3][3] = {{-1.0f, -1.0f, 1.5f}, {8.0f, -1.0f, 12.0f}, {-1.0f, 8.0f, 12.0f}};
  const uint32_t col[3] = {kRed, kBlack, kBlack};
  std::vector<ColourVertex> v;
  double sx[3], sy[3], w[3];
  for (int k = 0; k < 3; ++k) {
    v.push_back({pos[k][0], pos[k][1], pos[k][2], col[k]});
    w[k] = pos[k][2];
    sx[k] = (pos[k][0] / w[k] + 1.0) * 32.0;
    sy[k] = (1.0 - pos[k][1] / w[k]) * 32.0;
  }
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(DrawTriangles(d.get(), v), D3D_OK);
  auto area = [](double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
  };
  const double total = area(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2]);
  int checked = 0;
  for (const Pixel& p : std::vector<Pixel>{{30, 30}, {36, 28}, {30, 24}, {40, 22}}) {
    const double b0 = area(p.first, p.second, sx[1], sy[1], sx[2], sy[2]) / total;
    const double b1 = area(sx[0], sy[0], p.first, p.second, sx[2], sy[2]) / total;
    const double b2 = 1.0 - b0 - b1;
    if (b0 <= 0.02 || b1 <= 0.02 || b2 <= 0.02) continue;
    const double perspective = (b0 / w[0]) / (b0 / w[0] + b1 / w[1] + b2 / w[2]);
    // The test only bites where screen-linear interpolation would differ.
    ASSERT_GT(std::fabs(perspective - b0) * 255.0, 10.0);
    EXPECT_NEAR(Channel(PixelAt(*d, p.first, p.second), 16), perspective * 255.0, 1.0)
        << "pixel " << p.first << "," << p.second;
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// [SECTION] The tile loops against the per-pixel reference

struct FullVertex {
  float x, y, z;
  uint32_t diffuse, specular;
  float u, v;
};
constexpr DWORD kFullFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Draws seeded random batches of triangles under random depth, cull,
// specular, texture and filter states, seen in perspective.
void DrawRandomBatches(soft::SoftwareDevice* d, uint32_t seed, int batches = 16) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<uint32_t> colour(0, 0xFFFFFFFFu);
  const D3DMATRIX proj = Perspective(1.2f, 1.3f, 1.0f, 60.0f);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  Unlit(d);

  // An odd-sized texture (per-lane addressing) and a power-of-two one
  // (vector addressing).
  IDirect3DTexture9* textures[2] = {};
  const int sizes[2][2] = {{5, 3}, {8, 4}};
  for (int k = 0; k < 2; ++k) {
    d->CreateTexture(sizes[k][0], sizes[k][1], 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[k], nullptr);
    D3DLOCKED_RECT lr;
    textures[k]->LockRect(0, &lr, nullptr, 0);
    for (int t = 0; t < sizes[k][0] * sizes[k][1]; ++t) static_cast<uint32_t*>(lr.pBits)[t] = colour(rng);
    textures[k]->UnlockRect(0);
  }

  for (int batch = 0; batch < batches; ++batch) {
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZFUNC, batch % 3 == 2 ? D3DCMP_GREATEREQUAL : D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_ZWRITEENABLE, batch % 4 != 3);
    d->SetRenderState(D3DRS_SPECULARENABLE, batch % 2);
    d->SetTexture(0, batch % 3 == 0 ? nullptr : textures[batch % 4 < 2 ? 1 : 0]);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, batch % 5 < 3 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, batch % 2 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, batch % 4 == 1 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
    d->SetTextureStageState(0, D3DTSS_COLOROP, batch == 7 ? D3DTOP_ADDSIGNED : D3DTOP_MODULATE);
    // Some batches opaque: triangles whose alpha is 1 at every corner have
    // a loop of their own.
    const uint32_t opaque = batch % 4 == 1 ? 0xFF000000u : 0u;
    std::vector<FullVertex> v;
    for (int k = 0; k < 3 * 20; ++k) {
      const float z = 1.5f + 30.0f * unit(rng);
      v.push_back({(unit(rng) * 2.4f - 1.2f) * z, (unit(rng) * 2.4f - 1.2f) * z, z, colour(rng) | opaque,
                   colour(rng), unit(rng) * 3.0f - 1.0f, unit(rng) * 3.0f - 1.0f});
    }
    DrawVertices(d, kFullFvf, D3DPT_TRIANGLELIST, v, 20);
  }
  for (IDirect3DTexture9* t : textures) t->Release();
}

// The batches over a cleared target.
void DrawRandomScene(soft::SoftwareDevice* d, uint32_t seed) {
  d->ClearTarget(0xFF203040u);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  DrawRandomBatches(d, seed);
}

void ExpectSameColourAndDepth(const soft::SoftwareDevice& a, const soft::SoftwareDevice& b) {
  const std::vector<uint32_t> ca = AllPixels(a);
  const std::vector<uint32_t> cb = AllPixels(b);
  int differ = 0;
  for (size_t k = 0; k < ca.size(); ++k) differ += ca[k] != cb[k];
  EXPECT_EQ(differ, 0);
  const float* za = a.Depth();
  const float* zb = b.Depth();
  int depthDiffer = 0;
  for (size_t k = 0; k < ca.size(); ++k) depthDiffer += std::memcmp(&za[k], &zb[k], sizeof(float)) != 0;
  EXPECT_EQ(depthDiffer, 0);
}

// Every build of the tile loops the processor runs against the per-pixel
// reference.
TEST(SoftRaster, TileLoopsMatchThePerPixelReferenceBitForBit) {
  for (const soft::Kernels* kernels : KernelTables()) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << kernels->name << " kernels, seed " << seed);
      DevicePtr fast = MakeDevice(173, 131, 4);
      fast->SetKernels(*kernels);
      DevicePtr reference = MakeDevice(173, 131, 1);
      reference->SetReferenceRasterizer(true);
      DrawRandomScene(fast.get(), seed);
      DrawRandomScene(reference.get(), seed);
      const std::vector<uint32_t> a = AllPixels(*fast);
      const std::vector<uint32_t> b = AllPixels(*reference);
      int differ = 0;
      for (size_t k = 0; k < a.size(); ++k) differ += a[k] != b[k];
      EXPECT_EQ(differ, 0);
      const float* za = fast->Depth();
      const float* zb = reference->Depth();
      int depthDiffer = 0;
      for (size_t k = 0; k < a.size(); ++k) depthDiffer += std::memcmp(&za[k], &zb[k], sizeof(float)) != 0;
      EXPECT_EQ(depthDiffer, 0);
      // The scene is not trivially empty.
      EXPECT_GT(Covered(*fast, 0xFF203040u).size(), a.size() / 3);
    }
  }
}

// Tiles whose colour or depth a flush starts by clearing whole are drawn in
// a scratch copy and written out at the end; the others in place. Frames
// that clear both, one, part of the target or nothing (each read in
// between, so each is a flush of its own, the next one drawing over what
// the last wrote out) give the reference's colour and depth. The target's
// last tiles are narrower and shorter than a tile.
TEST(SoftRaster, TilesClearedWholeInPartOrNotAtAllMatchTheReference) {
  struct Frame {
    const char* name;
    DWORD flags;                  // what the frame clears, before drawing
    std::vector<D3DRECT> rects;   // empty: the whole target
  };
  const std::vector<Frame> frames = {
      {"colour and depth", D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, {}},
      {"nothing", 0, {}},
      {"colour only", D3DCLEAR_TARGET, {}},
      {"depth only", D3DCLEAR_ZBUFFER, {}},
      // One rectangle covering the middle tile row whole, one inside a tile.
      {"parts", D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, {{0, 64, 173, 128}, {70, 10, 100, 40}}},
      {"colour and depth again", D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, {}},
  };
  for (const soft::Kernels* kernels : KernelTables()) {
    SCOPED_TRACE(std::string(kernels->name) + " kernels");
    DevicePtr fast = MakeDevice(173, 131, 4);
    fast->SetKernels(*kernels);
    DevicePtr reference = MakeDevice(173, 131, 1);
    reference->SetReferenceRasterizer(true);
    uint32_t seed = 20;
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.name);
      for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
        if (f.flags != 0) {
          d->Clear(static_cast<DWORD>(f.rects.size()), f.rects.empty() ? nullptr : f.rects.data(), f.flags,
                   0xFF000000u | (seed * 0x10305u), 0.5f + 0.125f * static_cast<float>(seed % 4), 0);
        }
        // Two batches leave much of every tile as it was.
        DrawRandomBatches(d, seed, 2);
      }
      ExpectSameColourAndDepth(*fast, *reference);
      ++seed;
    }
  }
}

TEST(SoftRaster, PictureDoesNotDependOnTheThreadCount) {
  std::vector<uint32_t> first;
  for (const int threads : {1, 2, 7, 16}) {
    SCOPED_TRACE(threads);
    DevicePtr d = MakeDevice(300, 200, threads);
    DrawRandomScene(d.get(), 9);
    const std::vector<uint32_t> pixels = AllPixels(*d);
    if (first.empty()) {
      first = pixels;
    } else {
      EXPECT_TRUE(pixels == first);
    }
  }
}

}  // namespace

// The caller rewrites one vertex buffer after every draw while the workers
// are still taking earlier draws, and the draws grow (one triangle, then
// more and more, with state changes between), so every store the workers
// read must grow mid-frame: that happens only once they have run every
// queued draw. Drawn twice on each device (the second frame finds the room
// made), on several thread counts, against one thread (which takes no draw
// before the flush).
TEST(SoftRaster, DrawsTakenWhileTheCallerRewritesTheBufferGiveTheSamePicture) {
  auto drawFrame = [](soft::SoftwareDevice* d, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> colour(0, 0xFFFFFFFFu);
    Unlit(d);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->ClearTarget(0xFF102030u);
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    constexpr UINT kMostTriangles = 2000;
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(3 * kMostTriangles * sizeof(ColourVertex), 0, kColourFvf, D3DPOOL_DEFAULT, &vb,
                                    nullptr),
              D3D_OK);
    d->SetFVF(kColourFvf);
    d->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
    UINT triangles = 1;
    for (int draw = 0; draw < 100; ++draw) {
      if (draw % 25 == 24) d->SetRenderState(D3DRS_ZFUNC, draw % 50 == 49 ? D3DCMP_LESSEQUAL : D3DCMP_GREATEREQUAL);
      void* p = nullptr;
      ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
      auto* v = static_cast<ColourVertex*>(p);
      // Small triangles scattered over the target and a little beyond.
      for (UINT k = 0; k < triangles; ++k) {
        const float cx = unit(rng) * 2.2f - 1.1f;
        const float cy = unit(rng) * 2.2f - 1.1f;
        for (UINT c = 0; c < 3; ++c) {
          v[3 * k + c] = ColourVertex{cx + unit(rng) * 0.2f - 0.1f, cy + unit(rng) * 0.2f - 0.1f, unit(rng),
                                      colour(rng)};
        }
      }
      vb->Unlock();
      ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles), D3D_OK);
      triangles = std::min(kMostTriangles, triangles + 1 + triangles / 8);
    }
    vb->Release();
  };
  for (const uint32_t seed : {3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    DevicePtr one = MakeDevice(211, 157, 1);
    drawFrame(one.get(), seed);
    const std::vector<uint32_t> expected = AllPixels(*one);
    for (const int threads : {3, 9}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      DevicePtr d = MakeDevice(211, 157, threads);
      for (int frame = 0; frame < 2; ++frame) {
        drawFrame(d.get(), seed);
        const std::vector<uint32_t> pixels = AllPixels(*d);
        int differ = 0;
        for (size_t k = 0; k < pixels.size(); ++k) differ += pixels[k] != expected[k];
        EXPECT_EQ(differ, 0) << "frame " << frame;
      }
    }
  }
}
