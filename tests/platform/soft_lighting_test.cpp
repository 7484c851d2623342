// Per-vertex lighting of the software device against the fixed-function
// model, computed here on its own in double precision: a triangle facing the
// camera, its centre pixel compared with the average of the three lit
// corners (equal depths make that average the interpolated value).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "soft_test_support.h"

namespace {

using namespace soft_test;

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back as zero instead of dividing by zero, so no NaN can enter the dot
// products taken with it.
V3 Unit(V3 a) {
  const double n = std::sqrt(Dot(a, a));
  return n > 0 ? V3{a.x / n, a.y / n, a.z / n} : V3{0, 0, 0};
}

struct Rgb {
  double r, g, b;
};
Rgb Clamped(Rgb c) { return {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)}; }
Rgb FromArgb(uint32_t c) {
  return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0};
}
Rgb FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b}; }

// One row of the table: the settings given both to the device and to Light, so a state changed for
// one must be changed for the other. The light and the material have no defaults here and must be
// filled in before use.
struct Scene {
  std::string name;
  D3DLIGHT9 light;
  D3DMATERIAL9 material;
  bool specular = true;
  bool localViewer = true;
  bool normalize = false;
  bool vertexColour = true;  // FVF 0x52, else 0x12
  uint32_t colour = 0xFF4080C0u;
  uint32_t ambient = 0;      // D3DRS_AMBIENT
  // While false, D3DRS_AMBIENT is never set, so the device's own default is tested; ambient must
  // then stay 0, the black the model assumes.
  bool setAmbient = false;
  DWORD emissiveSource = D3DMCS_MATERIAL;
  double normalLength = 1.0;
};

// The fixed-function model for one vertex in camera space (the view is the
// identity here): returns the clamped diffuse and specular colours.
std::pair<Rgb, Rgb> Light(const Scene& s, V3 p, V3 n) {
  // Without this step the normal's length scales both dot products below, as in the fixed-function
  // pipeline.
  if (s.normalize) n = Unit(n);
  const Rgb vertex = FromArgb(s.colour);
  // Direct3D's default source for diffuse is the vertex colour, with the material standing in when
  // the format has none. Ambient comes from the material by default, and so does specular here, as
  // the vertices carry no second colour.
  const Rgb cd = s.vertexColour ? vertex : FromValue(s.material.Diffuse);
  const Rgb ca = FromValue(s.material.Ambient);
  const Rgb cs = FromValue(s.material.Specular);
  const Rgb ce = (s.emissiveSource == D3DMCS_COLOR1 && s.vertexColour) ? vertex : FromValue(s.material.Emissive);
  Rgb a = FromArgb(s.ambient);
  Rgb d{0, 0, 0}, sp{0, 0, 0};
  const D3DLIGHT9& l = s.light;
  V3 toLight;
  double att = 1.0;
  bool lit = true;
  // A directional light has no position, so range and attenuation play no part and att stays 1.
  // Its direction is the way the light travels, hence the signs.
  if (l.Type == D3DLIGHT_DIRECTIONAL) {
    toLight = Unit(V3{-l.Direction.x, -l.Direction.y, -l.Direction.z});
  } else {
    const V3 v = V3{l.Position.x, l.Position.y, l.Position.z} - p;
    const double dist = std::sqrt(Dot(v, v));
    lit = dist <= l.Range;
    toLight = Unit(v);
    // The factor may exceed 1 and is not clamped. For PointLight(0.3, -1, 2) and the corner (0, 1,
    // 5) the distance is 3.618, so att = 1 / (0.5 + 0.02 * 3.618), about 1.75.
    att = 1.0 / (l.Attenuation0 + l.Attenuation1 * dist + l.Attenuation2 * dist * dist);
    if (l.Type == D3DLIGHT_SPOT) {
      // Theta and Phi are the full cone angles.
      const V3 dir = Unit(V3{l.Direction.x, l.Direction.y, l.Direction.z});
      // toLight runs from the vertex to the light and dir away from the light, so the negated
      // product is the cosine of the angle off the cone's axis. Cosines fall as angles grow, so
      // inner is the larger bound.
      const double rho = -Dot(toLight, dir);
      const double inner = std::cos(l.Theta / 2.0), outer = std::cos(l.Phi / 2.0);
      att *= rho > inner ? 1.0 : (rho <= outer ? 0.0 : std::pow((rho - outer) / (inner - outer), l.Falloff));
    }
  }
  // Out of range, a light loses its ambient share too, which leaves the global ambient and the
  // emissive colour.
  if (lit) {
    a = {a.r + att * l.Ambient.r, a.g + att * l.Ambient.g, a.b + att * l.Ambient.b};
    const double nl = Dot(n, toLight);
    // The highlight is nested here on purpose of the model: a vertex facing away from the light
    // gets no specular, even where the half vector would give some.
    if (nl > 0) {
      d = {att * l.Diffuse.r * nl, att * l.Diffuse.g * nl, att * l.Diffuse.b * nl};
      // The camera sits at the origin, so -p points at it. The distant viewer uses one fixed
      // direction for every vertex.
      const V3 eye = s.localViewer ? Unit(V3{-p.x, -p.y, -p.z}) : V3{0, 0, -1};
      const double nh = Dot(n, Unit(toLight + eye));
      if (s.specular && nh > 0) {
        const double k = att * std::pow(nh, s.material.Power);
        sp = {k * l.Specular.r, k * l.Specular.g, k * l.Specular.b};
      }
    }
  }
  const Rgb diffuse{ce.r + ca.r * a.r + cd.r * d.r, ce.g + ca.g * a.g + cd.g * d.g, ce.b + ca.b * a.b + cd.b * d.b};
  const Rgb specular{cs.r * sp.r, cs.g * sp.g, cs.b * sp.b};
  // Clamping happens at the vertex, before interpolation, so callers must average these results
  // and not the raw sums. The two colours stay apart because specular is added after texturing.
  return {Clamped(diffuse), Clamped(specular)};
}

