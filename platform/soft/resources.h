// resources.h — the software device's vertex buffers and textures: plain
// system memory behind the Direct3D 9 interfaces, reference counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/texture_levels.h"
#include "soft/pipeline_types.h"

namespace soft {

// Ties resources to the device that made them. The device sets flush while
// it lives and clears it when freed, so a texture that outlives its device
// is still safe to lock and release.
struct DeviceLink {
  std::function<void()> flush;  // draws the device's queued work
};

class SoftVertexBuffer final : public IDirect3DVertexBuffer9 {
 public:
  static constexpr UINT kMaxLength = 64u << 20;

  // Returns D3D_OK and a buffer with one reference, or an error code.
  static HRESULT Create(UINT length, DWORD fvf, std::shared_ptr<DeviceLink> link, SoftVertexBuffer** out);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;

  const uint8_t* Data() const { return data_.data(); }
  UINT Length() const { return static_cast<UINT>(data_.size()); }
  bool Locked() const { return locked_; }
  const DeviceLink* Link() const { return link_.get(); }

 private:
  SoftVertexBuffer(std::vector<uint8_t> data, std::shared_ptr<DeviceLink> link);
  ~SoftVertexBuffer() override = default;

  ULONG refs_ = 1;
  std::vector<uint8_t> data_;
  bool locked_ = false;
  std::shared_ptr<DeviceLink> link_;
};

class SoftTexture final : public IDirect3DTexture9 {
 public:
  static constexpr UINT kMaxSize = 8192;

  // Levels 0 makes the whole chain down to 1 x 1. Formats: A8R8G8B8 and
  // X8R8G8B8. Returns D3D_OK and a texture with one reference, or an error.
  static HRESULT Create(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        std::shared_ptr<DeviceLink> link, SoftTexture** out);

  ULONG AddRef() override;
  ULONG Release() override;
  DWORD GetLevelCount() override;
  // Locking for writing first draws the device's queued work, which may
  // read this texture.
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;

  // Level 0 as the sampler reads it.
  TextureView View() const;
  const DeviceLink* Link() const { return link_.get(); }

 private:
  SoftTexture(d3d9state::TextureLevels levels, D3DFORMAT format, DWORD usage, D3DPOOL pool,
              std::shared_ptr<DeviceLink> link);
  ~SoftTexture() override = default;

  ULONG refs_ = 1;
  d3d9state::TextureLevels levels_;
  D3DFORMAT format_;
  DWORD usage_;
  D3DPOOL pool_;
  std::shared_ptr<DeviceLink> link_;
};

}  // namespace soft
