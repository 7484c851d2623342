// render_target.cpp — the render target's buffers (see render_target.h).

#include "soft/render_target.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>
#include <sys/mman.h>

namespace soft {

void AdviseLargePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Only advice: without transparent large pages the buffer keeps small ones.
  madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
namespace {

// Copies the rows of a pitched buffer into a compact one.
template <class T>
const T* Compacted(T* data, int width, int height, int pitch, std::vector<T>* compact) {
  if (pitch == width) return data;
  compact->resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::copy_n(data + static_cast<size_t>(y) * pitch, width, compact->data() + static_cast<size_t>(y) * width);
  }
  return compact->data();
}

// A thread's scratch tile. Rows are kTileSize pixels, a whole number of
// cache lines, and start on one.
struct alignas(64) ScratchTile {
  uint32_t colour[kTileSize * kTileSize];
  float depth[kTileSize * kTileSize];
};

ScratchTile& ThreadScratch() {
  static thread_local ScratchTile tile;
  return tile;
}

// The same rows filled with one value.
template <class T>
void StreamValue(const PixelRows<T>& to, T value, int x0, int x1, int y0, int y1) {
  constexpr int kPerStore = 16 / sizeof(T);
  uint32_t bits;
  static_assert(sizeof(T) == sizeof(bits));
  std::memcpy(&bits, &value, sizeof(bits));
  const __m128i v = _mm_set1_epi32(static_cast<int>(bits));
  for (int y = y0; y < y1; ++y) {
    T* dst = to.At(x0, y);
    for (int x = 0; x < x1 - x0; x += kPerStore) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x), v);
  }
}

}  // namespace

void StreamFillTile(const RenderTarget& target, int tileX, int tileY, uint32_t buffers, uint32_t colour,
                    float depth) {
  const int x1 = std::min(tileX + kTileSize, target.pitch);
  const int y1 = std::min(tileY + kTileSize, target.height);
  if (buffers & D3DCLEAR_TARGET) StreamValue(target.colour, colour, tileX, x1, tileY, y1);
  if (buffers & D3DCLEAR_ZBUFFER) StreamValue(target.depth, depth, tileX, x1, tileY, y1);
}

TileScratch::TileScratch(const RenderTarget& target, int tileX, int tileY, uint32_t whole)
    : target_(target), view_(target), tileX_(tileX), tileY_(tileY), whole_(whole) {
  ScratchTile& scratch = ThreadScratch();
  if (whole & D3DCLEAR_TARGET) view_.colour = PixelRows<uint32_t>{scratch.colour, kTileSize, tileX, tileY};
  if (whole & D3DCLEAR_ZBUFFER) view_.depth = PixelRows<float>{scratch.depth, kTileSize, tileX, tileY};
}

void TileScratch::Finish(const Kernels& kernels, bool writeDepth) {
  if (!writeDepth) whole_ &= ~static_cast<uint32_t>(D3DCLEAR_ZBUFFER);
  if ((whole_ & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) == 0) return;
  // The padding columns past the width go too: nothing reads them.
  const int x1 = std::min(tileX_ + kTileSize, target_.pitch);
  const int y1 = std::min(tileY_ + kTileSize, target_.height);
  // Both start on a cache line: the scratch rows and the target's (rows a
  // whole number of lines long, tileX a multiple of kTileSize).
  auto stream = [&](const auto& from, const auto& to) {
    kernels.streamRows(reinterpret_cast<const uint32_t*>(from.At(tileX_, tileY_)), static_cast<size_t>(from.stride),
                       reinterpret_cast<uint32_t*>(to.At(tileX_, tileY_)), static_cast<size_t>(to.stride),
                       x1 - tileX_, y1 - tileY_);
  };
  if (whole_ & D3DCLEAR_TARGET) stream(view_.colour, target_.colour);
  if (whole_ & D3DCLEAR_ZBUFFER) stream(view_.depth, target_.depth);
}

void TargetBuffers::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Rows padded to whole cache lines (16 pixels), which also keeps the
  // vector stores of a row's last lane group inside the row.
  pitch_ = (width + 15) & ~15;
  lent_ = nullptr;
  colour_.Assign(static_cast<size_t>(pitch_) * height, 0xFF000000u);
  depth_.Assign(static_cast<size_t>(pitch_) * height, 1.0f);
}

bool TargetBuffers::LendColour(uint32_t* rows) {
  if (reinterpret_cast<uintptr_t>(rows) % 64 != 0) return false;
  lent_ = rows;
  return true;
}

const uint32_t* TargetBuffers::CompactColour() {
  return Compacted(Colour(), width_, height_, pitch_, &compactColour_);
}

const float* TargetBuffers::CompactDepth() { return Compacted(depth_.data(), width_, height_, pitch_, &compactDepth_); }

}  // namespace soft
