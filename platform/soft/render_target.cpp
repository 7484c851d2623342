// render_target.cpp — the render target's buffers (see render_target.h).

#include "soft/render_target.h"

#include <algorithm>

namespace soft {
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

}  // namespace

void TargetBuffers::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Rows padded to whole cache lines (16 pixels), which also keeps the
  // vector stores of a row's last lane group inside the row.
  pitch_ = (width + 15) & ~15;
  colour_.Assign(static_cast<size_t>(pitch_) * height, 0xFF000000u);
  depth_.Assign(static_cast<size_t>(pitch_) * height, 1.0f);
}

const uint32_t* TargetBuffers::CompactColour() {
  return Compacted(colour_.data(), width_, height_, pitch_, &compactColour_);
}

const float* TargetBuffers::CompactDepth() { return Compacted(depth_.data(), width_, height_, pitch_, &compactDepth_); }

}  // namespace soft
