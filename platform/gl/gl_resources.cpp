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

GlVertexBuffer::GlVertexBuffer(std::shared_ptr<Context> context, UINT length)
    : context_(std::move(context)), data_(length, 0) {}

GlVertexBuffer::~GlVertexBuffer() {
  if (buffer_ != 0 && context_->MakeCurrent()) glDeleteBuffers(1, &buffer_);
}

ULONG GlVertexBuffer::AddRef() { return ++refs_; }

ULONG GlVertexBuffer::Release() {
  const ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

HRESULT GlVertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
  if (ppbData == nullptr) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  const uint64_t length = data_.size();
  const uint64_t size = SizeToLock == 0 ? length - std::min<uint64_t>(OffsetToLock, length) : SizeToLock;
  if (locked_ || uint64_t{OffsetToLock} + size > length || OffsetToLock >= length) return D3DERR_INVALIDCALL;
  locked_ = true;
  if ((Flags & D3DLOCK_READONLY) == 0) dirty_ = true;
  *ppbData = data_.data() + OffsetToLock;
  return D3D_OK;
}

HRESULT GlVertexBuffer::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

GLuint GlVertexBuffer::Upload() {
  if (buffer_ == 0) glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  if (dirty_) {
    // Fresh storage each time: GL never waits for a draw that reads the old.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data_.size()), data_.data(), GL_STREAM_DRAW);
    dirty_ = false;
  }
  return buffer_;
}

// [SECTION] Texture

GlTexture::GlTexture(std::shared_ptr<Context> context, std::vector<Level> levels, D3DFORMAT format, DWORD usage,
                     D3DPOOL pool)
    : context_(std::move(context)), levels_(std::move(levels)), format_(format), usage_(usage), pool_(pool) {}

GlTexture::~GlTexture() {
  if (texture_ != 0 && context_->MakeCurrent()) glDeleteTextures(1, &texture_);
}

ULONG GlTexture::AddRef() { return ++refs_; }

ULONG GlTexture::Release() {
  const ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

DWORD GlTexture::GetLevelCount() { return static_cast<DWORD>(levels_.size()); }

HRESULT GlTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (pLockedRect == nullptr) return D3DERR_INVALIDCALL;
  pLockedRect->pBits = nullptr;
  pLockedRect->Pitch = 0;
  if (Level >= levels_.size() || levels_[Level].locked) return D3DERR_INVALIDCALL;
  GlTexture::Level& level = levels_[Level];
  LONG left = 0;
  LONG top = 0;
  if (pRect != nullptr) {
    const bool inside = pRect->left >= 0 && pRect->top >= 0 && pRect->left < pRect->right &&
                        pRect->top < pRect->bottom && pRect->right <= static_cast<LONG>(level.width) &&
                        pRect->bottom <= static_cast<LONG>(level.height);
    if (!inside) return D3DERR_INVALIDCALL;
    left = pRect->left;
    top = pRect->top;
  }
  level.locked = true;
  if ((Flags & D3DLOCK_READONLY) == 0) level.dirty = true;
  const size_t pitch = size_t{level.width} * 4;
  pLockedRect->Pitch = static_cast<INT>(pitch);
  pLockedRect->pBits = level.texels.data() + size_t(top) * pitch + size_t(left) * 4;
  return D3D_OK;
}

HRESULT GlTexture::UnlockRect(UINT Level) {
  if (Level >= levels_.size() || !levels_[Level].locked) return D3DERR_INVALIDCALL;
  levels_[Level].locked = false;
  return D3D_OK;
}

HRESULT GlTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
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

bool GlTexture::Dirty() const {
  if (texture_ == 0) return true;
  for (const Level& level : levels_) {
    if (level.dirty) return true;
  }
  return false;
}

GLuint GlTexture::Upload() {
  const bool create = texture_ == 0;
  if (create) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  if (create) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
    // X8R8G8B8 has no alpha: it reads as opaque whatever the memory holds.
    if (format_ == D3DFMT_X8R8G8B8) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (size_t k = 0; k < levels_.size(); ++k) {
    Level& level = levels_[k];
    if (!level.dirty && !create) continue;
    // The words are 0xAARRGGBB, bytes B, G, R, A in memory: GL's BGRA with
    // the reversed 8-8-8-8 packing reads them the same on any byte order.
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), GL_RGBA8, static_cast<GLsizei>(level.width),
                 static_cast<GLsizei>(level.height), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, level.texels.data());
    level.dirty = false;
  }
  return texture_;
}

}  // namespace gl
