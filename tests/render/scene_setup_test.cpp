// The scene set-up of every frame, recorded by the trace device: the calls
// and their order, the light, camera and material values, the states that
// follow the preset, and the texture bindings of texture mode.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "maths/maths.h"
#include "render/scene.h"
#include "trace/trace_device.h"

namespace rillora {
namespace {

using trace::CallsNamed;
using trace::TraceCall;

// Comparing bit patterns makes the float checks exact: a difference in the last place fails, and
// 0.0f and -0.0f, which == treats as equal, are told apart. Values that go through trigonometry or
// a matrix product are compared with EXPECT_NEAR instead.
uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

std::vector<uint32_t> BitsOf(const std::vector<float>& values) {
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(Bits(v));
  return out;
}

// The look of a default preset, on a trace device.
class SceneSetup : public ::testing::Test {
 protected:
  // Runs after a fatal ASSERT too, so a texture handed to look_ is released even when the test
  // stops early. A test that clears look_.texture must release the texture itself.
  void TearDown() override {
    if (look_.texture != nullptr) look_.texture->Release();
  }

  // The calls of one SetupScene, as (name, arguments).
  std::vector<TraceCall> OneFrame() {
    // Clearing first keeps earlier frames and texture creation out of the record, so index 0 is
    // the first call of this set-up. The result is a copy and stays valid after the next OneFrame.
    device_->ClearCalls();
    SetupScene(device_.get(), look_);
    return device_->Calls();
  }

