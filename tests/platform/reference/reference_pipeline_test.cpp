// The reference pipeline against values worked out by hand: coverage under
// the top-left rule, Gouraud and perspective-correct interpolation, per-vertex
// lighting with a specular highlight, bilinear and point sampling, the depth
// test and culling. Every expected number is derived in the comment beside it.
#include "platform/reference/reference_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using reference::Picture;
using reference::Scene;
using reference::Vertex;

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

Vertex Screen(float x, float y, uint32_t colour, float z = 0.5f, float rhw = 1.0f, float u = 0.0f, float v = 0.0f) {
  return Vertex{x, y, z, rhw, 0, 0, 0, colour, 0, u, v};
}

Scene Pretransformed(int w, int h) {
  Scene s;
  s.width = w;
  s.height = h;
  s.pretransformed = true;
  s.hasNormal = false;
  s.hasSpecular = false;
  s.lighting = false;
  return s;
}

Picture Render(const Scene& s, const std::vector<Vertex>& v, uint32_t clear = 0, double depth = 1.0) {
  Picture p = reference::Cleared(s.width, s.height, clear, depth);
  const std::string why = reference::Draw(s, v, &p);
  EXPECT_EQ(why, "");
  return p;
}

uint32_t At(const Picture& p, int x, int y) { return p.colour[static_cast<size_t>(y) * p.width + x]; }

// Pixels of value `colour` as rows of '#' and '.'.
std::string Mask(const Picture& p, uint32_t colour) {
  std::string m;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) m += At(p, x, y) == colour ? '#' : '.';
    m += '\n';
  }
  return m;
}

