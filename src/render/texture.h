// texture.h — loading the image on the water, from a named file or a random
// pick from a folder.
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"

namespace rillora {

// Replaces State().texture by the named file or a random file of the folder.
void ChangeTexture();
// -1 when the file cannot be opened, else the texture creation's result.
int32_t LoadTextureFile(const char* path, IDirect3DTexture9** texture);

}  // namespace rillora
