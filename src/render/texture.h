// texture.h — loading the image on the water, from a named file or a random
// pick from a folder, on the device handed in.
#pragma once

#include <cstdint>
#include <string_view>

#include "d3d9/d3d9.h"
#include "render/com_ptr.h"

namespace rillora {

// Where a run's pictures come from: a file or a folder named relative to the
// add-on's folder. A name, when set, wins over the folder.
struct TextureSource {
  std::string_view addonPath;
  std::string_view name;
  std::string_view folder;
};

// Replaces texture by the named file or a random file of the folder.
void ChangeTexture(IDirect3DDevice9* device, const TextureSource& source, ComPtr<IDirect3DTexture9>& texture);
// -1 when the file cannot be opened, else the texture creation's result.
int32_t LoadTextureFile(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture);

}  // namespace rillora
