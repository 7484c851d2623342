// presets.h — preset files: discovery, the host's "preset" setting, and the
// loader that sets a run's look and builds its water.
//
// The preset folder is addonPath + "/resources/presets/"; a preset is a file
// there whose name ends in ".xml", named by the file name without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "presets/setting_record.h"

namespace rillora {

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
void ScanPresets();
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
uint32_t GetSettingsImpl(HostSetting*** settings);
void FreeSettingsImpl();
// 0 when the value (a signed 32-bit index into the presets) is taken, 4 when
// refused: a null argument, an identifier other than "preset", an index
// outside the entries.
int32_t SetSettingImpl(const char* id, const void* value);

// -- the loader (presets.cpp) ---------------------------------------------

// Reads the chosen preset (or keeps the built-in defaults) into the run's
// look fields and builds State().water. Needs State().device.
void LoadPreset();
// The run fields every load starts from (effect, frame counters, wireframe,
// texture mode); shininess and the texture names are not touched.
void ResetPresetDefaults();

// The file LoadPreset reads for a preset name.
std::string PresetFilePath(const std::string& addonPath, const std::string& name);

// The grid is refused beyond this many nodes (about 24 MB of nodes).
constexpr int64_t kMaxGridNodes = 1000000;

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

}  // namespace rillora
