// gl_resources.cpp — vertex buffers and textures of the GlDevice.
//
// [SECTION] Vertex buffer
// [SECTION] Texture
#include "gl/gl_resources.h"

#include <GL/glext.h>

#include <algorithm>
#include <utility>

namespace gl {

// [SECTION] Vertex buffer

GlVertexBuffer::GlVertexBuffer(std::shared_ptr<Context> context, UINT length, DWORD fvf)
    : VertexBuffer(context.get(), length, fvf), context_(std::move(context)) {}

GlVertexBuffer::~GlVertexBuffer() {
  if (buffer_ != 0 && context_->MakeCurrent()) glDeleteBuffers(1, &buffer_);
}

HRESULT GlVertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
  const HRESULT result = VertexBuffer::Lock(OffsetToLock, SizeToLock, ppbData, Flags);
  if (result == D3D_OK && (Flags & D3DLOCK_READONLY) == 0) dirty_ = true;
  return result;
}

GLuint GlVertexBuffer::Upload() {
  if (buffer_ == 0) glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  if (dirty_) {
    // Fresh storage each time: GL never waits for a draw that reads the old.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Length()), Data(), GL_STREAM_DRAW);
    // Drawn while locked: the caller may still write, so the next draw
    // uploads again.
    dirty_ = Locked();
  }
  return buffer_;
}

// [SECTION] Texture

GlTexture::GlTexture(std::shared_ptr<Context> context, d3d9state::TextureLevels levels, D3DFORMAT format,
                     DWORD usage, D3DPOOL pool)
    : Texture(context.get(), std::move(levels), format, usage, pool),
      context_(std::move(context)),
      dirty_(Levels().Count(), true) {}

GlTexture::~GlTexture() {
  if (texture_ != 0 && context_->MakeCurrent()) glDeleteTextures(1, &texture_);
}

HRESULT GlTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  const HRESULT result = Texture::LockRect(Level, pLockedRect, pRect, Flags);
  if (result == D3D_OK && (Flags & D3DLOCK_READONLY) == 0) dirty_[Level] = true;
  return result;
}

bool GlTexture::Dirty() const {
  if (texture_ == 0) return true;
  for (const bool dirty : dirty_) {
    if (dirty) return true;
  }
  return false;
}

GLuint GlTexture::Upload() {
  const bool create = texture_ == 0;
  if (create) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  if (create) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(Levels().Count()) - 1);
    // X8R8G8B8 has no alpha: it reads as opaque whatever the memory holds.
    if (Format() == D3DFMT_X8R8G8B8) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (UINT k = 0; k < Levels().Count(); ++k) {
    const d3d9state::TextureLevels::Level& level = Levels()[k];
    if (!dirty_[k] && !create) continue;
    // The words are 0xAARRGGBB, bytes B, G, R, A in memory: GL's BGRA with
    // the reversed 8-8-8-8 packing reads them the same on any byte order.
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), GL_RGBA8, static_cast<GLsizei>(level.width),
                 static_cast<GLsizei>(level.height), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, level.texels.data());
    dirty_[k] = false;
  }
  return texture_;
}

}  // namespace gl
