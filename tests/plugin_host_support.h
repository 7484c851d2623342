// plugin_host_support.h — the few host steps tests and benchmarks take to
// run the plug-in in-process: the record handed to Create, and finding a
// preset among the host setting's entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "host/exports.h"

namespace plugin_host {

// The record a host hands to Create: the device, the viewport, pixel ratio 1
// and the add-on folder (by default the build's). The folder's text must
// outlive the Create call.
inline ScreensaverProps PropsFor(IDirect3DDevice9* device, int32_t width, int32_t height,
                                 const char* addonPath = RILLORA_ADDON_DIR) {
  ScreensaverProps props{};
  props.device = device;
  props.viewportWidth = width;
  props.viewportHeight = height;
  props.pixelRatio = 1.0f;
  props.name = "screensaver.rillora";
  props.addonPath = addonPath;
  return props;
}

// The "preset" setting's entries after Create, in the plug-in's order.
inline std::vector<std::string> PresetNames() {
  rillora::HostSetting** settings = nullptr;
  const uint32_t count = GetSettings(&settings);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    const rillora::HostSetting* s = settings[i];
    if (s == nullptr || s->id == nullptr || std::strcmp(s->id, "preset") != 0) continue;
    for (uint32_t e = 0; e < s->entryCount; ++e) names.emplace_back(s->entries[e] != nullptr ? s->entries[e] : "");
  }
  FreeSettings();
  return names;
}

// The position of `name` among the "preset" setting's entries after Create,
// or -1.
inline int32_t PresetIndex(const char* name) {
  const std::vector<std::string> names = PresetNames();
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : static_cast<int32_t>(found - names.begin());
}

}  // namespace plugin_host