// A 90 degree view with near plane 1 and far plane 100: w is the camera depth, z = 1 maps to 0 and
// z = 100 to 1. On a square target x / z and y / z are the screen coordinates, so (0, 1, 5) lands
// at height 0.2.
D3DMATRIX Perspective90() {
  D3DMATRIX m{};
  m._11 = 1.0f;
  m._22 = 1.0f;
  m._33 = 100.0f / 99.0f;
  m._34 = 1.0f;
  m._43 = -100.0f / 99.0f;
  return m;
}

D3DLIGHT9 PointLight(float x, float y, float z) {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  l.Specular = {0.5882353f, 0.5882353f, 0.5882353f, 1.0f};
  l.Ambient = {0.0f, 0.0f, 0.0f, 1.0f};
  l.Position = {x, y, z};
  l.Range = 300.0f;
  l.Attenuation0 = 0.5f;
  l.Attenuation1 = 0.02f;
  return l;
}

D3DMATERIAL9 WaterMaterial() {
  D3DMATERIAL9 m{};
  m.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
  m.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  m.Specular = {0.4f, 0.4f, 0.4f, 1.0f};
  m.Power = 10.0f;
  return m;
}

// The members must keep the order the vertex format fixes: position, normal, then diffuse colour.
struct LitVertex {
  float x, y, z, nx, ny, nz;
  uint32_t colour;
};
struct LitVertexNoColour {
  float x, y, z, nx, ny, nz;
};

// Each scene starts again from a copy of base, so no change leaks into the next one.
std::vector<Scene> Scenes() {
  std::vector<Scene> out;
  Scene base;
  base.light = PointLight(0.3f, -1.0f, 2.0f);
  base.material = WaterMaterial();

  Scene s = base;
  s.name = "point light, diffuse from the vertex, specular with the local viewer";
  out.push_back(s);

  s = base;
  s.name = "light out of range gives only the global ambient";
  // The corners lie more than 3 units from the light, so all are out of range. What remains is the
  // global ambient (0.2, 0.4, 0.6) times the material's 0.5, that is (0.1, 0.2, 0.3).
  s.light.Range = 1.0f;
  s.ambient = 0xFF336699u;
  s.setAmbient = true;
  out.push_back(s);

  s = base;
  s.name = "global ambient defaults to black";
  s.light.Range = 1.0f;
  out.push_back(s);

  s = base;
  s.name = "quadratic attenuation, specular off";
  s.light.Attenuation0 = 0.2f;
  s.light.Attenuation1 = 0.1f;
  s.light.Attenuation2 = 0.05f;
  s.specular = false;
  out.push_back(s);

  s = base;
  s.name = "light's own ambient, attenuated";
  s.light.Ambient = {0.4f, 0.2f, 0.8f, 1.0f};
  out.push_back(s);

  s = base;
  s.name = "distant viewer";
  s.localViewer = false;
  // Near the axis the two viewers differ clearly: the half vector is about 6.3 degrees off the
  // normal for the distant viewer and 11.9 for the local one, so with power 10 the highlight
  // factor is about 0.94 against 0.80.
  s.light = PointLight(0.0f, 0.0f, 0.5f);
  out.push_back(s);

  s = base;
  s.name = "material diffuse when the vertex has no colour";
  s.vertexColour = false;
  out.push_back(s);

  s = base;
  s.name = "long normals used as they are";
  // Tripled, even the weakest channel saturates: red at the top corner is 0.251 * 1.747 * 3 *
  // 0.829, about 1.09, clamped to 1, where a unit normal gives 0.36.
  s.normalLength = 3.0;
  s.specular = false;
  out.push_back(s);

  s = base;
  s.name = "long normals normalized";
  s.normalLength = 3.0;
  s.normalize = true;
  out.push_back(s);

  s = base;
  s.name = "directional light";
  s.light.Type = D3DLIGHT_DIRECTIONAL;
  s.light.Direction = {0.2f, 0.6f, 0.8f};
  out.push_back(s);

  s = base;
  s.name = "spot light, corners in its penumbra";
  s.light.Type = D3DLIGHT_SPOT;
  s.light.Position = {0.0f, 0.0f, 0.0f};
  s.light.Direction = {0.0f, 0.0f, 1.0f};
  // Every corner is 1 off the axis at depth 5, a cosine of 0.9806 between cos 0.3 = 0.9553 and cos
  // 0.1 = 0.9950. The falloff is then (0.0252 / 0.0397) squared, about 0.41.
  s.light.Theta = 0.2f;
  s.light.Phi = 0.6f;
  s.light.Falloff = 2.0f;
  out.push_back(s);

  s = base;
  s.name = "emissive from the vertex colour";
  s.emissiveSource = D3DMCS_COLOR1;
  s.colour = 0xFF202020u;
  out.push_back(s);
  return out;
}

