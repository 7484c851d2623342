// Preset discovery and the "preset" setting exchanged with the host: the
// listing, the fallback folders, the host's array and its ownership, and the
// choice through SetSetting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/exports.h"
#include "host/state.h"
#include "preset_fixtures.h"
#include "plugin_host_support.h"

namespace rillora {
namespace {

using testing::AddonFolder;
using testing::PresetFields;
using testing::PresetStateTest;

class SettingsTest : public PresetStateTest {
 protected:
  // A folder with calm.xml (quality 30) and storm.xml (quality 40).
  void MakeCalmAndStorm() {
    addon_.WritePreset("calm", "<screensaver><quality>30</quality></screensaver>");
    addon_.WritePreset("storm", "<screensaver><quality>40</quality></screensaver>");
  }
  static std::vector<std::string> HostEntries(const HostSetting& h) {
    std::vector<std::string> names;
    for (uint32_t k = 0; k < h.entryCount; ++k) names.emplace_back(h.entries[k]);
    return names;
  }
  int32_t Choose(const char* id, int32_t index) { return SetSettingImpl(id, &index); }

  AddonFolder addon_;
};

TEST_F(SettingsTest, CalmAndStormInListingOrder) {
  MakeCalmAndStorm();
  S().addonPath = addon_.Path();
  ScanPresets();
  EXPECT_EQ(S().addonPath, addon_.Path());
  EXPECT_EQ(S().presetSetting.entries, (std::vector<std::string>{"calm", "storm"}));
  EXPECT_EQ(S().presetSetting.current, 0);

  HostSetting** array = nullptr;
  ASSERT_EQ(GetSettingsImpl(&array), 1u);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array, S().settingsArray);
  const HostSetting& h = *array[0];
  EXPECT_EQ(h.type, 2);
  EXPECT_STREQ(h.id, "preset");
  EXPECT_STREQ(h.label, "30000");
  EXPECT_EQ(h.current, 0);
  EXPECT_EQ(h.entryCount, 2u);
  EXPECT_EQ(HostEntries(h), (std::vector<std::string>{"calm", "storm"}));
  FreeSettingsImpl();
  EXPECT_EQ(S().settingsArray, nullptr);
  EXPECT_EQ(S().settingsCount, 0u);
}

TEST_F(SettingsTest, OnlyXmlFilesAreListed) {
  MakeCalmAndStorm();
  addon_.WritePreset("", "<screensaver/>");           // just ".xml": left out
  addon_.Write("resources/presets/notes.txt", "x");
  addon_.Write("resources/presets/old.xml.bak", "x");
  addon_.Write("resources/presets/LOUD.XML", "x");    // the listing ignores letter case
  addon_.MakeFolder("resources/presets/folder.xml");  // a folder is no preset file
  S().addonPath = addon_.Path();
  ScanPresets();
  EXPECT_EQ(S().presetSetting.entries, (std::vector<std::string>{"calm", "LOUD", "storm"}));
}

TEST_F(SettingsTest, SetSettingChoosesTheNextRunsPreset) {
  MakeCalmAndStorm();
  S().addonPath = addon_.Path();
  ScanPresets();
  struct Case {
    const char* id;
    int32_t index;
    int32_t result;
    int32_t currentAfter;
  };
  const Case cases[] = {
      {"preset", 1, kStatusOk, 1},
      {"preset", 2, kStatusRefused, 1},   // one past the entries
      {"preset", -1, kStatusRefused, 1},
      {"Preset", 0, kStatusRefused, 1},   // letter case counts
      {"presets", 0, kStatusRefused, 1},
      {"preset", 0, kStatusOk, 0},
      {"preset", 1, kStatusOk, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Choose(c.id, c.index), c.result) << c.id << " " << c.index;
    EXPECT_EQ(S().presetSetting.current, c.currentAfter) << c.id << " " << c.index;
  }
  EXPECT_EQ(SetSettingImpl(nullptr, nullptr), kStatusRefused);
  EXPECT_EQ(Choose(nullptr, 0), kStatusRefused);
  EXPECT_EQ(SetSettingImpl("preset", nullptr), kStatusRefused);
  EXPECT_EQ(S().presetSetting.current, 1);

  // The next run reads storm.
  ReloadPreset();
  EXPECT_EQ(Water().cellsX, 40);
  // The list given to the host keeps the choice of the scan.
  HostSetting** array = nullptr;
  ASSERT_EQ(GetSettingsImpl(&array), 1u);
  EXPECT_EQ(array[0]->current, 0);
}

TEST_F(SettingsTest, ScanResetsTheChoice) {
  MakeCalmAndStorm();
  S().addonPath = addon_.Path();
  ScanPresets();
  ASSERT_EQ(Choose("preset", 1), kStatusOk);
  ScanPresets();
  EXPECT_EQ(S().presetSetting.current, 0);
  EXPECT_EQ(S().presetSetting.entries.size(), 2u);  // not doubled
  EXPECT_EQ(S().settingsList.size(), 1u);
}

TEST_F(SettingsTest, NoPresetFolderEndsOnTheSecondFallback) {
  AddonFolder bare;
  std::filesystem::remove_all(bare.Path() + "/resources");
  S().addonPath = bare.Path();
  ScanPresets();
  EXPECT_EQ(S().addonPath, kFallbackAddonPath2);
  EXPECT_EQ(S().addonPath, "special://pelu/addons/screensaver.rillora");
  EXPECT_TRUE(S().presetSetting.entries.empty());
  ASSERT_EQ(S().settingsList.size(), 1u);

  HostSetting** array = nullptr;
  ASSERT_EQ(GetSettingsImpl(&array), 1u);
  EXPECT_STREQ(array[0]->id, "preset");
  EXPECT_EQ(array[0]->entries, nullptr);
  EXPECT_EQ(array[0]->entryCount, 0u);
  EXPECT_EQ(Choose("preset", 0), kStatusRefused);
}

TEST_F(SettingsTest, EmptyPresetFolderAlsoFallsBack) {
  // The folder exists but holds no ".xml" file: nothing matches.
  addon_.Write("resources/presets/readme.txt", "x");
  S().addonPath = addon_.Path();
  ScanPresets();
  EXPECT_EQ(S().addonPath, kFallbackAddonPath2);
}

TEST_F(SettingsTest, GetSettingsBeforeCreateScans) {
  // The empty add-on folder makes the pattern start at the root.
  if (std::filesystem::exists("/resources/presets")) GTEST_SKIP() << "this machine has /resources/presets";
  HostSetting** array = nullptr;
  ASSERT_EQ(GetSettingsImpl(&array), 1u);
  EXPECT_EQ(S().addonPath, kFallbackAddonPath2);
  EXPECT_EQ(array[0]->entryCount, 0u);
}

TEST_F(SettingsTest, FreeAndGetInAnyOrderFreeEachArrayOnce) {
  // Run under the sanitizers these catch a double free or a leak.
  FreeSettingsImpl();  // before any GetSettings: nothing happens
  EXPECT_EQ(S().settingsArray, nullptr);

  MakeCalmAndStorm();
  S().addonPath = addon_.Path();
  ScanPresets();
  HostSetting** first = nullptr;
  HostSetting** second = nullptr;
  ASSERT_EQ(GetSettingsImpl(&first), 1u);
  ASSERT_EQ(GetSettingsImpl(&second), 1u);  // the first is freed here
  EXPECT_EQ(S().settingsArray, second);
  EXPECT_EQ(HostEntries(*second[0]), (std::vector<std::string>{"calm", "storm"}));
  FreeSettingsImpl();
  FreeSettingsImpl();  // frees nothing more
  EXPECT_EQ(S().settingsArray, nullptr);

  // A rescan (another Create) while the host holds an array: FreeSettings
  // still frees all of it.
  ASSERT_EQ(GetSettingsImpl(&first), 1u);
  ScanPresets();
  EXPECT_EQ(S().settingsCount, 1u);
  FreeSettingsImpl();
  EXPECT_EQ(S().settingsArray, nullptr);
}

TEST_F(SettingsTest, GetSettingsWithoutPlaceForTheArray) {
  MakeCalmAndStorm();
  S().addonPath = addon_.Path();
  ScanPresets();
  EXPECT_EQ(GetSettingsImpl(nullptr), 1u);
  FreeSettingsImpl();
}

TEST(SettingArray, BuildsEachRecordAndLeavesEmptyEntriesOut) {
  SettingRecord index{kSettingTypeIndex, "preset", "30000"};
  index.current = 2;
  index.entries = {"a", "", "b", "c"};
  SettingRecord other{5, "other", "label"};
  other.entries = {"x"};  // not an index setting: no entries handed out
  SettingRecord nameless{kSettingTypeIndex, nullptr, "label"};
  nameless.entries = {"x"};
  SettingRecord noEntries{kSettingTypeIndex, "empty", "label"};

  HostSetting** array = nullptr;
  ASSERT_EQ(BuildSettingsArray({index, other, nameless, noEntries}, array), 4u);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0]->type, 2);
  EXPECT_EQ(array[0]->current, 2);
  ASSERT_EQ(array[0]->entryCount, 3u);
  EXPECT_STREQ(array[0]->entries[0], "a");
  EXPECT_STREQ(array[0]->entries[1], "b");
  EXPECT_STREQ(array[0]->entries[2], "c");
  EXPECT_EQ(array[1]->type, 5);
  EXPECT_STREQ(array[1]->id, "other");
  EXPECT_EQ(array[1]->entries, nullptr);
  EXPECT_EQ(array[1]->entryCount, 0u);
  // A record without identifier is handed out blank.
  EXPECT_EQ(array[2]->id, nullptr);
  EXPECT_EQ(array[2]->label, nullptr);
  EXPECT_EQ(array[2]->entries, nullptr);
  EXPECT_EQ(array[3]->entries, nullptr);
  FreeSettingsArray(4, array);
  EXPECT_EQ(array, nullptr);

  ASSERT_EQ(BuildSettingsArray({}, array), 0u);
  EXPECT_EQ(array, nullptr);
  FreeSettingsArray(0, array);
}