TEST(ReferencePipeline, TopLeftRuleSplitsASquareAlongItsDiagonal) {
  // The square (0,0)-(5,5) cut along its diagonal: the upper-right half owns
  // its top edge and the diagonal (its left edge), 5+4+3+2+1 = 15 pixels; the
  // lower-left half owns its left edge only, 1+2+3+4 = 10 pixels. Neither
  // owns x = 5 or y = 5.
  const struct {
    std::vector<Vertex> triangle;
    const char* mask;
  } cases[] = {
      {{Screen(0, 0, kRed), Screen(5, 0, kRed), Screen(5, 5, kRed)},
       "#####..\n.####..\n..###..\n...##..\n....#..\n.......\n"},
      {{Screen(0, 5, kRed), Screen(0, 0, kRed), Screen(5, 5, kRed)},
       ".......\n#......\n##.....\n###....\n####...\n.......\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mask(Render(Pretransformed(7, 6), c.triangle), kRed), c.mask);
  }
}

TEST(ReferencePipeline, GouraudWeightsAreTheBarycentricsAtTheCentre) {
  // Red at (0,0), green at (8,0), blue at (0,8), all rhw 1. At (2,4) the
  // weights are 1/4 green (x/8), 1/2 blue (y/8) and 1/4 red: 63.75 -> 64,
  // 63.75 -> 64, 127.5 -> 128 (halves round up).
  const Picture p = Render(Pretransformed(8, 8), {Screen(0, 0, kRed), Screen(8, 0, kGreen), Screen(0, 8, kBlue)});
  EXPECT_EQ(At(p, 2, 4), 0xFF404080u);
  EXPECT_EQ(At(p, 0, 0), kRed);
}

TEST(ReferencePipeline, ColoursArePerspectiveCorrectAndDepthIsLinear) {
  // Green's rhw is 1/4. At (4,0), halfway along the red-green edge, screen
  // weights are 1/2 and 1/2: red = (1/2 * 1) / (1/2 * 1 + 1/2 * 1/4) = 0.8 ->
  // 204, green 0.2 -> 51; depth is the screen-linear mean of 0.2 and 0.6.
  Picture p = Render(Pretransformed(8, 8), {Screen(0, 0, kRed, 0.2f, 1.0f), Screen(8, 0, kGreen, 0.6f, 0.25f),
                                            Screen(0, 8, kBlue, 0.2f, 1.0f)});
  EXPECT_EQ(At(p, 4, 0), 0xFFCC3300u);
  EXPECT_NEAR(p.depth[4], (0.2 + static_cast<double>(0.6f)) / 2, 1e-7);
}

// A lit triangle facing the camera: identity transforms, so an 8 x 8 target
// maps clip (-1..1) to pixels 0..8; the normal (0,0,-1) points back at the
// viewer.
Scene LitScene() {
  Scene s;
  s.width = 8;
  s.height = 8;
  s.world = s.view = s.projection = reference::Identity();
  s.hasTexCoord = false;
  return s;
}

std::vector<Vertex> FacingTriangle() {
  const auto v = [](float x, float y) { return Vertex{x, y, 0.5f, 1, 0, 0, -1, kWhite, kWhite, 0, 0}; };
  return {v(-1, 1), v(1, 1), v(-1, -1)};
}

D3DLIGHT9 Directional(D3DVECTOR direction, D3DCOLORVALUE diffuse, D3DCOLORVALUE specular) {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Direction = direction;
  l.Diffuse = diffuse;
  l.Specular = specular;
  return l;
}

TEST(ReferencePipeline, LightingSumsEmissiveAmbientDiffuseAndSpecular) {
  // Head-on light (N.L = 1), diffuse (0.6, 0.2, 1) on a white vertex: 153,
  // 51, 255. Global ambient 0x402000 times material ambient 0.5: +32, +16,
  // +0, so the diffuse colour is (185, 67, 255). Non-local viewer: H = L, so
  // N.H = 1 for any power, and the specular (0.2, 0.4, 0) times the white
  // vertex specular adds 51 and 102: (236, 169, 255).
  Scene s = LitScene();
  s.lights = {Directional({0, 0, 1}, {0.6f, 0.2f, 1.0f, 1}, {0.2f, 0.4f, 0.0f, 1})};
  s.material.Ambient = {0.5f, 0.5f, 0.5f, 1};
  s.material.Power = 7;
  s.ambient = 0x00402000;
  s.localViewer = false;
  EXPECT_EQ(At(Render(s, FacingTriangle()), 1, 1), 0xFFB943FFu);
  s.specularEnable = true;
  EXPECT_EQ(At(Render(s, FacingTriangle()), 1, 1), 0xFFECA9FFu);
}

TEST(ReferencePipeline, SpecularPowerOfAHalfwayVectorAt22AndAHalfDegrees) {
  // Light direction (0,-1,1): L = (0, 1, -1)/sqrt 2, N.L = cos 45. With the
  // non-local viewer E = (0,0,-1), H lies halfway between, 22.5 degrees off
  // N: N.H^4 = cos^4(22.5) = (3 + 2 sqrt 2) / 8 = 0.7285534.
  // red:   specular 1 * 0.7285534 * 255 = 185.78 -> 186
  // green: diffuse 0.2 * 0.7071068 + specular 0.5 * 0.7285534 = 0.5056981 -> 128.95 -> 129
  // blue:  specular 0.25 * 0.7285534 * 255 = 46.44 -> 46
  Scene s = LitScene();
  s.lights = {Directional({0, -1, 1}, {0, 0.2f, 0, 1}, {1, 0.5f, 0.25f, 1})};
  s.material.Power = 4;
  s.localViewer = false;
  s.specularEnable = true;
  EXPECT_EQ(At(Render(s, FacingTriangle()), 1, 1), 0xFFBA812Eu);
}

TEST(ReferencePipeline, PointLightAttenuatesWithDistanceAndStopsAtItsRange) {
  // Pixel (0,0) is the corner at (-1, 1, 0.5). The light sits 2 straight in
  // front of it, at (-1, 1, -1.5): N.L = 1, attenuation 1 / (0.5 + 0.75 * 2)
  // = 1/2, so the diffuse (0.8, 0.4, 0.3) gives 0.4, 0.2, 0.15: 102, 51, 38.
  // A range of 1.9 leaves the corner unlit: black.
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Position = {-1, 1, -1.5f};
  l.Diffuse = {0.8f, 0.4f, 0.3f, 1};
  l.Attenuation0 = 0.5f;
  l.Attenuation1 = 0.75f;
  const struct {
    float range;
    uint32_t expected;
  } cases[] = {{10.0f, 0xFF663326u}, {1.9f, 0xFF000000u}};
  for (const auto& c : cases) {
    Scene s = LitScene();
    l.Range = c.range;
    s.lights = {l};
    EXPECT_EQ(At(Render(s, FacingTriangle()), 0, 0), c.expected) << c.range;
  }
}

// The 4 x 4 texture of 2 x 2 blocks: red, green on top; blue, white below.
reference::Texture Blocks() {
  reference::Texture t;
  t.width = t.height = 4;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) t.texels.push_back(y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite));
  return t;
}

