// resources.h — the software device's vertex buffers and textures: the
// platform's system-memory resources, tied to the device that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
  // read this texture, and drops the bordered layouts.
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;

  // Level 0 as the sampler reads it with these address modes: with its
  // bordered layout (TextureView::bordered) when both modes have one, made
  // on first use and kept until the next write. The view stays valid while
  // the texture lives and is not locked for writing.
  TextureView View(uint32_t addressU, uint32_t addressV) const;

 private:
  ~SoftTexture() override = default;
  std::shared_ptr<DeviceLink> link_;
  // By [U wraps][V wraps]; empty until made. Only level 0 is sampled.
  mutable std::mutex layoutMutex_;
  mutable std::vector<uint32_t> bordered_[2][2];
  bool writingLevel0_ = false;  // locked for writing: the texels may change under a view
};

}  // namespace soft
