// scene.h — the fixed camera, light, material and render states, sent in full
// every frame to the device handed in.
#pragma once

#include "d3d9/d3d9.h"
#include "maths/maths.h"

namespace rillora {

// What a run's preset makes of the scene; everything else is fixed.
struct SceneLook {
  Vector3 lightDirection{0.0f, 0.0f, 0.0f};
  float shininess = 0.0f;
  bool wireframe = false;
  bool textureMode = false;
  IDirect3DTexture9* texture = nullptr;  // not owned; bound in texture mode, even when null
};

// Light, camera, material, render states and, in texture mode, the texture
// stages, samplers and bindings. Nothing happens without a device.
void SetupScene(IDirect3DDevice9* device, const SceneLook& look);
void SetupLight(IDirect3DDevice9* device, const SceneLook& look);
void SetupCamera(IDirect3DDevice9* device);
void SetupMaterial(IDirect3DDevice9* device, const SceneLook& look);

}  // namespace rillora