TEST(ReferencePipeline, SamplesTheBlockTextureAtKnownCoordinates) {
  // u = x / 8, v = y / 8 on a white triangle (default stages: texture times
  // diffuse, the texture's alpha).
  // linear (0.375, 0.375) is a red texel centre; (0.5, 0.5) averages all four
  // blocks: 127.5 -> 128; (0.5, 0.375) averages red and green.
  // point (0.625, 0.25) is texel (2, 1): green; (0.25, 0.625) texel (1, 2): blue.
  const reference::Texture blocks = Blocks();
  const struct {
    bool linear;
    int x, y;
    uint32_t expected;
  } cases[] = {
      {true, 3, 3, kRed},          {true, 4, 4, 0xFF808080u}, {true, 4, 3, 0xFF808000u},
      {false, 5, 2, kGreen},       {false, 2, 5, kBlue},      {false, 6, 6, kWhite},
  };
  for (const auto& c : cases) {
    Scene s = Pretransformed(8, 8);
    s.texture = &blocks;
    s.linearFilter = c.linear;
    const Picture p = Render(s, {Screen(0, 0, kWhite, 0.5f, 1, 0, 0), Screen(16, 0, kWhite, 0.5f, 1, 2, 0),
                                 Screen(0, 16, kWhite, 0.5f, 1, 0, 2)});
    EXPECT_EQ(At(p, c.x, c.y), c.expected) << (c.linear ? "linear " : "point ") << c.x << ", " << c.y;
  }
}

TEST(ReferencePipeline, DepthFunctionPicksBetweenOverlappingTriangles) {
  // A near red triangle (z 0.25) then a far blue one (z 0.75) over it.
  const std::vector<Vertex> both = {Screen(0, 0, kRed, 0.25f), Screen(4, 0, kRed, 0.25f), Screen(0, 4, kRed, 0.25f),
                                    Screen(0, 0, kBlue, 0.75f), Screen(4, 0, kBlue, 0.75f),
                                    Screen(0, 4, kBlue, 0.75f)};
  const struct {
    uint32_t func;
    bool write;
    uint32_t expected;
    double depth;
  } cases[] = {
      {D3DCMP_LESSEQUAL, true, kRed, 0.25}, {D3DCMP_GREATER, true, kBlue, 0.75},
      {D3DCMP_ALWAYS, true, kBlue, 0.75},   {D3DCMP_ALWAYS, false, kBlue, 1.0},
      {D3DCMP_NEVER, true, 0u, 1.0},
  };
  for (const auto& c : cases) {
    Scene s = Pretransformed(4, 4);
    s.depthFunc = c.func;
    s.depthWrite = c.write;
    // GREATER draws nothing against a cleared 1, so start it at 0.
    const Picture p = Render(s, both, 0, c.func == D3DCMP_GREATER ? 0.0 : 1.0);
    EXPECT_EQ(At(p, 1, 1), c.expected) << c.func;
    EXPECT_EQ(p.depth[5], c.depth) << c.func;
  }
}

TEST(ReferencePipeline, CullsCounterClockwiseTrianglesByDefault) {
  const std::vector<Vertex> ccw = {Screen(0, 0, kRed), Screen(0, 4, kRed), Screen(4, 0, kRed)};
  Scene s = Pretransformed(4, 4);
  EXPECT_EQ(At(Render(s, ccw), 1, 1), 0u);
  s.cull = D3DCULL_NONE;
  EXPECT_EQ(At(Render(s, ccw), 1, 1), kRed);
  s.cull = D3DCULL_CW;
  EXPECT_EQ(At(Render(s, ccw), 1, 1), kRed);
}

