// The software device drawing its render target into memory it is lent (a
// window's shared image): the same pixels as into its own buffer, rows at
// the device's pitch; work queued before the change lands where it was
// meant to; memory off a cache line is refused.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "soft_test_support.h"

namespace soft_test {
namespace {

// A small scene with edges everywhere: overlapping triangles in several
// colours over cleared rectangles, the last one crossing the right edge.
void DrawScene(soft::SoftwareDevice* d) {
  d->ClearTarget(0xFF000000u);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  D3DRECT r{3, 5, 40, 29};
  d->Clear(1, &r, D3DCLEAR_TARGET, 0xFF2050A0u, 1.0f, 0);
  Unlit(d);
  std::vector<ColourVertex> v = {
      {-0.9f, 0.9f, 0.5f, 0xFFFF0000u}, {0.8f, 0.7f, 0.5f, 0xFF00FF00u}, {-0.5f, -0.9f, 0.5f, 0xFF0000FFu},
      {0.0f, 1.0f, 0.3f, 0xFFFFFF00u},  {1.4f, -0.2f, 0.3f, 0xFF00FFFFu}, {0.2f, -1.0f, 0.3f, 0xFFFF00FFu},
  };
  ASSERT_EQ(DrawTriangles(d, v), D3D_OK);
}

struct AlignedRows {
  explicit AlignedRows(size_t count) : data(new (std::align_val_t{64}) uint32_t[count]), count(count) {
    std::fill_n(data, count, 0xDEADBEEFu);
  }
  ~AlignedRows() { ::operator delete[](data, std::align_val_t{64}); }
  uint32_t* data;
  size_t count;
};

TEST(SoftLentTarget, DrawsTheSamePixelsIntoLentRowsAtItsPitch) {
  constexpr int kWidth = 83, kHeight = 47;  // rows padded to 96 pixels
  DevicePtr own = MakeDevice(kWidth, kHeight);
  DevicePtr lent = MakeDevice(kWidth, kHeight);
  const int pitch = lent->ColourPitch();
  ASSERT_GE(pitch, kWidth);
  EXPECT_EQ(pitch % 16, 0);
  AlignedRows rows(static_cast<size_t>(pitch) * kHeight);
  ASSERT_TRUE(lent->DrawColourInto(rows.data));

  for (soft::SoftwareDevice* d : {own.get(), lent.get()}) DrawScene(d);
  const std::vector<uint32_t> want = AllPixels(*own);
  EXPECT_GT(std::set<uint32_t>(want.begin(), want.end()).size(), 100u);  // shaded triangles
  EXPECT_EQ(AllPixels(*lent), want);
  EXPECT_EQ(lent->ColourRows(), rows.data);
  for (int y = 0; y < kHeight; ++y) {
    ASSERT_EQ(std::memcmp(rows.data + static_cast<size_t>(y) * pitch, want.data() + static_cast<size_t>(y) * kWidth,
                          kWidth * sizeof(uint32_t)),
              0)
        << "row " << y;
  }
}

TEST(SoftLentTarget, QueuedWorkLandsWhereItWasMeantAndBadMemoryIsRefused) {
  DevicePtr d = MakeDevice(32, 16);
  AlignedRows rows(static_cast<size_t>(d->ColourPitch()) * 16);
  // Queued before the change: drawn into the device's own buffer.
  d->ClearTarget(0xFF112233u);
  ASSERT_TRUE(d->DrawColourInto(rows.data));
  EXPECT_EQ(rows.data[0], 0xDEADBEEFu);  // lent memory is taken as it is
  d->ClearTarget(0xFF445566u);
  EXPECT_EQ(PixelAt(*d, 31, 15), 0xFF445566u);
  EXPECT_EQ(rows.data[static_cast<size_t>(15) * d->ColourPitch() + 31], 0xFF445566u);
  ASSERT_TRUE(d->DrawColourInto(nullptr));
  EXPECT_EQ(PixelAt(*d, 0, 0), 0xFF112233u);  // its own, as it was left

  // Off a cache line: refused, and the device draws on where it did.
  EXPECT_FALSE(d->DrawColourInto(rows.data + 1));
  d->ClearTarget(0xFF778899u);
  EXPECT_EQ(PixelAt(*d, 5, 5), 0xFF778899u);
  EXPECT_EQ(rows.data[1], 0xFF445566u);
}

}  // namespace
}  // namespace soft_test
