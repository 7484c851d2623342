// addon_library.h — the add-on's library, opened as a host opens it: dlopen
// of <folder>/screensaver.rillora.so and dlsym of its nine C entry points.
//
// The record layouts and the signatures come from the add-on's own headers
// (host/exports.h, presets/setting_record.h); none of its code is linked into
// the preview. Every function pointer below has the exact type of the export,
// taken with decltype, so a change of signature fails to compile here.
#pragma once

#include <string>

#include "host/exports.h"

namespace preview {

constexpr const char* kAddonLibraryName = "screensaver.rillora.so";

class AddonLibrary {
 public:
  AddonLibrary() = default;
  ~AddonLibrary();
  AddonLibrary(const AddonLibrary&) = delete;
  AddonLibrary& operator=(const AddonLibrary&) = delete;

  // Opens the library of the add-on folder and looks up all nine exports.
  // On failure returns false with a one-line reason in *error and holds
  // nothing.
  bool Open(const std::string& addonDir, std::string* error);
  void Close();

  decltype(&::get_addon) get_addon = nullptr;
  decltype(&::Create) Create = nullptr;
  decltype(&::Stop) Stop = nullptr;
  decltype(&::Destroy) Destroy = nullptr;
  decltype(&::GetStatus) GetStatus = nullptr;
  decltype(&::HasSettings) HasSettings = nullptr;
  decltype(&::GetSettings) GetSettings = nullptr;
  decltype(&::FreeSettings) FreeSettings = nullptr;
  decltype(&::SetSetting) SetSetting = nullptr;

 private:
  void* handle_ = nullptr;
};

// Checks that dir is an existing folder; else false and a one-line reason.
bool CheckAddonFolder(const std::string& dir, std::string* error);

}  // namespace preview
