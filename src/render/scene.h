// scene.h — the fixed camera, light, material and render states, sent in full
// every frame.
#pragma once

namespace rillora {

void SetupScene();
void SetupLight();
void SetupCamera();
void SetupMaterial();

}  // namespace rillora
