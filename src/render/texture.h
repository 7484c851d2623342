// texture.h — loading the image on the water, from a named file or a random
// pick from a folder, on the device handed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// A picture folder's candidates as last listed, kept by the caller from one
// change to the next while the folder's modification time stays the same.
struct PictureFolderListing {
  bool valid = false;
  std::string prefix;  // the folder, as joined for the search, with its '/'
  std::filesystem::file_time_type written{};
  std::vector<std::string> candidates;  // in listing order
};

// Replaces texture by the named file or a random file of the folder. With a
// listing, the folder is listed again only when its modification time
// moved since the listing was made; without one, at every change.
void ChangeTexture(IDirect3DDevice9* device, const TextureSource& source, ComPtr<IDirect3DTexture9>& texture,
                   PictureFolderListing* listing = nullptr);
// -1 when the file cannot be opened (missing, or not a regular file), E_FAIL
// when it is larger than kMaxPictureFileBytes or cannot be read whole, else
// the texture creation's result.
int32_t LoadTextureFile(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture);

}  // namespace rillora
