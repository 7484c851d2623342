// contact_sheet.cpp — frame choice, area-averaged thumbnails and tiling.

#include "contact_sheet.h"

#include <algorithm>

namespace preview {

// Chooses which frames of a run to show, shrinks them by averaging, and tiles the results into one
// picture. The functions share no state; a SheetLayout carries the sizes from one step to the
// next. ContactSheetWriter asks for a layout of one to size each thumbnail as its frame arrives,
// then for a layout of the final count to compose the sheet. That works because the thumbnail size
// depends only on the frame size, not on count.
SheetLayout LayoutSheet(int frameWidth, int frameHeight, int count) {
  SheetLayout l;
  l.thumbWidth = std::min(frameWidth, kThumbnailMaxWidth);
  // Rounded to the nearest row, at least one, so the shape is kept.
  long long th = (static_cast<long long>(frameHeight) * l.thumbWidth * 2 + frameWidth) / (2LL * frameWidth);
  // A 1920x1080 frame gives 240x135; a 4000x5 one rounds to 0 rows and is raised to 1.
  l.thumbHeight = static_cast<int>(std::max(1LL, th));
  l.columns = std::min(count, kSheetColumns);
  // Rounds up, so 5 thumbnails in 4 columns take 2 rows.
  l.rows = (count + l.columns - 1) / l.columns;
  l.width = l.columns * l.thumbWidth + (l.columns + 1) * kSheetGap;
  l.height = l.rows * l.thumbHeight + (l.rows + 1) * kSheetGap;
  return l;
}

std::vector<int> SheetFrames(int totalFrames, std::optional<int> every) {
  std::vector<int> frames;
  if (totalFrames < 1) return frames;
  if (every) {
    // The step must be at least 1 for the loop to advance; one above totalFrames gives an empty
    // list.
    for (int f = *every; f <= totalFrames; f += *every) frames.push_back(f);
    return frames;
  }
  int count = std::min(totalFrames, kSheetDefaultCount);
  for (int i = 1; i <= count; ++i) {
    // With 30 frames and 12 picks this gives 2, 5, 7 and so on up to 30. As count never exceeds
    // totalFrames, no frame repeats.
    frames.push_back(static_cast<int>(static_cast<long long>(i) * totalFrames / count));
  }
  return frames;
}

std::vector<uint32_t> Thumbnail(const uint32_t* pixels, int frameWidth, int frameHeight, int width, int height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (int ty = 0; ty < height; ++ty) {
    // Source rows [y0, y1) cover this target row; never empty.
    int y0 = static_cast<int>(static_cast<long long>(ty) * frameHeight / height);
    // Each band starts where the last ended: 10 rows into 4 gives 0-2, 2-5, 5-7, 7-10.
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(ty + 1) * frameHeight / height));
    for (int tx = 0; tx < width; ++tx) {
      int x0 = static_cast<int>(static_cast<long long>(tx) * frameWidth / width);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(tx + 1) * frameWidth / width));
      uint64_t r = 0, g = 0, b = 0;
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * frameWidth;
        for (int x = x0; x < x1; ++x) {
          r += (row[x] >> 16) & 0xFFu;
          g += (row[x] >> 8) & 0xFFu;
          b += row[x] & 0xFFu;
        }
      }
      uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
      // Rounded to the nearest level.
      auto mean = [n](uint64_t sum) { return static_cast<uint32_t>((sum + n / 2) / n); };
      out[static_cast<size_t>(ty) * width + tx] = 0xFF000000u | (mean(r) << 16) | (mean(g) << 8) | mean(b);
    }
  }
  return out;
}

void ThumbnailOrigin(const SheetLayout& layout, int index, int* x, int* y) {
  int col = index % layout.columns;
  int row = index / layout.columns;
  *x = kSheetGap + col * (layout.thumbWidth + kSheetGap);
  *y = kSheetGap + row * (layout.thumbHeight + kSheetGap);
}

std::vector<uint32_t> ComposeSheet(const SheetLayout& layout, const std::vector<std::vector<uint32_t>>& thumbnails) {
  std::vector<uint32_t> sheet(static_cast<size_t>(layout.width) * layout.height, kSheetBackground);
  const size_t capacity = static_cast<size_t>(layout.columns) * layout.rows;
  const size_t thumbSize = static_cast<size_t>(layout.thumbWidth) * layout.thumbHeight;
  for (size_t i = 0; i < thumbnails.size() && i < capacity; ++i) {
    if (thumbnails[i].size() != thumbSize) continue;  // a thumbnail of another layout is left out
    int ox = 0, oy = 0;
    // Placed by position in the list, so a skipped thumbnail leaves its cell as background and the
    // later ones don't shift.
    ThumbnailOrigin(layout, static_cast<int>(i), &ox, &oy);
    for (int y = 0; y < layout.thumbHeight; ++y) {
      std::copy_n(thumbnails[i].data() + static_cast<size_t>(y) * layout.thumbWidth, layout.thumbWidth,
                  sheet.data() + static_cast<size_t>(oy + y) * layout.width + ox);
    }
  }
  return sheet;
}

}  // namespace preview
