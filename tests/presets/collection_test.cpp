// The preset collection shipped in resources/presets: the default comes
// first, every preset loads to a grid of its own values, together they use
// every key, the textures they name exist, and each keeps its water finite
// over a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/exports.h"
#include "host/state.h"
#include "preset_fixtures.h"
#include "presets/xml_document.h"
#include "plugin_host_support.h"

namespace rillora {
namespace {

using testing::PresetFields;
using testing::PresetStateTest;

const std::string kSourceRoot = RILLORA_SOURCE_DIR;  // holds resources/ like an add-on folder

// The text of a key in the file's first "screensaver" element, or "".
std::string KeyText(const std::string& file, const char* key) {
  CXmlDocument doc;
  if (doc.LoadFile(file.c_str()) != CXmlDocument::kLoaded) return "";
  for (int32_t pos = doc.FindNextTag(0); pos > 0; pos = doc.FindNextTag(pos)) {
    const char* name = doc.TagNameAt(pos);
    if (name == nullptr || std::string(name) != "screensaver") continue;
    const int32_t at = doc.FindTagInside(pos, key);
    const char* text = at > 0 ? doc.ElementText(at) : nullptr;
    return text != nullptr ? text : "";
  }
  return "";
}

class CollectionTest : public PresetStateTest {
 protected:
  void SetUp() override {
    PresetStateTest::SetUp();
    S().addonPath = kSourceRoot;
    ScanPresets();
    ASSERT_EQ(S().addonPath, kSourceRoot) << "no presets in the source tree";
  }
  const std::vector<std::string>& Names() { return S().presetSetting.entries; }
  static std::string FileOf(const std::string& name) { return PresetFilePath(kSourceRoot, name); }
};

TEST_F(CollectionTest, DefaultPoolIsListedFirst) {
  ASSERT_GE(Names().size(), 8u);
  // The host starts on the first entry; the listing comes sorted without
  // regard to case, so no other name may sort before it.
  EXPECT_EQ(Names().front(), "Calm");
  EXPECT_EQ(KeyText(FileOf("Calm"), "effect"), "") << "the default pool rotates through every effect";
}

TEST_F(CollectionTest, EveryPresetLoadsToItsOwnGrid) {
  for (int32_t k = 0; k < static_cast<int32_t>(Names().size()); ++k) {
    const std::string& name = Names()[static_cast<size_t>(k)];
    SCOPED_TRACE(name);
    const std::string file = FileOf(name);
    const std::string quality = KeyText(file, "quality");
    ASSERT_FALSE(quality.empty()) << "every preset names its quality";
    // The extent the file names (or the default one).
    auto bound = [&](const char* key, float fallback) {
      const std::string text = KeyText(file, key);
      return text.empty() ? fallback : static_cast<float>(std::atof(text.c_str()));
    };
    const float xMin = bound("xmin", -10.0f), xMax = bound("xmax", 10.0f);
    const float yMin = bound("ymin", -10.0f), yMax = bound("ymax", 10.0f);

    for (const float aspect : {1.0f, kWideAspectFactor}) {
      GridSize expected;
      ASSERT_TRUE(SizeGrid(std::atoi(quality.c_str()), xMin, xMax, yMin, yMax, aspect, &expected));
      S().aspectFactor = aspect;
      S().presetSetting.current = k;
      ReloadPreset();
      EXPECT_EQ(Water().cellsX, expected.cellsX);
      EXPECT_EQ(Water().cellsY, expected.cellsY);
      EXPECT_EQ(Water().xMin, xMin);
      EXPECT_EQ(Water().yMax, yMax);
    }
  }
}

TEST_F(CollectionTest, PresetsTogetherUseEveryKey) {
  const char* keys[] = {"wireframe", "elasticity", "viscosity", "tension",   "blendability",
                        "xmin",      "xmax",       "ymin",      "ymax",      "lightx",
                        "lighty",    "lightz",     "shininess", "effect",    "texture",
                        "texturefolder", "texturemode", "nexttexture", "quality"};
  for (const char* key : keys) {
    const bool used = std::any_of(Names().begin(), Names().end(),
                                  [&](const std::string& name) { return !KeyText(FileOf(name), key).empty(); });
    EXPECT_TRUE(used) << key;
  }
}

TEST_F(CollectionTest, PresetsLookDistinct) {
  // What sets a preset's look apart, as loaded.
  std::set<std::tuple<bool, bool, int32_t, bool, std::string, std::string, int32_t, int32_t, float, float, float,
                      float, float>>
      looks;
  int fixedEffects = 0;
  for (int32_t k = 0; k < static_cast<int32_t>(Names().size()); ++k) {
    S().presetSetting.current = k;
    ReloadPreset();
    const PresetFields& s = S();
    const WaterSurface& w = Water();
    fixedEffects += s.effectFixed ? 1 : 0;
    const bool added =
        looks.emplace(s.wireframe, s.effectFixed, s.effectIndex, s.textureMode, s.textureName, s.textureFolder,
                      w.cellsX, w.cellsY, w.elasticity, w.viscosity, w.tension, w.xMax - w.xMin, s.shininess)
            .second;
    EXPECT_TRUE(added) << Names()[static_cast<size_t>(k)] << " looks like an earlier preset";
  }
  EXPECT_GE(fixedEffects, 2);
}

TEST_F(CollectionTest, NamedTexturesExist) {
  namespace fs = std::filesystem;
  for (const std::string& name : Names()) {
    const std::string texture = KeyText(FileOf(name), "texture");
    if (!texture.empty()) {
      EXPECT_TRUE(fs::is_regular_file(kSourceRoot + "/" + texture)) << name << ": " << texture;
    }
    const std::string folder = KeyText(FileOf(name), "texturefolder");
    if (!folder.empty()) {
      EXPECT_TRUE(fs::is_directory(kSourceRoot + "/" + folder)) << name << ": " << folder;
    }
    if (!texture.empty() || !folder.empty()) {
      EXPECT_EQ(KeyText(FileOf(name), "texturemode"), "true") << name;
    }
  }
}

// A long run of every preset through the exports: the waves must neither
// blow up nor die into non-numbers.
TEST_F(CollectionTest, EveryPresetKeepsItsWaterFinite) {
  device_->SetRecording(false);
  ScreensaverProps props = plugin_host::PropsFor(device_.get(), 1280, 720, kSourceRoot.c_str());
  ASSERT_EQ(Create(nullptr, &props), kStatusCreated);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);

