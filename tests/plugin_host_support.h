// plugin_host_support.h — the few host steps tests and benchmarks take to
// run the plug-in in-process: the record handed to Create, and finding a
// preset among the host setting's entries.
#pragma once

#include <cstdint>
#include <cstring>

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

// The position of `name` among the "preset" setting's entries after Create,
// or -1.
inline int32_t PresetIndex(const char* name) {
  rillora::HostSetting** settings = nullptr;
  const uint32_t count = GetSettings(&settings);
  int32_t index = -1;
  for (uint32_t i = 0; i < count && index < 0; ++i) {
    const rillora::HostSetting* s = settings[i];
    if (s == nullptr || s->id == nullptr || std::strcmp(s->id, "preset") != 0) continue;
    for (uint32_t e = 0; e < s->entryCount; ++e) {
      if (s->entries[e] != nullptr && std::strcmp(s->entries[e], name) == 0) index = static_cast<int32_t>(e);
    }
  }
  FreeSettings();
  return index;
}

}  // namespace plugin_host
