// gl_resources.h — the GlDevice's vertex buffers and textures.
//
// Both keep their contents in memory of their own (what Lock and LockRect
// hand out) and copy it into GL objects lazily, when a draw needs them and
// the device's context is current: a vertex buffer after each Unlock, a
// texture level after each UnlockRect that may have written it. A vertex
// buffer is uploaded with glBufferData, which gives GL fresh storage, so a
// draw still queued in GL keeps reading the contents it was issued with.
//
// Each holds the context it was made in, so it may outlive its device.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/texture_levels.h"
#include "gl/gl_context.h"

namespace gl {

class GlVertexBuffer final : public IDirect3DVertexBuffer9 {
 public:
  // Reference count 1; the contents start zeroed. Throws std::bad_alloc.
  GlVertexBuffer(std::shared_ptr<Context> context, UINT length);
  GlVertexBuffer(const GlVertexBuffer&) = delete;
  GlVertexBuffer& operator=(const GlVertexBuffer&) = delete;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;

  const Context* Owner() const { return context_.get(); }
  UINT Length() const { return static_cast<UINT>(data_.size()); }
  const uint8_t* Data() const { return data_.data(); }
  // The GL buffer holding the current contents; the context must be current.
  GLuint Upload();

 private:
  ~GlVertexBuffer() override;

  std::shared_ptr<Context> context_;
  ULONG refs_ = 1;
  std::vector<uint8_t> data_;
  bool locked_ = false;
  bool dirty_ = true;
  GLuint buffer_ = 0;
};

class GlTexture final : public IDirect3DTexture9 {
 public:
  // Reference count 1; levels as CreateTexture computed them. The GL texture
  // is made at the first Upload.
  GlTexture(std::shared_ptr<Context> context, d3d9state::TextureLevels levels, D3DFORMAT format, DWORD usage,
            D3DPOOL pool);
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;

  ULONG AddRef() override;
  ULONG Release() override;
  DWORD GetLevelCount() override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;

  const Context* Owner() const { return context_.get(); }
  // Whether a level was written (or GL has no copy yet) since the last Upload.
  bool Dirty() const;
  // The GL texture with every level current; the context must be current
  // and the texture is left bound to GL_TEXTURE_2D of the active unit.
  GLuint Upload();

 private:
  ~GlTexture() override;

  std::shared_ptr<Context> context_;
  ULONG refs_ = 1;
  d3d9state::TextureLevels levels_;
  std::vector<bool> dirty_;  // per level: written since the last Upload
  D3DFORMAT format_;
  DWORD usage_;
  D3DPOOL pool_;
  GLuint texture_ = 0;
};

}  // namespace gl