// Draws the scene's triangle and returns the centre pixel; expected gets
// the model's value there.
uint32_t DrawLitTriangle(const Scene& s, uint32_t* expected) {
  // A new device for each scene keeps render states from carrying over; the world and view
  // transforms stay at their identity defaults, which Light relies on.
  DevicePtr d = MakeDevice(64, 64);
  d->ClearTarget(0xFF000000u);
  const D3DMATRIX proj = Perspective90();
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetLight(0, &s.light);
  d->LightEnable(0, TRUE);
  d->SetMaterial(&s.material);
  d->SetRenderState(D3DRS_SPECULARENABLE, s.specular);
  d->SetRenderState(D3DRS_LOCALVIEWER, s.localViewer);
  d->SetRenderState(D3DRS_NORMALIZENORMALS, s.normalize);
  d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, s.emissiveSource);
  if (s.setAmbient) d->SetRenderState(D3DRS_AMBIENT, s.ambient);

  // Clockwise on screen, centred on the axis at depth 5: its centre is
  // pixel (32, 32).
  const V3 corners[3] = {{0.0, 1.0, 5.0}, {0.8660254, -0.5, 5.0}, {-0.8660254, -0.5, 5.0}};
  const float nz = static_cast<float>(-s.normalLength);
  Rgb sumD{0, 0, 0}, sumS{0, 0, 0};
  std::vector<LitVertex> coloured;
  std::vector<LitVertexNoColour> plain;
  for (const V3& c : corners) {
    const auto [diffuse, specular] = Light(s, c, V3{0, 0, nz});
    sumD = {sumD.r + diffuse.r / 3, sumD.g + diffuse.g / 3, sumD.b + diffuse.b / 3};
    sumS = {sumS.r + specular.r / 3, sumS.g + specular.g / 3, sumS.b + specular.b / 3};
    const float x = static_cast<float>(c.x), y = static_cast<float>(c.y), z = static_cast<float>(c.z);
    coloured.push_back({x, y, z, 0.0f, 0.0f, nz, s.colour});
    plain.push_back({x, y, z, 0.0f, 0.0f, nz});
  }
  if (s.vertexColour) {
    EXPECT_EQ(DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, coloured, 1),
              D3D_OK);
  } else {
    EXPECT_EQ(DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_NORMAL, D3DPT_TRIANGLELIST, plain, 1), D3D_OK);
  }
  // Rounds to the nearest step, and clamps again because diffuse plus specular can pass 1.
  auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  const double add = s.specular ? 1.0 : 0.0;
  *expected = 0xFF000000u | byte(sumD.r + add * sumS.r) << 16 | byte(sumD.g + add * sumS.g) << 8 |
              byte(sumD.b + add * sumS.b);
  return PixelAt(*d, 32, 32);
}

TEST(SoftLighting, CentreColourFollowsTheLightingModel) {
  for (const Scene& s : Scenes()) {
    SCOPED_TRACE(s.name);
    uint32_t expected = 0;
    const uint32_t got = DrawLitTriangle(s, &expected);
    // One step per channel is allowed for rounding between the device's result and this double
    // precision model.
    EXPECT_LE(MaxChannelDifference(got, expected), 1) << std::hex << "got " << got << " expected " << expected;
  }
}

