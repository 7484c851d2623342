// Presets whose dynamics would make the waves grow without bound, run as a
// host runs them on the software device at 160 x 90: every frame shows
// water, where the unbounded waves overflowed within two seconds and left
// the view black for the rest of the run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/exports.h"
#include "plugin_host_support.h"
#include "soft_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace soft_test;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// An add-on folder of one preset, removed again.
class OnePresetFolder {
 public:
  explicit OnePresetFolder(const std::string& xml) {
    char pattern[] = "/tmp/rillora-unstable-XXXXXX";
    root_ = mkdtemp(pattern) != nullptr ? pattern : "";
    fs::create_directories(fs::path(root_) / "resources" / "presets");
    std::ofstream(fs::path(root_) / "resources" / "presets" / "Unstable.xml") << xml;
  }
  ~OnePresetFolder() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  const std::string& Path() const { return root_; }

 private:
  std::string root_;
};

TEST(SoftUnstablePreset, EveryFrameShowsWater) {
  // Before, each of these was black from about frame 50 (100 for tension
  // 3.3, whose waves grow slowly on the 57 x 43 grid) to the end.
  const char* presets[] = {
      "<tension>5</tension>",
      "<viscosity>3</viscosity>",
      "<elasticity>1e38</elasticity>",
      "<tension>3.3</tension>",
      "<tension>5</tension><wireframe>true</wireframe>",
  };
  for (const char* keys : presets) {
    SCOPED_TRACE(keys);
    OnePresetFolder folder(std::string("<screensaver>") + keys + "</screensaver>");
    ASSERT_FALSE(folder.Path().empty());
    DevicePtr device = MakeDevice(kWidth, kHeight, 1);
    std::srand(1);
    ScreensaverCallbacks callbacks{};
    get_addon(&callbacks);
    ScreensaverProps props = plugin_host::PropsFor(device.get(), kWidth, kHeight, folder.Path().c_str());
    ASSERT_EQ(Create(nullptr, &props), rillora::kStatusCreated);
    int32_t index = plugin_host::PresetIndex("Unstable");
    ASSERT_EQ(SetSetting("preset", &index), rillora::kStatusOk);
    callbacks.Start();
    for (int frame = 1; frame <= 150; ++frame) {
      device->ClearTarget(0xFF000000u);
      callbacks.Render();
      if (frame % 30 != 0) continue;
      int lit = 0;
      for (const uint32_t p : AllPixels(*device)) lit += (p & 0xFFFFFFu) != 0;
      // The mesh covers about half of the view from this camera.
      EXPECT_GT(lit, kWidth * kHeight / 4) << "frame " << frame;
    }
    Stop();
    Destroy();
  }
}

}  // namespace
