// presets.h — preset files: discovery, the host's "preset" setting, and the
// loader that sets a run's look and builds its water.
#pragma once

#include <cstdint>

#include "presets/setting_record.h"

namespace rillora {

// Lists the preset files of the add-on (or a fallback folder) into the
// "preset" setting and resets the choice to the first preset.
void ScanPresets();
// Reads the chosen preset (or keeps the built-in defaults) and builds
// State().water.
void LoadPreset();
void ResetPresetDefaults();

// The host settings exchange behind the exports of the same names.
uint32_t GetSettingsImpl(HostSetting*** settings);
void FreeSettingsImpl();
int32_t SetSettingImpl(const char* id, const void* value);

}  // namespace rillora
