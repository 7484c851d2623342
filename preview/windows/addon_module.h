// addon_module.h — the add-on's DLL, loaded as a host loads it: LoadLibrary
// of <folder>\screensaver.rillora.dll and GetProcAddress of its nine exports.
#pragma once

#include <windows.h>

#include <string>

#include "addon_abi.h"

namespace rillora_host {

constexpr const char* kAddonLibraryName = "screensaver.rillora.dll";

class AddonModule {
 public:
  AddonModule() = default;
  ~AddonModule();
  AddonModule(const AddonModule&) = delete;
  AddonModule& operator=(const AddonModule&) = delete;

  // Loads the folder's DLL and looks up all nine exports. On failure returns
  // false with a one-line reason and holds nothing.
  bool Open(const std::string& addonDir, std::string* error);
  void Close();

  GetAddonFn get_addon = nullptr;
  CreateFn Create = nullptr;
  StopFn Stop = nullptr;
  DestroyFn Destroy = nullptr;
  GetStatusFn GetStatus = nullptr;
  HasSettingsFn HasSettings = nullptr;
  GetSettingsFn GetSettings = nullptr;
  FreeSettingsFn FreeSettings = nullptr;
  SetSettingFn SetSetting = nullptr;

 private:
  HMODULE module_ = nullptr;
};

}  // namespace rillora_host
