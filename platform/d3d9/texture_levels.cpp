// texture_levels.cpp — the level chain, locking and level descriptions.

#include "d3d9/texture_levels.h"

#include <cstddef>

namespace d3d9state {

// The longer side sets the length: for 256 x 64 the 256 halves eight times, giving 9 levels, so
// asking for 10 returns 0 and asking for 0 returns 9.
UINT TextureLevels::ChainLength(UINT width, UINT height, UINT levels, UINT maxSize) {
  if (width == 0 || height == 0 || width > maxSize || height > maxSize) return 0;
  UINT chain = 1;
  for (UINT side = width > height ? width : height; side > 1; side >>= 1) ++chain;
  if (levels > chain) return 0;
  return levels == 0 ? chain : levels;
}

TextureLevels::TextureLevels(UINT width, UINT height, UINT count) {
  levels_.reserve(count);
  for (UINT k = 0; k < count; ++k) {
    // Widening before the product keeps it from wrapping at 32 bits.
    levels_.push_back(Level{width, height, std::vector<uint32_t>(static_cast<std::size_t>(width) * height, 0), false});
    // The shorter side stays at 1 while the longer one goes on halving.
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
}

HRESULT TextureLevels::Lock(UINT level, D3DLOCKED_RECT* out, const RECT* rect) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  // Cleared before the remaining checks, so a refusal below leaves no stale pointer.
  out->pBits = nullptr;
  out->Pitch = 0;
  if (level >= levels_.size() || levels_[level].locked) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  LONG left = 0;
  LONG top = 0;
  if (rect != nullptr) {
    // right and bottom are exclusive, so they may equal the level's size; the strict comparisons
    // refuse empty rectangles.
    const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
                        rect->right <= static_cast<LONG>(l.width) && rect->bottom <= static_cast<LONG>(l.height);
    if (!inside) return D3DERR_INVALIDCALL;
    left = rect->left;
    top = rect->top;
  }
  l.locked = true;
  // The pitch is the whole level's row in bytes, even for a partial rectangle.
  out->Pitch = static_cast<INT>(l.width * 4);
  // Counted in words: left 2, top 3 in a level 8 wide gives word 26, byte 104.
  out->pBits = l.texels.data() + static_cast<std::size_t>(top) * l.width + static_cast<std::size_t>(left);
  return D3D_OK;
}

HRESULT TextureLevels::Unlock(UINT level) {
  // Unlocking a level that is not locked fails too.
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  levels_[level].locked = false;
  return D3D_OK;
}

HRESULT TextureLevels::Describe(UINT level, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                                D3DSURFACE_DESC* out) const {
  if (out == nullptr || level >= levels_.size()) return D3DERR_INVALIDCALL;
  out->Format = format;
  out->Type = D3DRTYPE_SURFACE;
  out->Usage = usage;
  out->Pool = pool;
  out->MultiSampleType = D3DMULTISAMPLE_NONE;
  out->MultiSampleQuality = 0;
  out->Width = levels_[level].width;
  out->Height = levels_[level].height;
  return D3D_OK;
}

}  // namespace d3d9state
