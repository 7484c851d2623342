// addon_abi.h — what the host and the add-on's DLL share: the record handed
// to Create, the callback table, the settings record and the signatures of
// the nine exports. They come from the add-on's own headers (declarations
// and layouts only; none of its code is linked into the host), so a change
// of a signature fails to compile here. On Windows those headers use the
// platform's own Direct3D 9 types.
#pragma once

#include "host/exports.h"
#include "presets/setting_record.h"

namespace rillora_host {

using ::ScreensaverCallbacks;
using ::ScreensaverProps;
using rillora::HostSetting;
using rillora::kSettingTypeIndex;
using rillora::kStatusCreated;
using rillora::kStatusOk;

// Pointers of the exports' exact types (__cdecl on x86).
using GetAddonFn = decltype(&::get_addon);
using CreateFn = decltype(&::Create);
using StopFn = decltype(&::Stop);
using DestroyFn = decltype(&::Destroy);
using GetStatusFn = decltype(&::GetStatus);
using HasSettingsFn = decltype(&::HasSettings);
using GetSettingsFn = decltype(&::GetSettings);
using FreeSettingsFn = decltype(&::FreeSettings);
using SetSettingFn = decltype(&::SetSetting);

}  // namespace rillora_host
