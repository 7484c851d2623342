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
#include "d3d9/resources.h"
#include "d3d9/texture_levels.h"
#include "gl/gl_context.h"

namespace gl {

class GlVertexBuffer final : public d3d9state::VertexBuffer {
 public:
  // Reference count 1; the contents start zeroed. Throws std::bad_alloc.
  GlVertexBuffer(std::shared_ptr<Context> context, UINT length, DWORD fvf);
  GlVertexBuffer(const GlVertexBuffer&) = delete;
  GlVertexBuffer& operator=(const GlVertexBuffer&) = delete;

  // A lock that may write marks the contents for the next upload.
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;

  // The GL buffer holding the current contents; the context must be current.
  GLuint Upload();

 private:
  ~GlVertexBuffer() override;

  std::shared_ptr<Context> context_;
  bool dirty_ = true;
  GLuint buffer_ = 0;
};

class GlTexture final : public d3d9state::Texture {
 public:
  // Reference count 1; levels as CreateTexture computed them. The GL texture
  // is made at the first Upload.
  GlTexture(std::shared_ptr<Context> context, d3d9state::TextureLevels levels, D3DFORMAT format, DWORD usage,
            D3DPOOL pool);
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;

  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;

  // Whether a level was written (or GL has no copy yet) since the last Upload.
  bool Dirty() const;
  // The GL texture with every level current; the context must be current
  // and the texture is left bound to GL_TEXTURE_2D of the active unit.
  GLuint Upload();

 private:
  ~GlTexture() override;

  std::shared_ptr<Context> context_;
  std::vector<bool> dirty_;  // per level: written since the last Upload
  GLuint texture_ = 0;
};

}  // namespace gl