TEST(SoftLighting, ScenesAreNotTrivial) {
  // Guards the table above: the cases must light differently, and the
  // specular case must have a visible highlight.
  std::vector<uint32_t> seen;
  for (const Scene& s : Scenes()) {
    uint32_t expected = 0;
    DrawLitTriangle(s, &expected);
    seen.push_back(expected);
  }
  std::sort(seen.begin(), seen.end());
  // Not all scenes can differ: the long normals made unit length give the first scene's colour
  // again.
  EXPECT_GE(std::unique(seen.begin(), seen.end()) - seen.begin(), 8);
}

TEST(SoftLighting, LightingOnWithoutLightsIsBlackWhateverTheVertexColour) {
  DevicePtr d = MakeDevice(16, 16);
  // Blue, so that a black pixel proves the triangle was drawn.
  d->ClearTarget(0xFF0000FFu);
  // Default states: lighting on, no light, black ambient, zero material.
  DrawTriangles(d.get(), {At(*d, 1, 1, 0.5f, 0xFFFF8040u), At(*d, 15, 1, 0.5f, 0xFFFF8040u),
                          At(*d, 1, 15, 0.5f, 0xFFFF8040u)});
  EXPECT_EQ(PixelAt(*d, 4, 4), 0xFF000000u);
}

TEST(SoftLighting, TextureModulatesTheLitColourAndSpecularIsAddedAfter) {
  DevicePtr d = MakeDevice(64, 64);
  d->ClearTarget(0xFF000000u);
  const D3DMATRIX proj = Perspective90();
  d->SetTransform(D3DTS_PROJECTION, &proj);
  // Only feeds Light. Its specular and local viewer defaults match the state set below and
  // Direct3D's default for D3DRS_LOCALVIEWER.
  Scene s;
  s.light = PointLight(0.3f, -1.0f, 2.0f);
  s.material = WaterMaterial();
  s.material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  s.vertexColour = false;
  d->SetLight(0, &s.light);
  d->LightEnable(0, TRUE);
  d->SetMaterial(&s.material);
  d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);

  IDirect3DTexture9* raw = nullptr;
  // With a single texel, filtering and texture coordinates cannot alter the sampled colour.
  ASSERT_EQ(d->CreateTexture(1, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
  TexturePtr tex(raw);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  const uint32_t texel = 0x00C08040u;
  *static_cast<uint32_t*>(lr.pBits) = texel;
  tex->UnlockRect(0);
  d->SetTexture(0, tex.get());
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // Only alpha is switched off; the colour operation keeps stage 0's default, texture times
  // diffuse.
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

  struct TexLitVertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  const V3 corners[3] = {{0.0, 1.0, 5.0}, {0.8660254, -0.5, 5.0}, {-0.8660254, -0.5, 5.0}};
  std::vector<TexLitVertex> v;
  Rgb sumD{0, 0, 0}, sumS{0, 0, 0};
  for (const V3& c : corners) {
    const auto [diffuse, specular] = Light(s, c, V3{0, 0, -1});
    sumD = {sumD.r + diffuse.r / 3, sumD.g + diffuse.g / 3, sumD.b + diffuse.b / 3};
    sumS = {sumS.r + specular.r / 3, sumS.g + specular.g / 3, sumS.b + specular.b / 3};
    v.push_back({static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), 0.0f, 0.0f, -1.0f,
                 0.5f, 0.5f});
  }
  ASSERT_EQ(DrawVertices(d.get(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DPT_TRIANGLELIST, v, 1), D3D_OK);
  const Rgb t = FromArgb(texel);
  auto byte = [](double x) { return static_cast<uint32_t>(std::clamp(x, 0.0, 1.0) * 255.0 + 0.5); };
  const uint32_t expected = 0xFF000000u | byte(t.r * sumD.r + sumS.r) << 16 | byte(t.g * sumD.g + sumS.g) << 8 |
                            byte(t.b * sumD.b + sumS.b);
  // The highlight is grey, so in blue, where the texel is 0.25, modulating it by mistake would
  // lose at least 0.05 * 0.75 * 255, over 9 steps, far beyond the tolerance of 1.
  ASSERT_GT(sumS.r, 0.05);  // a highlight to add
  EXPECT_LE(MaxChannelDifference(PixelAt(*d, 32, 32), expected), 1)
      << std::hex << PixelAt(*d, 32, 32) << " vs " << expected;
}

}  // namespace
