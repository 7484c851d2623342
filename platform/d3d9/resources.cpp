// resources.cpp — locking rules of the shared vertex buffer and texture.

#include "d3d9/resources.h"

#include <utility>

namespace d3d9state {

// Vertex buffers keep their bytes in a vector sized once here and guard them with a single flag,
// so Lock and Unlock must alternate. Textures leave locking to their TextureLevels and add only
// format, usage and pool when describing a level. Both ignore the lock flags.
VertexBuffer::VertexBuffer(const void* owner, UINT length, DWORD fvf)
    : owner_(owner), data_(length, 0), fvf_(fvf) {}

HRESULT VertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD) {
  if (ppbData == nullptr) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  const uint64_t length = data_.size();
  // Summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 and pass the
  // check below.
  const uint64_t end = SizeToLock == 0 ? length : uint64_t{OffsetToLock} + SizeToLock;
  // An empty buffer fails here even at offset 0.
  if (locked_ || OffsetToLock >= length || end > length) return D3DERR_INVALIDCALL;
  locked_ = true;
  *ppbData = data_.data() + OffsetToLock;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

Texture::Texture(const void* owner, TextureLevels levels, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : owner_(owner), levels_(std::move(levels)), format_(format), usage_(usage), pool_(pool) {}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD) {
  return levels_.Lock(Level, pLockedRect, pRect);
}

HRESULT Texture::UnlockRect(UINT Level) { return levels_.Unlock(Level); }

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  return levels_.Describe(Level, format_, usage_, pool_, pDesc);
}

}  // namespace d3d9state
