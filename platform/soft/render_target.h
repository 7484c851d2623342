// render_target.h — TargetBuffers: the colour and depth buffers the tile
// loops draw into, with rows padded to whole cache lines, and their compact
// copies for readers that want rows of exactly the target's width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "soft/kernels.h"
#include "soft/pipeline_types.h"

namespace soft {

// Asks the kernel to back [p, p + bytes) with large pages where it can
// (p and bytes multiples of 2 MiB); nothing where it cannot.
void AdviseLargePages(void* p, size_t bytes);

// One tile of a target drawn in the calling thread's scratch buffers. For
// each buffer in `whole` (D3DCLEAR_TARGET for colour, D3DCLEAR_ZBUFFER for
// depth), which the caller knows its first commands overwrite in the whole
// tile, the tile's drawing goes to a scratch copy that stays in cache, so
// the buffer's old pixels are never fetched from memory; Finish writes the
// copy out with streaming stores (the kernels' streamRows), whole cache
// lines that need no read either. Buffers not in `whole` are drawn in place.
class TileScratch {
 public:
  TileScratch(const RenderTarget& target, int tileX, int tileY, uint32_t whole);
  TileScratch(const TileScratch&) = delete;
  TileScratch& operator=(const TileScratch&) = delete;

  const RenderTarget& View() const { return view_; }
  // Writes the scratch copies into the target; call once, after drawing.
  // The streaming stores are not fenced: the caller runs _mm_sfence before
  // another thread may read the tile. Without writeDepth a depth copy is left where it is: for a frame whose
  // depth nobody reads again, the target's depth keeps what it held.
  void Finish(const Kernels& kernels, bool writeDepth = true);

 private:
  const RenderTarget& target_;
  RenderTarget view_;
  int tileX_, tileY_;
  uint32_t whole_;
};

// Fills the buffers in `buffers` (D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER) of one
// tile of the target with one value each, with streaming stores: whole
// cache lines, never read. Like TileScratch::Finish, the tile's padding
// columns past the width go too, and the stores are not fenced.
void StreamFillTile(const RenderTarget& target, int tileX, int tileY, uint32_t buffers, uint32_t colour,
                    float depth);

// Frees what operator new(bytes, alignment) gave.
struct AlignedDelete {
  std::align_val_t alignment{64};
  void operator()(void* p) const { ::operator delete(p, alignment); }
};

class TargetBuffers {
 public:
  // A width x height target (0 x 0 when either is 0), colour opaque black,
  // depth 1 (far). May throw std::bad_alloc.
  void Resize(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Pixels from one row to the next: Width() rounded up to whole cache lines.
  int Pitch() const { return pitch_; }
  // The buffers as the tile loops write them.
  RenderTarget View() {
    return RenderTarget{{Colour(), pitch_, 0, 0}, {depth_.data(), pitch_, 0, 0}, width_, height_, pitch_};
  }

  // The colour rows as drawn, Pitch() pixels apart.
  const uint32_t* ColourRows() { return Colour(); }
  // Colour goes into memory the caller lends from now on (a window's shared
  // image, say): Height() rows of Pitch() pixels starting on a cache line,
  // taken as they are. Null goes back to the buffer's own memory, as it was
  // left. A Resize goes back too. False (nothing changes) when the memory
  // does not start on a cache line.
  bool LendColour(uint32_t* rows);

  // Width() x Height() values, row-major, top row first; valid until the
  // next call or Resize.
  const uint32_t* CompactColour();
  const float* CompactDepth();

 private:
  // Pixel storage starting on a cache line. With rows a whole number of
  // lines long, tiles (a multiple of 16 pixels wide) share no cache line,
  // so threads drawing neighbouring tiles never write the same line.
  template <class T>
  class LineAlignedBuffer {
   public:
    // Buffers of 2 MiB and more start on a 2 MiB boundary and take whole
    // 2 MiB pages, which the kernel is asked to back with large pages: a
    // tile's rows lie in different 4 KiB pages, and its write-out would
    // otherwise walk the page tables for most of them.
    static constexpr size_t kLargePage = size_t{2} << 20;
    void Assign(size_t count, T value) {
      size_t bytes = count * sizeof(T);
      const bool large = bytes >= kLargePage;
      if (large) bytes = (bytes + kLargePage - 1) & ~(kLargePage - 1);
      const std::align_val_t alignment{large ? kLargePage : 64};
      data_ = std::unique_ptr<T[], AlignedDelete>(
          count == 0 ? nullptr : static_cast<T*>(::operator new(bytes, alignment)), AlignedDelete{alignment});
      if (large) AdviseLargePages(data_.get(), bytes);
      std::fill_n(data_.get(), count, value);
    }
    T* data() { return data_.get(); }

   private:
    std::unique_ptr<T[], AlignedDelete> data_;
  };

  uint32_t* Colour() { return lent_ != nullptr ? lent_ : colour_.data(); }

  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  uint32_t* lent_ = nullptr;
  LineAlignedBuffer<uint32_t> colour_;
  LineAlignedBuffer<float> depth_;
  std::vector<uint32_t> compactColour_;  // CompactColour() when pitch_ != width_
  std::vector<float> compactDepth_;
};

}  // namespace soft
