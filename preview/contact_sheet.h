// contact_sheet.h — thumbnails of chosen frames tiled into one picture.
//
// Layout: up to kSheetColumns thumbnails a row, left to right then top to
// bottom in frame order, kSheetGap pixels of kSheetBackground around and
// between them. A thumbnail is the frame scaled by area averaging to at most
// kThumbnailMaxWidth wide, keeping the frame's shape (never enlarged).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace preview {

constexpr int kSheetColumns = 4;
constexpr int kSheetGap = 4;
constexpr int kThumbnailMaxWidth = 240;
constexpr int kSheetDefaultCount = 12;
constexpr uint32_t kSheetBackground = 0xFF202020u;

struct SheetLayout {
  int thumbWidth = 0, thumbHeight = 0;
  int columns = 0, rows = 0;
  int width = 0, height = 0;  // the whole sheet
};

// The layout for count thumbnails of frames frameWidth x frameHeight (count,
// sizes >= 1).
SheetLayout LayoutSheet(int frameWidth, int frameHeight, int count);

// The frame numbers (1-based, the n-th Render) on the sheet of a run of
// totalFrames: every k-th (k, 2k, ...) when every is given, otherwise
// kSheetDefaultCount spread evenly over the run, the last frame included.
std::vector<int> SheetFrames(int totalFrames, std::optional<int> every);

// The frame scaled down to width x height: each target pixel is the mean of
// the source pixels its area covers, per channel; alpha is made opaque.
std::vector<uint32_t> Thumbnail(const uint32_t* pixels, int frameWidth, int frameHeight, int width, int height);

// Tiles the thumbnails (each layout.thumbWidth x layout.thumbHeight, at most
// columns x rows of them) onto the background.
std::vector<uint32_t> ComposeSheet(const SheetLayout& layout, const std::vector<std::vector<uint32_t>>& thumbnails);

// Where thumbnail index lands on the sheet (top-left pixel).
void ThumbnailOrigin(const SheetLayout& layout, int index, int* x, int* y);

}  // namespace preview
