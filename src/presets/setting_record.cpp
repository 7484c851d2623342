/*
 * Builds a setting from C strings, either of which may be null.
 */
#include "presets/setting_record.h"

namespace rillora {

// A std::string cannot be constructed from null, so the flags tell null from a genuinely empty
// string.
SettingRecord::SettingRecord(int32_t settingType, const char* settingId, const char* settingLabel)
    : type(settingType),
      id(settingId != nullptr ? settingId : ""),
      label(settingLabel != nullptr ? settingLabel : ""),
      hasId(settingId != nullptr),
      hasLabel(settingLabel != nullptr) {}

}  // namespace rillora
