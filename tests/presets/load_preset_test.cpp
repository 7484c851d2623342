// The preset loader: defaults, key conversions, the walk over "screensaver"
// elements, the grid sizing and its fallback to the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "preset_fixtures.h"

namespace rillora {
namespace {

using testing::AddonFolder;
using testing::Bits;
using testing::PresetFields;
using testing::PresetStateTest;

// The host's aspect factor for wide viewports (the float 0x3F400C4B).
constexpr float kWideAspectFactor = 0.7501876f;

class LoadPresetTest : public PresetStateTest {
 protected:
  // Loads a one-preset folder whose file holds exactly `xml`.
  void LoadXml(const std::string& xml) {
    addon_.WritePreset("p", xml);
    LoadFrom(addon_);
    ASSERT_NE(S().water, nullptr);
  }
  static void ExpectDefaultExtent(const WaterSurface& w) {
    EXPECT_EQ(Bits(w.xMin), Bits(-10.0f));
    EXPECT_EQ(Bits(w.xMax), Bits(10.0f));
    EXPECT_EQ(Bits(w.yMin), Bits(-10.0f));
    EXPECT_EQ(Bits(w.yMax), Bits(10.0f));
  }

  AddonFolder addon_;
};

TEST_F(LoadPresetTest, NoFileGivesDefaults) {
  struct Case {
    float aspect;
    int32_t cellsX, cellsY;
  };
  for (const Case c : {Case{1.0f, 50, 50}, Case{kWideAspectFactor, 57, 43}}) {
    S().aspectFactor = c.aspect;
    // The list names a preset whose file has gone.
    S().addonPath = addon_.Path();
    S().presetSetting.entries = {"gone"};
    ReloadPreset();
    const PresetFields& s = S();
    const WaterSurface& w = Water();
    ExpectDefaultExtent(w);
    EXPECT_EQ(w.cellsX, c.cellsX);
    EXPECT_EQ(w.cellsY, c.cellsY);
    EXPECT_EQ(Bits(w.restLevel), Bits(0.0f));
    EXPECT_EQ(Bits(w.elasticity), Bits(0.5f));
    EXPECT_EQ(Bits(w.viscosity), Bits(0.05f));
    EXPECT_EQ(Bits(w.tension), Bits(1.0f));
    EXPECT_FALSE(w.textured);
    EXPECT_EQ(Bits(s.lightDirection.x), Bits(0.0f));
    EXPECT_EQ(Bits(s.lightDirection.y), Bits(0.6f));
    EXPECT_EQ(Bits(s.lightDirection.z), Bits(-0.8f));
    EXPECT_FALSE(s.wireframe);
    EXPECT_FALSE(s.textureMode);
    EXPECT_FALSE(s.effectFixed);
    EXPECT_EQ(s.effectIndex, 0);
    EXPECT_EQ(s.textureChangeFrames, 0);
    EXPECT_STREQ(s.textureName, "");
    EXPECT_EQ(Bits(s.shininess), Bits(0.4f));
  }
}

TEST_F(LoadPresetTest, EmptyPresetListRunsOnDefaults) {
  // No preset folder anywhere: the fallbacks in "special://" form name none.
  AddonFolder bare;
  std::filesystem::remove_all(bare.Path() + "/resources");
  LoadFrom(bare);
  EXPECT_TRUE(S().presetSetting.entries.empty());
  ASSERT_NE(S().water, nullptr);
  ExpectDefaultExtent(Water());
  EXPECT_EQ(Water().cellsX, 50);
}

TEST_F(LoadPresetTest, EveryKeyReachesItsField) {
  LoadXml(
      "<screensaver>\n"
      "  <wireframe>true</wireframe>\n"
      "  <elasticity>0.25</elasticity> <viscosity>0.125</viscosity> <tension>2.5</tension>\n"
      "  <xmin>-16</xmin> <xmax>24</xmax> <ymin>-5</ymin> <ymax>15</ymax>\n"
      "  <lightx>0.1</lightx> <lighty>0.2</lighty> <lightz>-0.3</lightz>\n"
      "  <shininess>0.9</shininess> <effect>3</effect>\n"
      "  <texture>pics/a.png</texture> <texturefolder>pics</texturefolder>\n"
      "  <texturemode>true</texturemode> <nexttexture>2.5</nexttexture> <quality>30</quality>\n"
      "</screensaver>\n");
  const PresetFields& s = S();
  const WaterSurface& w = Water();
  EXPECT_TRUE(s.wireframe);
  EXPECT_EQ(Bits(w.elasticity), Bits(0.25f));
  EXPECT_EQ(Bits(w.viscosity), Bits(0.125f));
  EXPECT_EQ(Bits(w.tension), Bits(2.5f));
  EXPECT_EQ(Bits(w.xMin), Bits(-16.0f));
  EXPECT_EQ(Bits(w.xMax), Bits(24.0f));
  EXPECT_EQ(Bits(w.yMin), Bits(-5.0f));
  EXPECT_EQ(Bits(w.yMax), Bits(15.0f));
  EXPECT_EQ(Bits(s.lightDirection.x), Bits(0.1f));
  EXPECT_EQ(Bits(s.lightDirection.y), Bits(0.2f));
  EXPECT_EQ(Bits(s.lightDirection.z), Bits(-0.3f));
  EXPECT_EQ(Bits(s.shininess), Bits(0.9f));
  EXPECT_TRUE(s.effectFixed);
  EXPECT_EQ(s.effectIndex, 3);
  EXPECT_STREQ(s.textureName, "pics/a.png");
  EXPECT_STREQ(s.textureFolder, "pics");
  EXPECT_TRUE(s.textureMode);
  EXPECT_TRUE(w.textured);
  EXPECT_EQ(s.textureChangeFrames, 75);
  // q 30 over 40 by 20: total 1800, cellsX = trunc(sqrt(3600)) = 60.
  EXPECT_EQ(w.cellsX, 60);
  EXPECT_EQ(w.cellsY, 30);
}

TEST_F(LoadPresetTest, BooleansAreTrueOnlyForExactlyTrue) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"true", true}, {"True", false}, {"true\n", false}, {"true ", false}, {" true", true},  // leading blanks skipped
      {"TRUE", false}, {"1", false},   {"yes", false},
  };
  for (const Case& c : cases) {
    LoadXml(std::string("<screensaver><wireframe>") + c.text + "</wireframe><texturemode>" + c.text +
            "</texturemode></screensaver>");
    EXPECT_EQ(S().wireframe, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(S().textureMode, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(Water().textured, c.expected);
  }
}

TEST_F(LoadPresetTest, NumbersAreReadLeniently) {
  struct Case {
    const char* text;
    float expected;
  };
  const Case cases[] = {
      {"0.3", 0.3f}, {"  0.3", 0.3f}, {"0.3abc", 0.3f}, {"abc", 0.0f}, {"1e-2", 0.01f}, {"-.5", -0.5f},
      {"0.1\n", 0.1f},  // the trailing line feed is ignored by the conversion
  };
  for (const Case& c : cases) {
    // A light component is stored as read (a tension that would make the
    // waves grow is not).
    LoadXml(std::string("<screensaver><lightx>") + c.text + "</lightx></screensaver>");
    EXPECT_EQ(Bits(S().lightDirection.x), Bits(c.expected)) << c.text;
  }
}

TEST_F(LoadPresetTest, KeyNamesIgnoreLetterCase) {
  LoadXml("<SCREENSAVER><Quality>30</Quality><XMIN>-20</XMIN><ViScOsItY>0.5</ViScOsItY></SCREENSAVER>");
  EXPECT_EQ(Bits(Water().xMin), Bits(-20.0f));
  EXPECT_EQ(Bits(Water().viscosity), Bits(0.5f));
  // 30 over 30 by 20: ratio 1.5, total 1350, cellsX trunc(sqrt(2025)) = 45.
  EXPECT_EQ(Water().cellsX, 45);
  EXPECT_EQ(Water().cellsY, 30);
}

TEST_F(LoadPresetTest, LaterScreensaverElementOverrides) {
  LoadXml(
      "<presets>\n"
      "<screensaver><quality>20</quality><tension>0.2</tension></screensaver>\n"
      "<screensaver><quality>30</quality></screensaver>\n"
      "</presets>\n");
  EXPECT_EQ(Water().cellsX, 30);  // the later quality
  EXPECT_EQ(Bits(Water().tension), Bits(0.2f));  // named only in the first
}

TEST_F(LoadPresetTest, KeysOutsideScreensaverAreIgnored) {
  LoadXml("<quality>20</quality><screensaver><tension>0.2</tension></screensaver><quality>30</quality>");
  EXPECT_EQ(Water().cellsX, 50);
  LoadXml("<settings><quality>20</quality></settings>");
  EXPECT_EQ(Water().cellsX, 50);
}

TEST_F(LoadPresetTest, KeyInsideCommentIsRead) {
  LoadXml("<screensaver><!-- <quality>30</quality> --></screensaver>");
  EXPECT_EQ(Water().cellsX, 30);
}

TEST_F(LoadPresetTest, EmptyKeyTakesTheFollowingSiblingsText) {
  LoadXml("<screensaver><lightx></lightx><lighty>0.25</lighty></screensaver>");
  EXPECT_EQ(Bits(S().lightDirection.x), Bits(0.25f));
  EXPECT_EQ(Bits(S().lightDirection.y), Bits(0.25f));
  // An empty xmin takes xmax's 5: an empty extent, so the defaults stand.
  LoadXml("<screensaver><xmin></xmin><xmax>5</xmax></screensaver>");
  ExpectDefaultExtent(Water());
  EXPECT_EQ(Water().cellsX, 50);
}

TEST_F(LoadPresetTest, KeyWithoutAnyTextCountsAsAbsent) {
  LoadXml(
      "<screensaver><texture>a.png</texture><effect>2</effect></screensaver>"
      "<screensaver><texture></texture><effect></effect></screensaver>");
  EXPECT_STREQ(S().textureName, "a.png");
  EXPECT_EQ(S().effectIndex, 2);
  LoadXml("<screensaver><quality></quality></screensaver>");
  EXPECT_EQ(Water().cellsX, 50);
}

TEST_F(LoadPresetTest, NextTextureSecondsBecomeFrames) {
  struct Case {
    const char* text;
    int32_t frames;
  };
  const Case cases[] = {
      {"2.5", 75}, {"0.1", 3}, {"-1", -30}, {"-0.05", -1}, {"0", 0}, {"x", 0},
      {"1e30", INT32_MAX}, {"-1e30", INT32_MIN}, {"nan", 0}, {"inf", INT32_MAX},
  };
  for (const Case& c : cases) {
    LoadXml(std::string("<screensaver><nexttexture>") + c.text + "</nexttexture></screensaver>");
    EXPECT_EQ(S().textureChangeFrames, c.frames) << c.text;
  }
}

TEST_F(LoadPresetTest, EffectIsFixedAndStoredAsRead) {
  struct Case {
    const char* xml;
    bool fixed;
    int32_t index;
  };
  const Case cases[] = {
      {"<screensaver><effect>3</effect></screensaver>", true, 3},
      {"<screensaver><effect>0</effect></screensaver>", true, 0},
      {"<screensaver><effect>9</effect></screensaver>", true, 9},  // outside the table: as read
      {"<screensaver><effect>-1</effect></screensaver>", true, -1},
      {"<screensaver><effect>swirl</effect></screensaver>", true, 0},
      {"<screensaver><quality>40</quality></screensaver>", false, 0},
  };
  for (const Case& c : cases) {
    LoadXml(c.xml);
    EXPECT_EQ(S().effectFixed, c.fixed) << c.xml;
    EXPECT_EQ(S().effectIndex, c.index) << c.xml;
  }
}

TEST_F(LoadPresetTest, BlendabilityNeverChangesTension) {
  LoadXml("<screensaver><blendability>0.5</blendability><tension>0.2</tension></screensaver>");
  EXPECT_EQ(Bits(Water().tension), Bits(0.2f));
  LoadXml("<screensaver><blendability>0.5</blendability></screensaver>");
  EXPECT_EQ(Bits(Water().tension), Bits(1.0f));
}

TEST_F(LoadPresetTest, ShininessCarriesOverToPresetsWithoutIt) {
  addon_.WritePreset("a", "<screensaver><shininess>20</shininess></screensaver>");
  addon_.WritePreset("b", "<screensaver><quality>40</quality></screensaver>");
  S().addonPath = addon_.Path();
  ScanPresets();
  ASSERT_EQ(S().presetSetting.entries, (std::vector<std::string>{"a", "b"}));
  ReloadPreset();
  EXPECT_EQ(Bits(S().shininess), Bits(20.0f));
  S().presetSetting.current = 1;
  ReloadPreset();
  EXPECT_EQ(Bits(S().shininess), Bits(20.0f));
}

TEST_F(LoadPresetTest, EachLoadStartsFromTheDefaults) {
  addon_.WritePreset("a", "<screensaver><wireframe>true</wireframe><effect>2</effect>"
                          "<lightx>1</lightx></screensaver>");
  addon_.WritePreset("b", "<screensaver></screensaver>");
  S().addonPath = addon_.Path();
  ScanPresets();
  ReloadPreset();
  ASSERT_TRUE(S().wireframe);
  S().presetSetting.current = 1;
  ReloadPreset();
  EXPECT_FALSE(S().wireframe);
  EXPECT_FALSE(S().effectFixed);
  EXPECT_EQ(S().effectIndex, 0);
  EXPECT_EQ(Bits(S().lightDirection.x), Bits(0.0f));
}

TEST_F(LoadPresetTest, LongTextureNameIsCutAndTerminated) {
  const std::string name(1500, 'n');
  LoadXml("<screensaver><texture>" + name + "</texture></screensaver>");
  EXPECT_EQ(std::string(S().textureName), std::string(1023, 'n'));
}

TEST(GridSizing, WorkedValues) {
  struct Case {
    int32_t q;
    float width, height, aspect;
    int32_t cellsX, cellsY;
  };
  const Case cases[] = {
      {50, 20, 20, 1.0f, 50, 50},
      {50, 20, 20, kWideAspectFactor, 57, 43},
      {30, 20, 20, kWideAspectFactor, 34, 26},
      {50, 40, 20, 1.0f, 100, 50},
      {50, 40, 20, kWideAspectFactor, 115, 43},
      {1000, 20, 20, 1.0f, 1000, 1000},   // exactly the node limit
      {2, 20, 20, 1.0f, 2, 2},
      {10, 20, 40, 1.0f, 5, 10},          // ratio 0.5: total 50, cellsX sqrt(25)
  };
  for (const Case& c : cases) {
    GridSize grid;
    ASSERT_TRUE(SizeGrid(c.q, -c.width / 2, c.width / 2, -c.height / 2, c.height / 2, c.aspect, &grid))
        << c.q << " " << c.width << "x" << c.height;
    EXPECT_EQ(grid.cellsX, c.cellsX) << c.q << " " << c.width << "x" << c.height << " aspect " << c.aspect;
    EXPECT_EQ(grid.cellsY, c.cellsY) << c.q << " " << c.width << "x" << c.height << " aspect " << c.aspect;
  }
}

// Values that give no usable grid: the loader falls back to the default
// extent and quality (and keeps the rest of the preset).
TEST_F(LoadPresetTest, UnusableGridFallsBackToDefaultExtentAndQuality) {
  const char* cases[] = {
      "<quality>0</quality>",
      "<quality>-5</quality>",
      "<quality>1</quality><xmin>-10</xmin><xmax>0</xmax>",      // total 0
      "<quality>1</quality><ymin>-10</ymin><ymax>30</ymax>",     // ratio 0.5: total 0
      "<quality>2</quality><xmin>-1</xmin><xmax>1</xmax>",       // ratio 0.1: total 0
      "<xmin>10</xmin><xmax>-10</xmax>",                         // reversed
      "<ymin>3</ymin><ymax>3</ymax>",                            // empty
      "<xmin>nan</xmin>",
      "<xmax>inf</xmax>",
      "<xmin>-3e38</xmin><xmax>3e38</xmax>",                     // the width overflows
      "<ymax>1e300</ymax>",                                      // beyond float: infinite
      "<ymin>0</ymin><ymax>1e-6</ymax>",                         // ratio 2e7: quality 1 is too many
      // q * q would overflow; the largest quality that does not gives no column.
      "<quality>100000</quality><xmin>-1e-6</xmin><xmax>1e-6</xmax>",
  };
  for (const char* keys : cases) {
    LoadXml(std::string("<screensaver>") + keys + "<tension>0.2</tension></screensaver>");
    const WaterSurface& w = Water();
    ExpectDefaultExtent(w);
    EXPECT_EQ(w.cellsX, 50) << keys;
    EXPECT_EQ(w.cellsY, 50) << keys;
    EXPECT_EQ(Bits(w.tension), Bits(0.2f)) << keys;
  }
}

// Above the node limit the grid keeps the preset's extent (which the
// effects work over) and takes the largest quality that fits.
TEST_F(LoadPresetTest, GridAboveTheNodeLimitKeepsTheExtentWithTheLargestQualityThatFits) {
  struct Case {
    const char* keys;
    float aspect;
    float xMin, xMax, yMin, yMax;
    int32_t quality;  // the one taken
    int32_t cellsX, cellsY;
  };
  const Case cases[] = {
      {"<quality>1001</quality>", 1.0f, -10, 10, -10, 10, 1000, 1000, 1000},
      {"<quality>1001</quality>", kWideAspectFactor, -10, 10, -10, 10, 1000, 1154, 866},
      // Ratio 2: 708 * 708 * 2 is 1,002,528 nodes, 707 * 707 * 2 is 999,698.
      {"<quality>708</quality><xmin>-20</xmin><xmax>20</xmax>", 1.0f, -20, 20, -10, 10, 707, 1414, 707},
      // Beyond the 32-bit product: the largest quality that fits all the same.
      {"<quality>50000</quality>", 1.0f, -10, 10, -10, 10, 1000, 1000, 1000},
      {"<quality>99999999999</quality>", 1.0f, -10, 10, -10, 10, 1000, 1000, 1000},  // wraps to 1215752191
      {"<quality>2147483647</quality><ymin>-5</ymin><ymax>5</ymax>", 1.0f, -10, 10, -5, 5, 707, 1414, 707},
      // Ratio 20000: quality 7 is 980,000 nodes, 8 would be 1,280,000.
      {"<ymin>0</ymin><ymax>0.001</ymax>", 1.0f, -10, 10, 0, 0.001f, 7, 140000, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    S().aspectFactor = c.aspect;
    LoadXml(std::string("<screensaver>") + c.keys + "</screensaver>");
    const WaterSurface& w = Water();
    EXPECT_EQ(Bits(w.xMin), Bits(c.xMin));
    EXPECT_EQ(Bits(w.xMax), Bits(c.xMax));
    EXPECT_EQ(Bits(w.yMin), Bits(c.yMin));
    EXPECT_EQ(Bits(w.yMax), Bits(c.yMax));
    EXPECT_EQ(w.cellsX, c.cellsX);
    EXPECT_EQ(w.cellsY, c.cellsY);
    EXPECT_LE(int64_t{w.cellsX} * w.cellsY, kMaxGridNodes);
    // The grid is the one sizing gives for the quality taken, and one more
    // would not fit.
    GridSize grid;
    ASSERT_TRUE(SizeGrid(c.quality, c.xMin, c.xMax, c.yMin, c.yMax, c.aspect, &grid));
    EXPECT_EQ(grid.cellsX, c.cellsX);
    EXPECT_EQ(grid.cellsY, c.cellsY);
    EXPECT_FALSE(SizeGrid(c.quality + 1, c.xMin, c.xMax, c.yMin, c.yMax, c.aspect, &grid));
  }
}

// Dynamics under which the waves would grow without bound give way to the
// nearest stable ones; a coefficient that is not a number counts as not
// given; dynamics whose waves stay bounded are kept bit for bit.
TEST_F(LoadPresetTest, DynamicsThatWouldGrowWithoutBoundAreMadeStable) {
  struct Case {
    const char* keys;
    float elasticity, viscosity, tension;
  };
  const float stableTension5 = static_cast<float>((0.9 * 20.0 * (2.0 - 0.05f) - 0.5) / 12.0);
  const Case cases[] = {
      {"<tension>5</tension>", 0.5f, 0.05f, stableTension5},
      {"<tension>-1</tension>", 0.5f, 0.05f, 0.0f},
      {"<viscosity>3</viscosity>", 0.5f, 1.0f, 1.0f},
      {"<viscosity>-0.1</viscosity>", 0.5f, 0.0f, 1.0f},
      {"<tension>nan</tension>", 0.5f, 0.05f, 1.0f},
      {"<elasticity>nan</elasticity><viscosity>nan</viscosity>", 0.5f, 0.05f, 1.0f},
      {"<tension>inf</tension>", 0.5f, 0.05f, stableTension5},
      // Kept: stable on the default grid, near its limit.
      {"<tension>3.2</tension>", 0.5f, 0.05f, 3.2f},
      {"<viscosity>1.5</viscosity><tension>0.5</tension>", 0.5f, 1.5f, 0.5f},
      {"<viscosity>0</viscosity><elasticity>0</elasticity><tension>0</tension>", 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    LoadXml(std::string("<screensaver>") + c.keys + "</screensaver>");
    const WaterSurface& w = Water();
    EXPECT_FLOAT_EQ(w.elasticity, c.elasticity);
    EXPECT_FLOAT_EQ(w.viscosity, c.viscosity);
    EXPECT_FLOAT_EQ(w.tension, c.tension);
  }
  // Kept means the very bits. (With viscosity 0.07 the same tension grows:
  // the limit of the stiffness falls to 38.6.)
  LoadXml("<screensaver><tension>3.2</tension><viscosity>0.03</viscosity></screensaver>");
  EXPECT_EQ(Bits(Water().tension), Bits(3.2f));
  EXPECT_EQ(Bits(Water().viscosity), Bits(0.03f));
}

TEST(GridSizing, RefusesBogusAspectFactor) {
  GridSize grid{7, 7};
  EXPECT_FALSE(SizeGrid(50, -10, 10, -10, 10, 0.0f, &grid));
  EXPECT_FALSE(SizeGrid(50, -10, 10, -10, 10, -1.0f, &grid));
  EXPECT_EQ(grid.cellsX, 7);
}

TEST(PresetPath, JoinsFolderPresetFolderNameAndEnding) {
  EXPECT_EQ(PresetFilePath("/addons/x", "Calm"), "/addons/x/resources/presets/Calm.xml");
  EXPECT_EQ(PresetFilePath("", "a b"), "/resources/presets/a b.xml");
}

}  // namespace
}  // namespace rillora
