// scene.cpp — the fixed-function set-up of every frame: one point light, the
// three transforms, the material, the render states and, in texture mode, the
// texture stage, sampler and texture bindings.
//
// Nothing is cached or restored: the same 14 device calls (27 in texture
// mode) go out every frame, and only the preset-dependent values (light
// direction, shininess, wireframe, texture mode, texture) can differ between
// runs. The camera and the light never move; all motion is the water's.
#include "render/scene.h"

#include "d3dx9/d3dx9.h"

namespace rillora {

namespace {

// The camera looks from above (+z) and from the +y side toward (0, 3, 0).
constexpr float kFieldOfView = 0.7853982f;  // pi / 4 as a float, 0x3F490FDB
// A constant: the viewport's shape reaches the picture through the grid
// sizing and the logo, not through the projection.
constexpr float kAspect = 1.5f;
constexpr float kNearPlane = 1.0f;
constexpr float kFarPlane = 1000.0f;

D3DVECTOR ToD3D(const Vector3& v) { return D3DVECTOR{v.x, v.y, v.z}; }

D3DCOLORVALUE Grey(float level) { return D3DCOLORVALUE{level, level, level, 1.0f}; }

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Fill mode, culling and the other fixed states, after the light, camera and
// material.
void SetRenderStates(IDirect3DDevice9* device, const SceneLook& look) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The water supplies unit normals.
  device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
  device->SetRenderState(D3DRS_SPECULARENABLE, look.shininess > 0.0f ? TRUE : FALSE);
  device->SetRenderState(D3DRS_FILLMODE, look.wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
}

// The texture's colour times the lit colour, sampled bilinearly from its top
// level and clamped at its edges; stage 1 off.
void SetTextureBindings(IDirect3DDevice9* device, const SceneLook& look) {
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Bound even when null (no texture could be loaded).
  device->SetTexture(0, look.texture);
  device->SetTexture(1, nullptr);
}

}  // namespace

void SetupLight(IDirect3DDevice9* device, const SceneLook& look) {
  if (device == nullptr) return;
  // A point light: brightness at distance d scales by 1 / (0.5 + 0.02 d),
  // reach 300. Direction is carried along but unused by a point light.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = ColourValue(0xFFFFFFFFu).ToD3D();
  light.Specular = ColourValue(0xFF969696u).ToD3D();
  light.Ambient = ColourValue(0xFF000000u).ToD3D();
  light.Position = D3DVECTOR{0.0f, -5.0f, 5.0f};
  light.Direction = ToD3D(look.lightDirection);
  light.Range = 300.0f;
  light.Falloff = 0.0f;
  light.Attenuation0 = 0.5f;
  light.Attenuation1 = 0.02f;
  light.Attenuation2 = 0.0f;
  light.Theta = 0.0f;
  light.Phi = 0.0f;
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
}

void SetupCamera(IDirect3DDevice9* device) {
  if (device == nullptr) return;
  const D3DMATRIX world = Identity();
  device->SetTransform(D3DTS_WORLD, &world);

  const D3DXVECTOR3 eye(0.0f, 14.0f, 14.0f);
  const D3DXVECTOR3 target(0.0f, 3.0f, 0.0f);
  const D3DXVECTOR3 up(0.0f, -0.707f, 0.707f);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  device->SetTransform(D3DTS_VIEW, &view);

  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, kFieldOfView, kAspect, kNearPlane, kFarPlane);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

void SetupMaterial(IDirect3DDevice9* device, const SceneLook& look) {
  if (device == nullptr) return;
  // The specular grey level is the preset's shininess; the exponent is fixed.
  D3DMATERIAL9 material{};
  material.Diffuse = look.textureMode ? Grey(1.0f) : Grey(0.5f);
  material.Ambient = Grey(0.5f);
  material.Specular = Grey(look.shininess);
  material.Emissive = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f};
  material.Power = 100.0f;
  device->SetMaterial(&material);
}

void SetupScene(IDirect3DDevice9* device, const SceneLook& look) {
  if (device == nullptr) return;
  SetupLight(device, look);
  SetupCamera(device);
  SetupMaterial(device, look);
  SetRenderStates(device, look);
  if (look.textureMode) SetTextureBindings(device, look);
}

}  // namespace rillora
