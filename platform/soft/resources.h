// resources.h — the software device's vertex buffers and textures: the
// platform's system-memory resources, tied to the device that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "d3d9/d3d9.h"
#include "d3d9/resources.h"
#include "soft/pipeline_types.h"

namespace soft {

// Ties resources to the device that made them (its address is their owner
// token). The device sets flush while it lives and clears it when freed, so
// a texture that outlives its device is still safe to lock and release.
struct DeviceLink {
  std::function<void()> flush;  // draws the device's queued work
};

// Draws copy the vertices they read when they are queued, so a lock never
// has to wait for the queue.
class SoftVertexBuffer final : public d3d9state::VertexBuffer {
 public:
  // Throws std::bad_alloc.
  SoftVertexBuffer(std::shared_ptr<DeviceLink> link, UINT length, DWORD fvf)
      : VertexBuffer(link.get(), length, fvf), link_(std::move(link)) {}

 private:
  ~SoftVertexBuffer() override = default;
  std::shared_ptr<DeviceLink> link_;
};

class SoftTexture final : public d3d9state::Texture {
 public:
  SoftTexture(std::shared_ptr<DeviceLink> link, d3d9state::TextureLevels levels, D3DFORMAT format, DWORD usage,
              D3DPOOL pool)
      : Texture(link.get(), std::move(levels), format, usage, pool), link_(std::move(link)) {}

  // Locking for writing first draws the device's queued work, which may
  // read this texture.
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;

  // Level 0 as the sampler reads it.
  TextureView View() const;

 private:
  ~SoftTexture() override = default;
  std::shared_ptr<DeviceLink> link_;
};

}  // namespace soft
