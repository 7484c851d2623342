// resources.h — the vertex buffer and texture every device hands out: system
// memory behind the Direct3D 9 interfaces, with Direct3D's rules for
// locking, reference counted. A device derives its own classes from these
// to add what is its own (uploads, flushing queued draws, recording) and
// calls the base for the rules.
//
// Each resource carries the token of the device that made it (an address
// the device picks, such as its context); a device binds only resources
// with its own token. The token is never dereferenced, so a resource may
// outlive its device.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/com_ptr.h"
#include "d3d9/d3d9.h"
#include "d3d9/texture_levels.h"

namespace d3d9state {

class VertexBuffer : public RefCounted<IDirect3DVertexBuffer9> {
 public:
  // The largest buffer a device creates.
  static constexpr UINT kMaxLength = 64u << 20;

  // Lock maps [OffsetToLock, OffsetToLock + SizeToLock) (SizeToLock 0: to
  // the end). Refused, with a null pointer, when the buffer is locked or the
  // range does not lie inside the buffer; a range starting at the end is
  // refused too, as any write through it would land outside.
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;

  const uint8_t* Data() const { return data_.data(); }
  UINT Length() const { return static_cast<UINT>(data_.size()); }
  bool Locked() const { return locked_; }
  const void* Owner() const { return owner_; }
  DWORD Fvf() const { return fvf_; }

 protected:
  // length zeroed bytes. Throws std::bad_alloc.
  VertexBuffer(const void* owner, UINT length, DWORD fvf);
  ~VertexBuffer() override = default;

 private:
  const void* owner_;
  std::vector<uint8_t> data_;
  DWORD fvf_;
  bool locked_ = false;
};

class Texture : public RefCounted<IDirect3DTexture9> {
 public:
  DWORD GetLevelCount() override { return levels_.Count(); }
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;

  const TextureLevels& Levels() const { return levels_; }
  D3DFORMAT Format() const { return format_; }
  const void* Owner() const { return owner_; }

 protected:
  Texture(const void* owner, TextureLevels levels, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~Texture() override = default;

 private:
  const void* owner_;
  TextureLevels levels_;
  D3DFORMAT format_;
  DWORD usage_;
  D3DPOOL pool_;
};

}  // namespace d3d9state
