// resources.cpp — the software device's textures: flushing before a write,
// and the view the sampler reads.

#include "soft/resources.h"

namespace soft {

HRESULT SoftTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  const HRESULT result = Texture::LockRect(Level, pLockedRect, pRect, Flags);
  if (result == D3D_OK && !(Flags & D3DLOCK_READONLY) && link_->flush) link_->flush();
  return result;
}

TextureView SoftTexture::View() const {
  const d3d9state::TextureLevels::Level& level = Levels()[0];
  TextureView v;
  v.texels = level.texels.data();
  v.width = static_cast<int>(level.width);
  v.height = static_cast<int>(level.height);
  v.pitch = static_cast<int>(level.width);
  v.alphaOr = Format() == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  return v;
}

}  // namespace soft