TEST(ReferencePipeline, RefusesWhatItDoesNotModel) {
  Scene s = LitScene();
  Picture p = reference::Cleared(8, 8, 0, 1.0);
  std::vector<Vertex> broken = FacingTriangle();
  broken[1].y = std::nanf("");
  EXPECT_EQ(reference::Draw(s, broken, &p), "a vertex value is not finite");
  Scene screen = Pretransformed(8, 8);
  EXPECT_EQ(reference::Draw(screen, {Screen(0, 0, kRed, 1.5f), Screen(5, 0, kRed), Screen(0, 5, kRed)}, &p),
            "a pre-transformed vertex needs 0 <= z <= 1 (it is not clipped)");
  s.lights = {D3DLIGHT9{}};
  s.lights[0].Type = D3DLIGHT_SPOT;
  EXPECT_EQ(reference::Draw(s, FacingTriangle(), &p), "lights other than point and directional ones are not modelled");
  EXPECT_EQ(reference::Draw(s, {FacingTriangle()[0]}, &p), "a triangle list needs three vertices per triangle");
  s.lights.clear();
  s.colourOp = D3DTOP_DOTPRODUCT3;
  EXPECT_EQ(reference::Draw(s, FacingTriangle(), &p), "a stage operation is not modelled");
  EXPECT_EQ(reference::Draw(LitScene(), D3DPT_TRIANGLESTRIP, 2, FacingTriangle(), &p),
            "the draw needs more vertices than it was given");
}

Picture RenderAs(const Scene& s, D3DPRIMITIVETYPE type, unsigned count, const std::vector<Vertex>& v) {
  Picture p = reference::Cleared(s.width, s.height, 0, 1.0);
  EXPECT_EQ(reference::Draw(s, type, count, v, &p), "");
  return p;
}

TEST(ReferencePipeline, StripsAndFansKeepTheFirstTrianglesWinding) {
  // The square (0,0)-(5,5) as a strip: triangle 1 is (v2, v1, v3), so it
  // winds clockwise like triangle 0 and survives the default culling; the
  // same corners as a list, (v1, v2, v3) unswapped, lose it (15 of 25
  // pixels left). A fan (0, k+1, k+2) of the corners in clockwise order keeps
  // both halves.
  const Vertex a = Screen(0, 0, kRed), b = Screen(5, 0, kRed), c = Screen(0, 5, kRed), d = Screen(5, 5, kRed);
  const std::string square = "#####..\n#####..\n#####..\n#####..\n#####..\n.......\n";
  const Scene s = Pretransformed(7, 6);
  EXPECT_EQ(Mask(RenderAs(s, D3DPT_TRIANGLESTRIP, 2, {a, b, c, d}), kRed), square);
  EXPECT_EQ(Mask(RenderAs(s, D3DPT_TRIANGLELIST, 2, {a, b, c, b, c, d}), kRed),
            "#####..\n####...\n###....\n##.....\n#......\n.......\n");
  EXPECT_EQ(Mask(RenderAs(s, D3DPT_TRIANGLEFAN, 2, {a, b, d, c}), kRed), square);
}

TEST(ReferencePipeline, FlatShadingTakesEachTrianglesFirstVertex) {
  // Strip triangle 0 is (v0, v1, v2), red first; triangle 1 is (v2, v1, v3)
  // but its first vertex is v1 (green), as Direct3D 9 names it.
  Scene s = Pretransformed(6, 6);
  s.flatShading = true;
  const Picture p = RenderAs(
      s, D3DPT_TRIANGLESTRIP, 2, {Screen(0, 0, kRed), Screen(5, 0, kGreen), Screen(0, 5, kBlue), Screen(5, 5, kWhite)});
  EXPECT_EQ(At(p, 1, 1), kRed);
  EXPECT_EQ(At(p, 4, 4), kGreen);
}