TEST(SettingArray, HostCopiesAreIndependentOfTheRecord) {
  SettingRecord record{kSettingTypeIndex, "preset", "30000"};
  record.entries = {"calm"};
  HostSetting** array = nullptr;
  ASSERT_EQ(BuildSettingsArray({record}, array), 1u);
  record.entries[0] = "changed";
  record.id = "changed";
  EXPECT_STREQ(array[0]->entries[0], "calm");
  EXPECT_STREQ(array[0]->id, "preset");
  FreeSettingsArray(1, array);
}

TEST(SettingRecordTest, AddSettingEntryTakesNamesOfIndexSettingsOnly) {
  SettingRecord index{kSettingTypeIndex, "preset", "30000"};
  AddSettingEntry(index, "calm");
  AddSettingEntry(index, nullptr);
  AddSettingEntry(index, "storm");
  EXPECT_EQ(index.entries, (std::vector<std::string>{"calm", "storm"}));
  SettingRecord other{1, "x", "y"};
  AddSettingEntry(other, "calm");
  EXPECT_TRUE(other.entries.empty());
}

// Through the exports, as the host calls them.
TEST_F(SettingsTest, CreateScansAndTheExportsExchangeTheSetting) {
  MakeCalmAndStorm();
  const std::string path = addon_.Path();
  ScreensaverProps props = plugin_host::PropsFor(device_.get(), 640, 480, path.c_str());
  ASSERT_EQ(Create(nullptr, &props), kStatusCreated);
  EXPECT_EQ(State().presetSetting.entries, (std::vector<std::string>{"calm", "storm"}));

  HostSetting** array = nullptr;
  ASSERT_EQ(GetSettings(&array), 1u);
  EXPECT_EQ(array[0]->entryCount, 2u);
  FreeSettings();
  const int32_t storm = 1;
  EXPECT_EQ(SetSetting("preset", &storm), kStatusOk);

  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  callbacks.Start();
  ASSERT_NE(State().water, nullptr);
  EXPECT_EQ(State().water->cellsX, 40);
  Stop();
  // Another Create rescans and chooses the first preset again.
  ASSERT_EQ(Create(nullptr, &props), kStatusCreated);
  callbacks.Start();
  EXPECT_EQ(State().water->cellsX, 30);
  Stop();
  // Hands over no device, as a host does when it is done with its own.
  ScreensaverProps none = plugin_host::PropsFor(nullptr, 640, 480, path.c_str());
  Create(nullptr, &none);
}

}  // namespace
}  // namespace rillora
