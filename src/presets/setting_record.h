// setting_record.h — one host setting (the plug-in's own form) and the record
// handed across the host boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rillora {

// Status values shared with the host.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusCreated = 3;
constexpr int32_t kStatusRefused = 4;

// A setting whose value is an index into its entries: the only type there is.
constexpr int32_t kSettingTypeIndex = 2;

class SettingRecord {
 public:
  SettingRecord() = default;
  // Copies both strings; a null stays null. current = 0, no entries.
  SettingRecord(int32_t type, const char* id, const char* label);

  int32_t type = 0;
  std::string id;      // empty with hasId false stands for a null identifier
  std::string label;
  bool hasId = false;
  bool hasLabel = false;
  int32_t current = 0;
  std::vector<std::string> entries;
};

// The record the host reads: six 4-byte fields without padding on a 32-bit
// build; the natural layout of the same fields on 64-bit. Every block is
// malloc'd (strings with _strdup) and freed only by FreeSettings.
struct HostSetting {
  int32_t type;
  char* id;
  char* label;
  int32_t current;
  char** entries;       // null when not an index setting or without entries
  uint32_t entryCount;  // valid strings at the start of entries
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostSetting) == 24, "HostSetting is six 4-byte fields on 32-bit hosts");
#endif

}  // namespace rillora
