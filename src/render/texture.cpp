// Placeholder until textures land.
#include "render/texture.h"

namespace rillora {
void ChangeTexture() {}
int32_t LoadTextureFile(const char*, IDirect3DTexture9**) { return -1; }
}  // namespace rillora
