// settings.cpp — preset discovery and the one setting exchanged with the
// host, "preset".
//
// Ownership across the host boundary: the array GetSettings hands out, its
// records, their strings and entry arrays are all malloc'd here (strings with
// _strdup) and released only with free, by FreeSettings, or by the next
// GetSettings when the host did not give the previous array back. The host
// only reads them in between. settingsArray and settingsCount always
// describe the array still out (null and 0 when there is none).

#include <cstdlib>
#include <cstring>

#include "crt/crt.h"
#include "presets/presets.h"

namespace rillora {

namespace {

// The pattern keeps the two slashes before the wildcard.
intptr_t FindFirstPreset(const std::string& addonPath, crt::_finddata64i32_t* found) {
  const std::string pattern = addonPath + "/resources/presets//*.xml";
  return crt::_findfirst64i32(pattern.c_str(), found);
}

// Ends a directory search on every way out, running out of memory while
// adding an entry included.
struct SearchCloser {
  intptr_t handle;
  ~SearchCloser() { crt::_findclose(handle); }
};

// Adds one listing entry as a preset. Folders are not preset files, and a
// file named just ".xml" would make an empty name that the host's array
// leaves out, putting the host's positions out of step with the entries.
void AddPresetFile(SettingRecord& setting, const crt::_finddata64i32_t& found) {
  if ((found.attrib & crt::_A_SUBDIR) != 0) return;
  const size_t length = strnlen(found.name, sizeof(found.name));
  constexpr size_t kEndingLength = 4;  // ".xml"
  if (length <= kEndingLength) return;
  const std::string name(found.name, length - kEndingLength);
  AddSettingEntry(setting, name.c_str());
}

// Fills one host record from a setting. False when memory ran out; what was
// made so far is then still recorded in `host`, so FreeSettingsArray can
// release it.
bool FillHostSetting(const SettingRecord& record, HostSetting& host) {
  host = HostSetting{0, nullptr, nullptr, 0, nullptr, 0};
  // A record without identifier or label cannot describe a setting: it
  // stays a blank record (type 0, nothing to free but itself).
  if (!record.hasId || !record.hasLabel) return true;

  host.id = crt::_strdup(record.id.c_str());
  host.label = crt::_strdup(record.label.c_str());
  if (host.id == nullptr || host.label == nullptr) return false;
  host.type = record.type;
  host.current = record.current;
  if (record.type != kSettingTypeIndex || record.entries.empty()) return true;

  host.entries = static_cast<char**>(std::malloc(record.entries.size() * sizeof(char*)));
  if (host.entries == nullptr) return false;
  for (const std::string& entry : record.entries) {
    if (entry.empty()) continue;  // empty entries are left out
    char* copy = crt::_strdup(entry.c_str());
    if (copy == nullptr) return false;
    host.entries[host.entryCount++] = copy;
  }
  return true;
}

}  // namespace

void AddSettingEntry(SettingRecord& record, const char* name) {
  if (name == nullptr || record.type != kSettingTypeIndex) return;
  record.entries.emplace_back(name);
}

void ScanPresets(const PresetSettings& s) {
  s.settingsList.clear();
  // settingsCount belongs to the array the host may still hold; zeroing it
  // now would make that array impossible to free. With no array out it is
  // already 0.
  if (s.settingsArray == nullptr) s.settingsCount = 0;
  s.presetSetting.entries.clear();
  s.presetSetting.current = 0;

  crt::_finddata64i32_t found{};
  intptr_t handle = FindFirstPreset(s.addonPath, &found);
  if (handle < 0) {
    s.addonPath = kFallbackAddonPath1;
    handle = FindFirstPreset(s.addonPath, &found);
  }
  if (handle < 0) {
    // addonPath keeps this last folder even when it has no presets either.
    s.addonPath = kFallbackAddonPath2;
    handle = FindFirstPreset(s.addonPath, &found);
  }
  if (handle >= 0) {
    const SearchCloser closer{handle};
    // In the listing's own order: no sorting.
    do {
      AddPresetFile(s.presetSetting, found);
    } while (crt::_findnext64i32(handle, &found) == 0);
  }
  s.settingsList.push_back(s.presetSetting);
}

uint32_t BuildSettingsArray(const std::vector<SettingRecord>& list, HostSetting**& array) {
  array = nullptr;
  if (list.empty()) return 0;
  const uint32_t count = static_cast<uint32_t>(list.size());

  HostSetting** records = static_cast<HostSetting**>(std::malloc(count * sizeof(HostSetting*)));
  if (records == nullptr) return 0;
  for (uint32_t k = 0; k < count; ++k) records[k] = nullptr;

  for (uint32_t k = 0; k < count; ++k) {
    records[k] = static_cast<HostSetting*>(std::malloc(sizeof(HostSetting)));
    if (records[k] == nullptr || !FillHostSetting(list[k], *records[k])) {
      // Out of memory part-way: give back everything made so far.
      FreeSettingsArray(count, records);
      return 0;
    }
  }
  array = records;
  return count;
}

void FreeSettingsArray(uint32_t count, HostSetting**& array) {
  if (count == 0 || array == nullptr) return;  // no array was allocated
  for (uint32_t k = 0; k < count; ++k) {
    HostSetting* record = array[k];
    if (record == nullptr) continue;  // only while building runs out of memory
    if (record->type == kSettingTypeIndex) {
      for (uint32_t e = 0; e < record->entryCount; ++e) std::free(record->entries[e]);
      std::free(record->entries);
    }
    std::free(record->id);
    std::free(record->label);
    std::free(record);
  }
  std::free(array);
  array = nullptr;
}

uint32_t GetSettingsImpl(const PresetSettings& s, HostSetting*** settings) {
  if (s.settingsList.empty()) ScanPresets(s);  // asked before any Create
  // The host did not give the previous array back: free it rather than
  // lose it.
  if (s.settingsArray != nullptr) {
    FreeSettingsArray(s.settingsCount, s.settingsArray);
    s.settingsCount = 0;
  }
  s.settingsCount = BuildSettingsArray(s.settingsList, s.settingsArray);
  if (settings != nullptr) *settings = s.settingsArray;
  return s.settingsCount;
}

void FreeSettingsImpl(const PresetSettings& s) {
  FreeSettingsArray(s.settingsCount, s.settingsArray);
  // Forget the array at once, so a second FreeSettings finds nothing.
  s.settingsArray = nullptr;
  s.settingsCount = 0;
}

int32_t SetSettingImpl(SettingRecord& setting, const char* id, const void* value) {
  if (id == nullptr || value == nullptr) return kStatusRefused;
  if (std::strcmp(id, "preset") != 0) return kStatusRefused;  // letter case counts
  int32_t index = 0;
  std::memcpy(&index, value, sizeof(index));  // the host's int may be unaligned
  if (index < 0 || static_cast<size_t>(index) >= setting.entries.size()) return kStatusRefused;
  setting.current = index;
  return kStatusOk;
}

}  // namespace rillora
