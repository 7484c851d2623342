// texture_levels.h — a texture's levels in system memory, 0xAARRGGBB words
// row by row: the chain Direct3D 9's CreateTexture makes, and its rules for
// locking and describing a level. A device's texture class owns one and adds
// what is its own (formats and pools it takes, uploads, flushing queued
// draws before a write).
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"

namespace d3d9state {

class TextureLevels {
 public:
  struct Level {
    UINT width, height;
    std::vector<uint32_t> texels;  // width words a row
    bool locked = false;
  };

  // The number of levels CreateTexture makes for these arguments (0 asks
  // for the whole chain down to 1 x 1), or 0 when the size is 0 or above
  // maxSize or more levels are asked for than the chain has.
  static UINT ChainLength(UINT width, UINT height, UINT levels, UINT maxSize);

  // count zeroed levels, each half the size of the one before (at least 1).
  // Throws std::bad_alloc.
  TextureLevels(UINT width, UINT height, UINT count);

  UINT Count() const { return static_cast<UINT>(levels_.size()); }
  Level& operator[](UINT level) { return levels_[level]; }
  const Level& operator[](UINT level) const { return levels_[level]; }

  // LockRect: a level not locked yet and a rectangle inside it (null: the
  // whole level). On success the level is locked and *out points at the
  // rectangle; otherwise D3DERR_INVALIDCALL with a null pointer.
  HRESULT Lock(UINT level, D3DLOCKED_RECT* out, const RECT* rect);
  HRESULT Unlock(UINT level);
  HRESULT Describe(UINT level, D3DFORMAT format, DWORD usage, D3DPOOL pool, D3DSURFACE_DESC* out) const;

 private:
  std::vector<Level> levels_;
};

}  // namespace d3d9state
