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

SoftTexture::SoftTexture(d3d9state::TextureLevels levels, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                         std::shared_ptr<DeviceLink> link)
    : levels_(std::move(levels)), format_(format), usage_(usage), pool_(pool), link_(std::move(link)) {}

HRESULT SoftTexture::Create(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            std::shared_ptr<DeviceLink> link, SoftTexture** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const UINT count = d3d9state::TextureLevels::ChainLength(width, height, levels, kMaxSize);
  if (count == 0) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  if (!KnownPool(pool)) return D3DERR_INVALIDCALL;
  try {
    *out = new SoftTexture(d3d9state::TextureLevels(width, height, count), format, usage, pool, std::move(link));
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

DWORD SoftTexture::GetLevelCount() { return levels_.Count(); }

HRESULT SoftTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  const HRESULT result = levels_.Lock(Level, pLockedRect, pRect);
  if (result == D3D_OK && !(Flags & D3DLOCK_READONLY) && link_ && link_->flush) link_->flush();
  return result;
}

HRESULT SoftTexture::UnlockRect(UINT Level) { return levels_.Unlock(Level); }

HRESULT SoftTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  return levels_.Describe(Level, format_, usage_, pool_, pDesc);
}

TextureView SoftTexture::View() const {
  const d3d9state::TextureLevels::Level& level = levels_[0];
  TextureView v;
  v.texels = level.texels.data();
  v.width = static_cast<int>(level.width);
  v.height = static_cast<int>(level.height);
  v.pitch = static_cast<int>(level.width);
  v.alphaOr = format_ == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  return v;
}

}  // namespace soft
