// The plug-in end to end on the software device: the first frames of the
// default preset, and one frame each of a wireframe and a textured preset,
// compared with reviewed golden images in tests/platform/golden/. A few
// pixels may differ by a small channel error, for libm differences between
// machines; more pixels, or a larger error, fail the test and leave the
// frame drawn and a picture of the differences in the build folder.
// Each run is drawn on one thread and on several; both must match.
//
// To remake the goldens after a deliberate change of the picture, run
//   RILLORA_UPDATE_GOLDENS=1 rillora_tests_platform --gtest_filter='SoftGolden*'
// (the test then reports itself skipped, having compared nothing) and look
// at every image before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "host/exports.h"
#include "soft/png_writer.h"
#include "plugin_host_support.h"
#include "soft_test_support.h"

namespace {

using namespace soft_test;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
// The largest difference of any channel of any pixel from its golden.
constexpr int kMaxChannelError = 3;
// How many pixels may differ at all: a thousandth of the frame. A rounding
// difference in libm moves a vertex by far less than a pixel and so touches
// a few edge pixels; a change in lighting, set-up or the water touches whole
// regions.
constexpr size_t kMaxDifferingPixels = kWidth * kHeight / 1000;

struct GoldenRun {
  const char* preset;
  unsigned seed;
  std::vector<int> frames;
};

std::string GoldenPath(const char* preset, int frame) {
  return std::string(RILLORA_SOURCE_DIR) + "/tests/platform/golden/soft_" + preset + "_" + std::to_string(frame) +
         ".png";
}

// Where a failed comparison leaves the frame drawn and its differences.
std::string FailurePath(const char* preset, int frame, const char* what) {
  return std::string(RILLORA_BINARY_DIR) + "/golden-failures/soft_" + preset + "_" + std::to_string(frame) + "-" +
         what + ".png";
}

// Black where the pixel matches, the golden dimmed to a quarter where it
// differs by nothing, and red where it differs, the brighter the larger the
// difference.
std::vector<uint32_t> DifferenceImage(const std::vector<uint32_t>& drawn, const std::vector<uint32_t>& golden) {
  std::vector<uint32_t> out(golden.size());
  for (size_t p = 0; p < golden.size(); ++p) {
    const int e = MaxChannelDifference(drawn[p] | 0xFF000000u, golden[p] | 0xFF000000u);
    if (e == 0) {
      out[p] = 0xFF000000u | ((golden[p] >> 2) & 0x3F3F3Fu);
    } else {
      const uint32_t red = static_cast<uint32_t>(std::min(255, 64 + e * 32));
      out[p] = 0xFF000000u | red << 16;
    }
  }
  return out;
}

bool UpdatingGoldens() {
  const char* v = std::getenv("RILLORA_UPDATE_GOLDENS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// The golden's pixels, decoded through D3DX into a texture; empty when the
// file is missing or broken.
std::vector<uint32_t> ReadGolden(const std::string& path, int* width, int* height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  if (file.empty()) return {};
  DevicePtr d = MakeDevice(1, 1, 1);
  IDirect3DTexture9* raw = nullptr;
  if (FAILED(D3DXCreateTextureFromFileInMemory(d.get(), file.data(), static_cast<UINT>(file.size()), &raw))) {
    return {};
  }
  TexturePtr t(raw);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  *width = static_cast<int>(desc.Width);
  *height = static_cast<int>(desc.Height);
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  std::vector<uint32_t> out(static_cast<size_t>(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    std::memcpy(&out[y * desc.Width], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
  }
  t->UnlockRect(0);
  return out;
}

// Runs the plug-in as a host does and returns the requested frames.
std::vector<std::vector<uint32_t>> RenderFrames(const GoldenRun& run, int threads) {
  DevicePtr device = MakeDevice(kWidth, kHeight, threads);
  std::srand(run.seed);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(device.get(), kWidth, kHeight);
  std::vector<std::vector<uint32_t>> frames;
  if (Create(nullptr, &props) != rillora::kStatusCreated) {
    ADD_FAILURE() << "Create refused the add-on folder " << RILLORA_ADDON_DIR;
    return frames;
  }
  int32_t index = plugin_host::PresetIndex(run.preset);
  EXPECT_GE(index, 0) << "no preset " << run.preset;
  SetSetting("preset", &index);
  callbacks.Start();
  for (int frame = 1; frame <= run.frames.back(); ++frame) {
    device->ClearTarget(0xFF000000u);
    callbacks.Render();
    for (int wanted : run.frames) {
      if (wanted == frame) frames.push_back(AllPixels(*device));
    }
  }
  Stop();
  Destroy();
  return frames;
}

const GoldenRun kRuns[] = {
    {"Calm", 7, {1, 25, 40}},
    {"Lattice", 11, {30}},
    {"Gallery", 13, {30}},
};

TEST(SoftGolden, PluginFramesMatchTheReviewedImages) {
  const bool updating = UpdatingGoldens();
  for (const GoldenRun& run : kRuns) {
    SCOPED_TRACE(run.preset);
    const std::vector<std::vector<uint32_t>> one = RenderFrames(run, 1);
    const std::vector<std::vector<uint32_t>> many = RenderFrames(run, 5);
    ASSERT_EQ(one.size(), run.frames.size());
    ASSERT_EQ(many.size(), run.frames.size());
    for (size_t k = 0; k < run.frames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << run.frames[k]);
      EXPECT_TRUE(one[k] == many[k]) << "the picture depends on the thread count";
      const std::string path = GoldenPath(run.preset, run.frames[k]);
      if (updating) {
        std::string error;
        EXPECT_TRUE(soft::WritePng(path, one[k].data(), kWidth, kHeight, &error)) << error;
        continue;
      }
      int w = 0, h = 0;
      const std::vector<uint32_t> golden = ReadGolden(path, &w, &h);
      ASSERT_FALSE(golden.empty()) << "missing golden " << path;
      ASSERT_EQ(w, kWidth);
      ASSERT_EQ(h, kHeight);
      int worst = 0;
      size_t differing = 0;
      for (size_t p = 0; p < golden.size(); ++p) {
        // Goldens are opaque RGB.
        const int e = MaxChannelDifference(one[k][p] | 0xFF000000u, golden[p] | 0xFF000000u);
        worst = std::max(worst, e);
        differing += e != 0;
      }
      const bool matches = worst <= kMaxChannelError && differing <= kMaxDifferingPixels;
      EXPECT_TRUE(matches) << differing << " pixels (at most " << kMaxDifferingPixels << " may) differ from " << path
                           << " by up to " << worst << " (at most " << kMaxChannelError << ")";
      if (!matches) {
        std::filesystem::create_directories(std::string(RILLORA_BINARY_DIR) + "/golden-failures");
        const std::string drawnPath = FailurePath(run.preset, run.frames[k], "drawn");
        const std::string diffPath = FailurePath(run.preset, run.frames[k], "difference");
        std::string error;
        EXPECT_TRUE(soft::WritePng(drawnPath, one[k].data(), kWidth, kHeight, &error)) << error;
        const std::vector<uint32_t> diff = DifferenceImage(one[k], golden);
        EXPECT_TRUE(soft::WritePng(diffPath, diff.data(), kWidth, kHeight, &error)) << error;
        ADD_FAILURE() << "the frame drawn is " << drawnPath << ", its differences " << diffPath;
      }
    }
  }
  if (updating) GTEST_SKIP() << "wrote the goldens instead of comparing: look at every image before committing it";
}

}  // namespace
