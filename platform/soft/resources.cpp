// resources.cpp — the software device's textures: flushing before a write,
// and the views the sampler reads, with the bordered layout of the vector
// bilinear filter.

#include "soft/resources.h"

#include <cstddef>
#include <new>

#include "soft/sampler.h"

namespace soft {
namespace {

// Above this many bordered texels (those of a 4096 x 4096 texture, 64 MiB)
// the copy is not made, to bound the memory a texture takes; the sampler
// then reads the texels as they are.
constexpr size_t kMaxBordered = size_t{4098} * 4098;

// Index k in -1 .. n of a bordered axis: the texel it repeats.
size_t BorderSource(int k, int n, bool wraps) {
  if (k < 0) return wraps ? static_cast<size_t>(n - 1) : 0;
  if (k >= n) return wraps ? 0 : static_cast<size_t>(n - 1);
  return static_cast<size_t>(k);
}

// texels (w x h, w words a row) with a border of one texel on every side:
// the neighbour a wrapped axis reads past its edge (the texel on the far
// side), or a clamped one's (the edge texel itself).
void MakeBordered(const uint32_t* texels, int w, int h, uint32_t alphaOr, bool wrapU, bool wrapV,
                  std::vector<uint32_t>* out) {
  const size_t pitch = static_cast<size_t>(w) + 2;
  // A few words more after the last row: the sampler may read a lane
  // group's width of texels from any pair on (those past the pair are not
  // used).
  out->assign(pitch * (static_cast<size_t>(h) + 2) + kBorderedSlack, 0u);
  for (int y = -1; y <= h; ++y) {
    const uint32_t* from = texels + BorderSource(y, h, wrapV) * static_cast<size_t>(w);
    uint32_t* to = out->data() + static_cast<size_t>(y + 1) * pitch;
    to[0] = from[BorderSource(-1, w, wrapU)] | alphaOr;
    for (int x = 0; x < w; ++x) to[x + 1] = from[x] | alphaOr;
    to[w + 1] = from[BorderSource(w, w, wrapU)] | alphaOr;
  }
}

}  // namespace

HRESULT SoftTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  const HRESULT result = Texture::LockRect(Level, pLockedRect, pRect, Flags);
  if (result == D3D_OK && !(Flags & D3DLOCK_READONLY)) {
    if (link_->flush) link_->flush();
    // No queued draw reads the layouts now.
    if (Level == 0) {
      const std::lock_guard<std::mutex> lock(layoutMutex_);
      writingLevel0_ = true;
      for (auto& row : bordered_) {
        for (std::vector<uint32_t>& layout : row) std::vector<uint32_t>().swap(layout);
      }
    }
  }
  return result;
}

HRESULT SoftTexture::UnlockRect(UINT Level) {
  const HRESULT result = Texture::UnlockRect(Level);
  if (result == D3D_OK && Level == 0) {
    const std::lock_guard<std::mutex> lock(layoutMutex_);
    writingLevel0_ = false;
  }
  return result;
}

TextureView SoftTexture::View(uint32_t addressU, uint32_t addressV) const {
  const d3d9state::TextureLevels::Level& level = Levels()[0];
  TextureView v;
  v.texels = level.texels.data();
  v.width = static_cast<int>(level.width);
  v.height = static_cast<int>(level.height);
  v.pitch = static_cast<int>(level.width);
  v.alphaOr = Format() == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;

  if (!BorderedAddressing(addressU, v.width) || !BorderedAddressing(addressV, v.height)) return v;
  if ((static_cast<size_t>(v.width) + 2) * (static_cast<size_t>(v.height) + 2) > kMaxBordered) return v;
  const bool wrapU = addressU == D3DTADDRESS_WRAP;
  const bool wrapV = addressV == D3DTADDRESS_WRAP;
  const std::lock_guard<std::mutex> lock(layoutMutex_);
  // While the texels are being written, a layout made now would go stale.
  if (writingLevel0_) return v;
  std::vector<uint32_t>& layout = bordered_[wrapU][wrapV];
  if (layout.empty()) {
    try {
      MakeBordered(v.texels, v.width, v.height, v.alphaOr, wrapU, wrapV, &layout);
    } catch (const std::bad_alloc&) {
      std::vector<uint32_t>().swap(layout);
      return v;  // sampled from the texels as they are
    }
  }
  v.bordered = layout.data();
  v.borderedPitch = v.width + 2;
  return v;
}

}  // namespace soft
