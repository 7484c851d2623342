// The contact sheet's frame choice, layout and thumbnails.

#include <gtest/gtest.h>

#include "contact_sheet.h"

namespace preview {
namespace {

TEST(PreviewSheet, FramesSpreadOverTheRunEndOnTheLast) {
  EXPECT_EQ(SheetFrames(90, std::nullopt), (std::vector<int>{7, 15, 22, 30, 37, 45, 52, 60, 67, 75, 82, 90}));
  EXPECT_EQ(SheetFrames(5, std::nullopt), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(SheetFrames(10, 3), (std::vector<int>{3, 6, 9}));
  EXPECT_TRUE(SheetFrames(2, 3).empty());
}

TEST(PreviewSheet, LayoutKeepsTheShapeAndNeverEnlarges) {
  SheetLayout l = LayoutSheet(640, 360, 12);
  EXPECT_EQ(l.thumbWidth, 240);
  EXPECT_EQ(l.thumbHeight, 135);
  EXPECT_EQ(l.columns, 4);
  EXPECT_EQ(l.rows, 3);
  EXPECT_EQ(l.width, 4 * 240 + 5 * kSheetGap);
  EXPECT_EQ(l.height, 3 * 135 + 4 * kSheetGap);

  l = LayoutSheet(101, 37, 3);  // smaller than a thumbnail: kept as it is
  EXPECT_EQ(l.thumbWidth, 101);
  EXPECT_EQ(l.thumbHeight, 37);
  EXPECT_EQ(l.columns, 3);
  EXPECT_EQ(l.rows, 1);

  l = LayoutSheet(8000, 1, 1);  // a sliver keeps one row
  EXPECT_EQ(l.thumbHeight, 1);
}

TEST(PreviewSheet, ThumbnailAveragesAreasAndKeepsOrientation) {
  // 6 x 4, left half red, right half blue, bottom row green: an asymmetric
  // fixture that shows flips and channel swaps.
  std::vector<uint32_t> frame(6 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) frame[y * 6 + x] = y == 3 ? 0xFF00FF00u : (x < 3 ? 0xFFFF0000u : 0xFF0000FFu);
  }
  std::vector<uint32_t> t = Thumbnail(frame.data(), 6, 4, 3, 2);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], 0xFFFF0000u);
  EXPECT_EQ(t[2], 0xFF0000FFu);
  // Middle column of the top row: one red and one blue column averaged.
  EXPECT_EQ(t[1], 0xFF800080u);
  // Bottom-left: rows 2 (red) and 3 (green) averaged.
  EXPECT_EQ(t[3], 0xFF808000u);
}

TEST(PreviewSheet, ComposePlacesThumbnailsInReadingOrder) {
  SheetLayout l = LayoutSheet(2, 1, 5);  // 4 columns, 2 rows of 2 x 1 thumbnails
  std::vector<std::vector<uint32_t>> thumbs;
  for (uint32_t i = 0; i < 5; ++i) thumbs.push_back({0xFF000000u | i, 0xFF000000u | (i + 100)});
  std::vector<uint32_t> sheet = ComposeSheet(l, thumbs);
  ASSERT_EQ(sheet.size(), static_cast<size_t>(l.width) * l.height);
  for (int i = 0; i < 5; ++i) {
    int x = 0, y = 0;
    ThumbnailOrigin(l, i, &x, &y);
    EXPECT_EQ(sheet[y * l.width + x], 0xFF000000u | i) << i;
    EXPECT_EQ(sheet[y * l.width + x + 1], 0xFF000000u | (i + 100)) << i;
  }
  EXPECT_EQ(sheet[0], kSheetBackground);
  int x4 = 0, y4 = 0;
  ThumbnailOrigin(l, 4, &x4, &y4);
  EXPECT_EQ(x4, kSheetGap);  // the fifth starts the second row
  EXPECT_GT(y4, kSheetGap);
}

}  // namespace
}  // namespace preview

#include "progress.h"

namespace preview {
namespace {

TEST(PreviewProgress, BarFillsInProportion) {
  EXPECT_EQ(ProgressBar::Render(0, 10, "r", 30), "r [..............] 0/10 frames");
  EXPECT_EQ(ProgressBar::Render(5, 10, "r", 30), "r [#######.......] 5/10 frames");
  // The line keeps its width as the counts grow; past the end counts as done.
  EXPECT_EQ(ProgressBar::Render(12, 10, "r", 30), "r [#############] 10/10 frames");
}

}  // namespace
}  // namespace preview