  // Each test gets a new fixture and so a new device, which is why a texture made in a test can be
  // expected as object 1.
  trace::TraceDevicePtr device_ = trace::MakeTraceDevice();
  SceneLook look_{.lightDirection = Vector3{0.0f, 0.6f, -0.8f}, .shininess = 0.4f};
};

std::vector<std::string> Names(const std::vector<TraceCall>& calls) {
  std::vector<std::string> names;
  for (const TraceCall& c : calls) names.push_back(c.call);
  return names;
}

// (state, value) of a SetRenderState, (stage, type, value) of the others.
std::vector<int64_t> Ints(const TraceCall& c) {
  // Arguments of other kinds, such as floats, are skipped, so they need a check of their own.
  std::vector<int64_t> out;
  for (const auto& a : c.args) {
    if (a.value.kind == trace::TraceValue::Kind::Int) out.push_back(a.value.i);
  }
  return out;
}

// The tests index calls by these positions: 0 to 2 light and lighting, 3 to 5 transforms, 6
// material, 7 to 13 render states. Reordering the set-up means changing those indexes too.
// Repeated names don't show which transform or state was set; the value checks do.
const std::vector<std::string> kFourteen = {
    "SetLight",       "LightEnable",    "SetRenderState", "SetTransform",   "SetTransform",
    "SetTransform",   "SetMaterial",    "SetRenderState", "SetRenderState", "SetRenderState",
    "SetRenderState", "SetRenderState", "SetRenderState", "SetRenderState",
};

TEST_F(SceneSetup, FourteenCallsInOrderWithTheirValues) {
  const auto calls = OneFrame();
  // This must be an ASSERT, because the checks below index up to call 13 and would read past the
  // end of a shorter record.
  ASSERT_EQ(Names(calls), kFourteen);

  EXPECT_EQ(calls[0].Int("Index"), 0);
  EXPECT_EQ(calls[1].Int("Index"), 0);
  EXPECT_EQ(calls[1].Int("Enable"), 1);
  EXPECT_EQ(Ints(calls[2]), (std::vector<int64_t>{D3DRS_LIGHTING, TRUE}));
  EXPECT_EQ(calls[3].Int("State"), D3DTS_WORLD);
  EXPECT_EQ(calls[4].Int("State"), D3DTS_VIEW);
  EXPECT_EQ(calls[5].Int("State"), D3DTS_PROJECTION);

  // Entry k belongs to call 7 + k, so specular (k = 5) is call 12 and the fill mode (k = 6) is
  // call 13. D3DRS_LIGHTING appears here as well as in call 2.
  const std::vector<std::vector<int64_t>> states = {
      {D3DRS_CULLMODE, D3DCULL_CCW},        {D3DRS_LIGHTING, TRUE},           {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_ALPHABLENDENABLE, FALSE},      {D3DRS_NORMALIZENORMALS, FALSE},  {D3DRS_SPECULARENABLE, TRUE},
      {D3DRS_FILLMODE, D3DFILL_SOLID},
  };
  for (size_t k = 0; k < states.size(); ++k) EXPECT_EQ(Ints(calls[7 + k]), states[k]) << "state " << k;
}

TEST_F(SceneSetup, PointLightWithFixedColoursAndThePresetsDirection) {
  // This differs from the fixture's direction and is not of unit length (about 2.08), so a fixed
  // or normalised direction would fail the check below.
  look_.lightDirection = Vector3{0.25f, -0.5f, 2.0f};
  const TraceCall light = OneFrame()[0];
  EXPECT_EQ(light.Int("pLight.Type"), D3DLIGHT_POINT);
  EXPECT_EQ(BitsOf(light.Floats("pLight.Diffuse")), BitsOf({1.0f, 1.0f, 1.0f, 1.0f}));
  // 150 / 255 through the float 1/255: 0.5882353.
  EXPECT_EQ(BitsOf(light.Floats("pLight.Specular")), BitsOf({0.5882353f, 0.5882353f, 0.5882353f, 1.0f}));
  EXPECT_EQ(BitsOf(light.Floats("pLight.Ambient")), BitsOf({0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(BitsOf(light.Floats("pLight.Position")), BitsOf({0.0f, -5.0f, 5.0f}));
  EXPECT_EQ(BitsOf(light.Floats("pLight.Direction")), BitsOf({0.25f, -0.5f, 2.0f}));
  EXPECT_EQ(Bits(light.Float("pLight.Range")), Bits(300.0f));
  EXPECT_EQ(Bits(light.Float("pLight.Falloff")), Bits(0.0f));
  // Direct3D attenuates by 1 / (a0 + a1 * d + a2 * d * d), so these values give 1 / (0.5 + 0.5) =
  // 1 at distance 25.
  EXPECT_EQ(Bits(light.Float("pLight.Attenuation0")), Bits(0.5f));
  EXPECT_EQ(Bits(light.Float("pLight.Attenuation1")), Bits(0.02f));
  EXPECT_EQ(Bits(light.Float("pLight.Attenuation2")), Bits(0.0f));
  // Theta, Phi and Falloff shape only spotlights in Direct3D; for this point light they are
  // checked just as recorded values.
  EXPECT_EQ(Bits(light.Float("pLight.Theta")), Bits(0.0f));
  EXPECT_EQ(Bits(light.Float("pLight.Phi")), Bits(0.0f));
}

TEST_F(SceneSetup, CameraLooksAtTheWaterFromAboveAndTheNearSide) {
  const auto calls = OneFrame();
  const std::vector<float> world = calls[3].Floats("pMatrix");
  EXPECT_EQ(BitsOf(world), BitsOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

  // The view is D3DX's from eye (0, 14, 14), target (0, 3, 0), up (0, -0.707, 0.707).
  const D3DXVECTOR3 eye(0.0f, 14.0f, 14.0f), at(0.0f, 3.0f, 0.0f), up(0.0f, -0.707f, 0.707f);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  const std::vector<float> recordedView = calls[4].Floats("pMatrix");
  EXPECT_EQ(BitsOf(recordedView), BitsOf(std::vector<float>(&view.m[0][0], &view.m[0][0] + 16)));
  // Independently of D3DX: the eye maps to the origin and the target onto
  // the view axis at its distance sqrt(11^2 + 14^2).
  D3DXMATRIX v{};
  // The recorded floats are in row order, so element 14 goes to m[3][2], in the translation row.
  for (int k = 0; k < 16; ++k) v.m[k / 4][k % 4] = recordedView[k];
  Vector3 p;
  TransformPoint(&p, Vector3{0.0f, 14.0f, 14.0f}, v);
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  TransformPoint(&p, Vector3{0.0f, 3.0f, 0.0f}, v);
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  EXPECT_NEAR(p.z, std::sqrt(317.0f), 1e-4f);
  // Up on screen is toward -y of the water (the far side) and +z.
  TransformPoint(&p, Vector3{0.0f, 2.0f, 1.0f}, v);
  // The point is the target moved by (0, -1, 1), roughly along the up vector. The target itself
  // lies at y = 0, so a flipped up vector would make this negative.
  EXPECT_GT(p.y, 0.0f);

  // Projection: field of view pi/4 (0x3F490FDB), aspect 1.5, near 1, far 1000.
  const std::vector<float> proj = calls[5].Floats("pMatrix");
  // Half the field of view is pi/8, so ys is about 2.414, and the x scale below is about 1.609.
  const float ys = 1.0f / std::tan(0.7853982f / 2.0f);
  EXPECT_NEAR(proj[5], ys, 1e-5f);
  EXPECT_NEAR(proj[0], ys / 1.5f, 1e-5f);
  // With near 1 and far 1000, elements 10 and 14 map depth 1 to 0 and depth 1000 to (1000000 -
  // 1000) / 999 / 1000 = 1.
  EXPECT_NEAR(proj[10], 1000.0f / 999.0f, 1e-6f);
  // A 1 here and a 0 in element 15 make w equal to the view depth, as a left-handed perspective
  // needs.
  EXPECT_EQ(proj[11], 1.0f);
  EXPECT_NEAR(proj[14], -1000.0f / 999.0f, 1e-6f);
  EXPECT_EQ(proj[15], 0.0f);
}

// The viewport does not reach the set-up at all: it is not among what the
// set-up is given.
TEST_F(SceneSetup, MatricesAreTheSameEveryFrame) {
  const auto first = OneFrame();
  const auto second = OneFrame();
  ASSERT_EQ(first.size(), second.size());
  // The arguments of every call are compared, not just the matrices.
  for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(first[k].args, second[k].args) << first[k].call;
}

TEST_F(SceneSetup, MaterialAndSpecularFollowShininessAndTextureMode) {
  struct Case {
    float shininess;
    bool textureMode;
    int64_t specularEnable;
    float diffuse;
  } const cases[] = {
      {0.4f, false, TRUE, 0.5f}, {0.0f, false, FALSE, 0.5f}, {-0.2f, false, FALSE, 0.5f}, {0.9f, true, TRUE, 1.0f},
  };
  // Specular is on only above zero: 0.0 and -0.2 both turn it off, yet -0.2 still reaches the
  // material's specular colour unclamped. Texture mode raises diffuse from 0.5 to 1.0 and leaves
  // ambient alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shininess " << c.shininess << (c.textureMode ? ", textured" : ""));
    look_.shininess = c.shininess;
    look_.textureMode = c.textureMode;
    const auto calls = OneFrame();
    const TraceCall& material = calls[6];
    ASSERT_EQ(material.call, "SetMaterial");
    EXPECT_EQ(BitsOf(material.Floats("pMaterial.Diffuse")), BitsOf({c.diffuse, c.diffuse, c.diffuse, 1.0f}));
    EXPECT_EQ(BitsOf(material.Floats("pMaterial.Ambient")), BitsOf({0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(BitsOf(material.Floats("pMaterial.Specular")),
              BitsOf({c.shininess, c.shininess, c.shininess, 1.0f}));
    EXPECT_EQ(BitsOf(material.Floats("pMaterial.Emissive")), BitsOf({0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Bits(material.Float("pMaterial.Power")), Bits(100.0f));
    EXPECT_EQ(Ints(calls[12]), (std::vector<int64_t>{D3DRS_SPECULARENABLE, c.specularEnable}));
  }
}

TEST_F(SceneSetup, WireframeChangesOnlyTheFillMode) {
  const auto solid = OneFrame();
  look_.wireframe = true;
  const auto wire = OneFrame();
  ASSERT_EQ(Names(wire), kFourteen);
  EXPECT_EQ(Ints(wire[13]), (std::vector<int64_t>{D3DRS_FILLMODE, D3DFILL_WIREFRAME}));
  // Stops before call 13, the fill mode, which is the one call meant to differ.
  for (size_t k = 0; k < 13; ++k) EXPECT_EQ(solid[k].args, wire[k].args) << k;
}

TEST_F(SceneSetup, TextureModeAddsStagesSamplersAndBindings) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  look_.texture = texture;
  look_.textureMode = true;
  const auto calls = OneFrame();
  // 14 common calls, 11 stage and sampler states and 2 bindings make 27. The CreateTexture above
  // is not counted, because OneFrame clears the record first.
  ASSERT_EQ(calls.size(), 27u);
  const std::vector<std::string> names = Names(calls);
  ASSERT_EQ(std::vector<std::string>(names.begin(), names.begin() + 14), kFourteen);

  struct Expected {
    const char* call;
    std::vector<int64_t> ints;
  };
  const Expected tail[] = {
      {"SetTextureStageState", {0, D3DTSS_COLOROP, D3DTOP_MODULATE}},
      {"SetTextureStageState", {0, D3DTSS_COLORARG1, D3DTA_TEXTURE}},
      {"SetTextureStageState", {0, D3DTSS_COLORARG2, D3DTA_CURRENT}},
      {"SetTextureStageState", {0, D3DTSS_ALPHAOP, D3DTOP_DISABLE}},
      {"SetSamplerState", {0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}},
      {"SetSamplerState", {0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR}},
      {"SetSamplerState", {0, D3DSAMP_MIPFILTER, D3DTEXF_NONE}},
      {"SetSamplerState", {0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}},
      {"SetSamplerState", {0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}},
      {"SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_DISABLE}},
      {"SetTextureStageState", {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE}},
  };
  for (size_t k = 0; k < std::size(tail); ++k) {
    SCOPED_TRACE(::testing::Message() << "call " << 14 + k);
    EXPECT_EQ(calls[14 + k].call, tail[k].call);
    EXPECT_EQ(Ints(calls[14 + k]), tail[k].ints);
  }
  EXPECT_EQ(calls[25].call, "SetTexture");
  EXPECT_EQ(calls[25].Int("Stage"), 0);
  EXPECT_EQ(calls[25].Int("pTexture"), 1);  // the device's first object
  EXPECT_EQ(calls[26].call, "SetTexture");
  EXPECT_EQ(calls[26].Int("Stage"), 1);
  EXPECT_TRUE(calls[26].IsNull("pTexture"));

  // Without a texture (none could be loaded) stage 0 is still bound, to null.
  look_.texture = nullptr;
  // look_ is cleared before this release, so TearDown does not release the same reference again.
  texture->Release();
  const auto bare = OneFrame();
  // The count stays 27 because texture mode, not the presence of a texture, decides which calls
  // are made.
  ASSERT_EQ(bare.size(), 27u);
  EXPECT_TRUE(bare[25].IsNull("pTexture"));
}

TEST_F(SceneSetup, WithoutADeviceNothingHappens) {
  SetupScene(nullptr, look_);
  // device_ is never passed in, so the main check is that the call with a null device returns at
  // all.
  EXPECT_TRUE(device_->Calls().empty());
}

TEST(ColourValueConversion, FromAndToArgb) {
  EXPECT_EQ(ColourValue(0xFF969696u).ToArgb(), 0xFF969696u);
  // 0.5 * 255 = 127.5 becomes 0x80, so halves round up.
  EXPECT_EQ(ColourValue(0.5f, 0.5f, 0.5f, 1.0f).ToArgb(), 0xFF808080u);
  // 1.2 and -0.3 are clamped to 0xFF and 0x00; 0.999 * 255 = 254.7 gives 0xFF, which truncation
  // would make 0xFE.
  EXPECT_EQ(ColourValue(1.2f, -0.3f, 0.999f, 1.0f).ToArgb(), 0xFFFF00FFu);
  EXPECT_EQ(ColourValue(0.0f, 0.0f, 0.0f, 0.0f).ToArgb(), 0u);
  const ColourValue grey(0xFF969696u);
  EXPECT_EQ(Bits(grey.r), 0x3F169697u);  // 150 * 0x3B808081 rounded: 0.5882353
  EXPECT_EQ(Bits(grey.a), Bits(1.0f));
  // Channel order: a distinct value in each byte.
  const ColourValue c(0x40FF8000u);
  // The bytes are alpha 0x40, red 0xFF, green 0x80 and blue 0x00, so swapping red and blue would
  // fail here. Green and alpha are covered by the round trip below.
  EXPECT_EQ(Bits(c.r), Bits(1.0f));
  EXPECT_EQ(Bits(c.b), 0u);
  EXPECT_EQ(c.ToArgb(), 0x40FF8000u);
}

}  // namespace
}  // namespace rillora
