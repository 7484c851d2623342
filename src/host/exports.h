// exports.h — the plug-in's face to the host: the record the host hands to
// Create, the callback table, the status values and the nine C entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9.h"
#include "presets/setting_record.h"

#define RILLORA_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

// Filled by the host. The plug-in reads device, viewportWidth,
// viewportHeight, pixelRatio and addonPath, and ignores the rest.
struct ScreensaverProps {
  IDirect3DDevice9* device;
  int32_t x;
  int32_t y;
  int32_t viewportWidth;
  int32_t viewportHeight;
  float pixelRatio;
  const char* name;
  const char* addonPath;
};

struct ScreensaverCallbacks {
  void (*Start)();
  void (*Render)();
  void (*Extra)();
};

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host's 32-bit layout.
static_assert(offsetof(ScreensaverProps, device) == 0);
static_assert(offsetof(ScreensaverProps, viewportWidth) == 12);
static_assert(offsetof(ScreensaverProps, viewportHeight) == 16);
static_assert(offsetof(ScreensaverProps, pixelRatio) == 20);
static_assert(offsetof(ScreensaverProps, addonPath) == 28);
#endif

RILLORA_EXPORT void get_addon(ScreensaverCallbacks* callbacks);
RILLORA_EXPORT int32_t Create(void* hostHandle, ScreensaverProps* props);
RILLORA_EXPORT void Stop();
RILLORA_EXPORT void Destroy();
RILLORA_EXPORT int32_t GetStatus();
RILLORA_EXPORT bool HasSettings();
RILLORA_EXPORT uint32_t GetSettings(rillora::HostSetting*** settings);
RILLORA_EXPORT void FreeSettings();
RILLORA_EXPORT int32_t SetSetting(const char* id, const void* value);
