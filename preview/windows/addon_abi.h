// addon_abi.h — what the host and the add-on's DLL share: the record handed
// to Create, the callback table, the settings record and the signatures of
// the nine exports, with the platform's own Direct3D 9 types.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>

namespace rillora_host {

// Filled by the host; the add-on copies what it needs during Create.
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

// One setting as the add-on hands it out (GetSettings) until FreeSettings.
struct HostSetting {
  int32_t type;
  char* id;
  char* label;
  int32_t current;
  char** entries;
  uint32_t entryCount;
};

constexpr int32_t kSettingTypeIndex = 2;
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusCreated = 3;

#ifndef _WIN64
// The host's 32-bit layout.
static_assert(offsetof(ScreensaverProps, device) == 0);
static_assert(offsetof(ScreensaverProps, viewportWidth) == 12);
static_assert(offsetof(ScreensaverProps, viewportHeight) == 16);
static_assert(offsetof(ScreensaverProps, pixelRatio) == 20);
static_assert(offsetof(ScreensaverProps, addonPath) == 28);
static_assert(sizeof(HostSetting) == 24);
#endif

// The exports, all C functions with the C run-time's default calling
// convention (__cdecl on x86).
using GetAddonFn = void(__cdecl*)(ScreensaverCallbacks*);
using CreateFn = int32_t(__cdecl*)(void*, ScreensaverProps*);
using VoidFn = void(__cdecl*)();
using StatusFn = int32_t(__cdecl*)();
using HasSettingsFn = bool(__cdecl*)();
using GetSettingsFn = uint32_t(__cdecl*)(HostSetting***);
using SetSettingFn = int32_t(__cdecl*)(const char*, const void*);

}  // namespace rillora_host
