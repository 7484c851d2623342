// Placeholder until the scene lands.
#include "render/scene.h"

namespace rillora {
void SetupScene() {}
void SetupLight() {}
void SetupCamera() {}
void SetupMaterial() {}
}  // namespace rillora
