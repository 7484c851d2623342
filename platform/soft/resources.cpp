// resources.cpp — vertex buffers and textures in system memory.

#include "soft/resources.h"

#include <new>
#include <utility>

namespace soft {
namespace {

bool KnownPool(D3DPOOL pool) { return pool <= D3DPOOL_SCRATCH; }

}  // namespace

// [SECTION] Vertex buffers

SoftVertexBuffer::SoftVertexBuffer(std::vector<uint8_t> data, std::shared_ptr<DeviceLink> link)
    : data_(std::move(data)), link_(std::move(link)) {}

HRESULT SoftVertexBuffer::Create(UINT length, DWORD, std::shared_ptr<DeviceLink> link, SoftVertexBuffer** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (length == 0 || length > kMaxLength) return D3DERR_INVALIDCALL;
  try {
    *out = new SoftVertexBuffer(std::vector<uint8_t>(length, 0), std::move(link));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

ULONG SoftVertexBuffer::AddRef() { return ++refs_; }

ULONG SoftVertexBuffer::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT SoftVertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD) {
  if (ppbData == nullptr) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  const uint64_t end = SizeToLock == 0 ? data_.size() : static_cast<uint64_t>(OffsetToLock) + SizeToLock;
  if (locked_ || OffsetToLock >= data_.size() || end > data_.size()) return D3DERR_INVALIDCALL;
  locked_ = true;
  *ppbData = data_.data() + OffsetToLock;
  return D3D_OK;
}

HRESULT SoftVertexBuffer::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// [SECTION] Textures

SoftTexture::SoftTexture(std::vector<LevelData> levels, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                         std::shared_ptr<DeviceLink> link)
    : levels_(std::move(levels)), format_(format), usage_(usage), pool_(pool), link_(std::move(link)) {}

HRESULT SoftTexture::Create(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            std::shared_ptr<DeviceLink> link, SoftTexture** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  if (!KnownPool(pool)) return D3DERR_INVALIDCALL;
  UINT chain = 1;
  for (UINT m = width > height ? width : height; m > 1; m >>= 1) ++chain;
  if (levels == 0) levels = chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  try {
    std::vector<LevelData> made;
    made.reserve(levels);
    UINT w = width;
    UINT h = height;
    for (UINT k = 0; k < levels; ++k) {
      made.push_back(LevelData{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0), false});
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
    *out = new SoftTexture(std::move(made), format, usage, pool, std::move(link));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

ULONG SoftTexture::AddRef() { return ++refs_; }

ULONG SoftTexture::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

DWORD SoftTexture::GetLevelCount() { return static_cast<DWORD>(levels_.size()); }

HRESULT SoftTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (pLockedRect == nullptr || Level >= levels_.size()) return D3DERR_INVALIDCALL;
  pLockedRect->pBits = nullptr;
  pLockedRect->Pitch = 0;
  LevelData& level = levels_[Level];
  if (level.locked) return D3DERR_INVALIDCALL;
  LONG left = 0;
  LONG top = 0;
  if (pRect != nullptr) {
    if (pRect->left < 0 || pRect->top < 0 || pRect->left >= pRect->right || pRect->top >= pRect->bottom ||
        pRect->right > static_cast<LONG>(level.width) || pRect->bottom > static_cast<LONG>(level.height)) {
      return D3DERR_INVALIDCALL;
    }
    left = pRect->left;
    top = pRect->top;
  }
  if (!(Flags & D3DLOCK_READONLY) && link_ && link_->flush) link_->flush();
  level.locked = true;
  pLockedRect->Pitch = static_cast<INT>(level.width * 4);
  pLockedRect->pBits = level.texels.data() + static_cast<size_t>(top) * level.width + left;
  return D3D_OK;
}

HRESULT SoftTexture::UnlockRect(UINT Level) {
  if (Level >= levels_.size() || !levels_[Level].locked) return D3DERR_INVALIDCALL;
  levels_[Level].locked = false;
  return D3D_OK;
}

HRESULT SoftTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (pDesc == nullptr || Level >= levels_.size()) return D3DERR_INVALIDCALL;
  pDesc->Format = format_;
  pDesc->Type = D3DRTYPE_SURFACE;
  pDesc->Usage = usage_;
  pDesc->Pool = pool_;
  pDesc->MultiSampleType = D3DMULTISAMPLE_NONE;
  pDesc->MultiSampleQuality = 0;
  pDesc->Width = levels_[Level].width;
  pDesc->Height = levels_[Level].height;
  return D3D_OK;
}

TextureView SoftTexture::View() const {
  const LevelData& level = levels_[0];
  TextureView v;
  v.texels = level.texels.data();
  v.width = static_cast<int>(level.width);
  v.height = static_cast<int>(level.height);
  v.pitch = static_cast<int>(level.width);
  v.alphaOr = format_ == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  return v;
}

}  // namespace soft