TEST(ReferencePipeline, ClipsAtTheNearAndFarPlanes) {
  // Identity transforms, so clip space is the vertex (w = 1), and z = x
  // across the triangle (-1,3,-1), (3,-1,3), (-1,-1,-1), which covers the
  // whole 8 x 8 target (its long edge runs above the top right corner).
  // The near plane z = 0 is ndc x = 0, pixel column 4: columns 0..3 are
  // clipped away and column 4 lies on the cut, a left edge, so it is drawn;
  // depth there is 0, and at column 6 (ndc 0.5) it is 0.5. With z = -x the
  // same cut is a right edge: columns 0..3 are drawn, 4 is not.
  Scene s = LitScene();
  s.lighting = false;
  s.hasNormal = false;
  auto v = [](float x, float y, float z) { return Vertex{x, y, z, 1, 0, 0, 0, kRed, 0, 0, 0}; };
  auto rows = [](const char* row) {
    std::string m;
    for (int y = 0; y < 8; ++y) m += std::string(row) + "\n";
    return m;
  };
  const Picture near = Render(s, {v(-1, 3, -1), v(3, -1, 3), v(-1, -1, -1)});
  EXPECT_EQ(Mask(near, kRed), rows("....####"));
  EXPECT_EQ(near.depth[3 * 8 + 4], 0.0);
  EXPECT_EQ(near.depth[3 * 8 + 6], 0.5);
  const Picture far = Render(s, {v(-1, 3, 1), v(3, -1, -3), v(-1, -1, 1)});
  EXPECT_EQ(Mask(far, kRed), rows("####...."));
}

TEST(ReferencePipeline, WireframeDrawsTheEdgesOfTrianglesThatSurviveCulling) {
  // The clockwise triangle (1,1), (6,1), (1,6): its top and left edges run
  // through pixel centres, and the diagonal through (6,1), (5,2) ... (1,6);
  // the pixels beside a 45-degree line are a whole diamond away (|dx| + |dy|
  // = 1 at best), so none of them is drawn. Reversed, the default culling
  // removes it before its edges are drawn.
  Scene s = Pretransformed(8, 7);
  s.fillMode = D3DFILL_WIREFRAME;
  const Vertex a = Screen(1, 1, kRed), b = Screen(6, 1, kRed), c = Screen(1, 6, kRed);
  EXPECT_EQ(Mask(Render(s, {a, b, c}), kRed),
            "........\n.######.\n.#...#..\n.#..#...\n.#.#....\n.##.....\n.#......\n");
  EXPECT_EQ(Mask(Render(s, {a, c, b}), kRed).find('#'), std::string::npos);
}

TEST(ReferencePipeline, LinesInterpolatePerspectiveCorrectlyAndMarkTies) {
  // From (0,0) red, rhw 1, z 0.2 to (4,0) blue, rhw 1/3, z 0.6: at pixel 2
  // (t = 1/2 along x) red weighs (1/2) / (1/2 + 1/6) = 3/4: 191.25 -> 191,
  // blue 63.75 -> 64; depth is linear, 0.4. Both end pixels are drawn.
  Scene s = Pretransformed(6, 4);
  const Picture p =
      RenderAs(s, D3DPT_LINELIST, 1, {Screen(0, 0, kRed, 0.2f, 1.0f), Screen(4, 0, kBlue, 0.6f, 1.0f / 3)});
  EXPECT_EQ(Mask(p, 0u), ".....#\n######\n######\n######\n");
  EXPECT_EQ(At(p, 2, 0), 0xFFBF0040u);
  EXPECT_NEAR(p.depth[2], 0.4, 1e-7);
  EXPECT_EQ(At(p, 0, 0), kRed);
  EXPECT_EQ(At(p, 4, 0), kBlue);
  // A line along y = 1.5 runs along the corners of both rows' diamonds: the
  // rule does not decide, so both rows are marked.
  const Picture tie = RenderAs(s, D3DPT_LINELIST, 1, {Screen(1, 1.5f, kRed), Screen(4, 1.5f, kRed)});
  for (int x = 1; x <= 4; ++x) {
    EXPECT_TRUE(tie.uncertain[1 * 6 + x]) << x;
    EXPECT_TRUE(tie.uncertain[2 * 6 + x]) << x;
  }
  EXPECT_FALSE(tie.uncertain[3 * 6 + 2]);
}

}  // namespace