  constexpr int kFrames = 300;  // ten seconds at 30 frames a second
  for (int32_t k = 0; k < static_cast<int32_t>(Names().size()); ++k) {
    const std::string name = Names()[static_cast<size_t>(k)];
    SCOPED_TRACE(name);
    ASSERT_EQ(SetSetting("preset", &k), kStatusOk);
    callbacks.Start();
    ASSERT_NE(State().water, nullptr);
    float highest = 0.0f;
    for (int frame = 0; frame < kFrames; ++frame) callbacks.Render();
    const WaterSurface& w = *State().water;
    for (int32_t i = 0; i < w.cellsX; ++i) {
      for (int32_t j = 0; j < w.cellsY; ++j) {
        const WaterCell& c = w.Cell(i, j);
        ASSERT_TRUE(std::isfinite(c.height) && std::isfinite(c.velocity)) << i << "," << j;
        highest = std::max(highest, std::fabs(c.height));
      }
    }
    EXPECT_LT(highest, 20.0f) << "waves far above the pool";
    Stop();
  }
  // Hands over no device, as a host does when it is done with its own.
  ScreensaverProps none = plugin_host::PropsFor(nullptr, 1280, 720, kSourceRoot.c_str());
  Create(nullptr, &none);
}

}  // namespace
}  // namespace rillora
