// presets.h — preset files: discovery, the host's "preset" setting, and the
// loader that sets a run's look and builds its water.
//
// The preset folder is addonPath + "/resources/presets/"; a preset is a file
// there whose name ends in ".xml", named by the file name without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "maths/maths.h"
#include "presets/setting_record.h"
#include "water/water_surface.h"

namespace rillora {

// -- what the presets work on ---------------------------------------------

// The host setting and what discovery and the settings exchange keep of it:
// the frame driver's fields, lent to the calls below.
struct PresetSettings {
  std::string& addonPath;  // the add-on's folder; discovery may replace it by a fallback
  SettingRecord& presetSetting;
  std::vector<SettingRecord>& settingsList;  // holds a copy of presetSetting
  HostSetting**& settingsArray;              // the array the host holds, or null
  uint32_t& settingsCount;                   // its records (0 when there is none)
};

constexpr size_t kPathFieldSize = 1024;

// What a preset sets of a run besides its water.
struct PresetLook {
  bool wireframe = false;
  int32_t effectIndex = 0;
  bool effectFixed = false;  // true only when the preset names an effect
  int32_t textureChangeFrames = 0;
  bool textureMode = false;
  char textureName[kPathFieldSize] = {};
  char textureFolder[kPathFieldSize] = {};
  Vector3 lightDirection{0.0f, 0.0f, 0.0f};
  float shininess = 0.4f;  // kept from run to run until a preset names it
};

// -- discovery and the host setting (settings.cpp) ------------------------

// The folders tried, in order, when the add-on's own folder has no presets.
// They stay in the host's "special://" form: the directory listing and the
// file reading take them as they are (and find nothing there).
inline constexpr const char* kFallbackAddonPath1 = "special://home/addons/screensaver.rillora";
inline constexpr const char* kFallbackAddonPath2 = "special://pelu/addons/screensaver.rillora";

// Lists the preset files of the add-on (or a fallback folder, which then
// replaces addonPath) into presetSetting, in the listing's order, resets the
// choice to the first preset, and makes settingsList one copy of it. Files
// named just ".xml" and folders are left out.
void ScanPresets(const PresetSettings& settings);
// Appends a copy of name to an index setting's entries; ignores a null name
// and records of any other type.
void AddSettingEntry(SettingRecord& record, const char* name);

// Builds the host's array for the list (every block malloc'd, strings with
// _strdup) and returns the number of records; array is null for an empty
// list or when memory runs out (then 0 is returned).
uint32_t BuildSettingsArray(const std::vector<SettingRecord>& list, HostSetting**& array);
// Frees what BuildSettingsArray made of `count` records and nulls array.
void FreeSettingsArray(uint32_t count, HostSetting**& array);

// The host settings exchange behind the exports of the same names.
// GetSettings frees an array the host has not given back before building a
// new one; FreeSettings frees the latest array once.
uint32_t GetSettingsImpl(const PresetSettings& settings, HostSetting*** array);
void FreeSettingsImpl(const PresetSettings& settings);
// 0 when the value (a signed 32-bit index into the presets) is taken, 4 when
// refused: a null argument, an identifier other than "preset", an index
// outside the entries.
int32_t SetSettingImpl(SettingRecord& presetSetting, const char* id, const void* value);

// -- the loader (presets.cpp) ---------------------------------------------

// Reads the preset that presetSetting chooses from the add-on folder (or
// keeps the built-in defaults) into look, and builds the run's water on
// device, its grid sized for aspectFactor. The look's shininess and texture
// names stay as they were unless the preset names them.
std::unique_ptr<WaterSurface> LoadPreset(const std::string& addonPath, const SettingRecord& presetSetting,
                                         float aspectFactor, IDirect3DDevice9* device, PresetLook& look);
// What every load starts from (effect, wireframe, texture mode); shininess
// and the texture names are not touched.
void ResetPresetDefaults(PresetLook& look);

// The file LoadPreset reads for a preset name.
std::string PresetFilePath(const std::string& addonPath, const std::string& name);

// The most nodes a grid may have (about 24 MB of nodes). A preset that asks
// for more keeps its extent with the largest quality that fits.
constexpr int64_t kMaxGridNodes = 1000000;
// q * q is a 32-bit product: beyond this quality it would overflow.
constexpr int32_t kMaxQuality = 46340;

struct GridSize {
  int32_t cellsX = 0;
  int32_t cellsY = 0;
};

// Node counts for quality q over the extent on a display with aspectFactor:
// about q * q * ratio nodes in the proportion ratio / aspectFactor. False
// (and out untouched) when the formula gives no usable grid: q below 1, an
// empty, reversed or non-finite extent, a count below 1, or more than
// kMaxGridNodes nodes.
bool SizeGrid(int32_t quality, float xMin, float xMax, float yMin, float yMax, float aspectFactor,
              GridSize* out);
// The extent's width over its height, rounded to float; 0 for an empty,
// reversed or non-finite extent.
float GridRatio(float xMin, float xMax, float yMin, float yMax);

}  // namespace rillora
