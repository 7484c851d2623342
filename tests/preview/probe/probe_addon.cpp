// probe_addon.cpp — a stand-in add-on for testing the preview as a host. It
// exports the nine entry points (eight when built with
// PROBE_WITHOUT_SETSETTING), writes one line per call to the file named by
// RILLORA_PROBE_LOG, offers the presets named in RILLORA_PROBE_PRESETS
// (comma-separated; default "calm,storm") and paints whole frames with the
// colours of probe_colour.h through the device's Clear.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/exports.h"
#include "probe_colour.h"

namespace {

// Acts as a small add-on whose calls can be followed from its log and whose pictures show the
// preset and frame they came from. get_addon hands over the callbacks, Create keeps the device and
// reads the presets, and each Render then advances the frame and may clear the target to a colour.
// Create must come before GetSettings and SetSetting, since both work from the preset list it
// fills. The state is global and has no locking.
IDirect3DDevice9* device = nullptr;
int frame = 0;
int current = 0;
std::vector<std::string> presets;
rillora::HostSetting** settingsArray = nullptr;
uint32_t settingsCount = 0;

// Opening and closing the file for each line lets a test read the log during the run, and keeps
// the lines if the process is killed.
void Log(const std::string& line) {
  const char* path = std::getenv("RILLORA_PROBE_LOG");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void ScanPresets() {
  presets.clear();
  const char* list = std::getenv("RILLORA_PROBE_PRESETS");
  std::string all = list != nullptr ? list : "calm,storm";
  size_t pos = 0;
  // For "calm,storm" the first comma is at 4, giving "calm" and pos 5; the next search ends at 10,
  // giving "storm" and pos 11, past the end. An empty list gives no presets, while a trailing
  // comma adds an empty name.
  while (pos <= all.size() && !all.empty()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    presets.push_back(all.substr(pos, comma - pos));
    pos = comma + 1;
  }
  current = 0;
}

void StartCallback() {
  frame = 0;
  Log("Start preset=" + std::to_string(current) + " rand=" + std::to_string(std::rand()));
}

void RenderCallback() {
  // Counting before painting makes the first frame 1, which is odd and so painted: preset 0 gives
  // 0xFF2805FC.
  ++frame;
  if (probe::Painted(frame) && device != nullptr) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, probe::FrameColour(current, frame), 1.0f, 0);
  }
  Log("Render " + std::to_string(frame));
}

void ExtraCallback() {}

}  // namespace

void get_addon(ScreensaverCallbacks* callbacks) {
  Log("get_addon");
  callbacks->Start = StartCallback;
  callbacks->Render = RenderCallback;
  callbacks->Extra = ExtraCallback;
}

int32_t Create(void*, ScreensaverProps* props) {
  if (props == nullptr) return rillora::kStatusRefused;
  device = props->device;
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%g", props->pixelRatio);
  Log(std::string("Create ") + std::to_string(props->viewportWidth) + "x" + std::to_string(props->viewportHeight) +
      " ratio=" + ratio + " device=" + (props->device != nullptr ? "yes" : "null") +
      " name=" + (props->name != nullptr ? props->name : "(null)") +
      " path=" + (props->addonPath != nullptr ? props->addonPath : "(null)"));
  ScanPresets();
  return rillora::kStatusCreated;
}

void Stop() { Log("Stop"); }
void Destroy() { Log("Destroy"); }
int32_t GetStatus() { return rillora::kStatusOk; }
bool HasSettings() { return true; }

uint32_t GetSettings(rillora::HostSetting*** out) {
  Log("GetSettings");
  auto* record = static_cast<rillora::HostSetting*>(std::malloc(sizeof(rillora::HostSetting)));
  record->type = rillora::kSettingTypeIndex;
  record->id = strdup("preset");
  record->label = strdup("30000");
  record->current = 0;
  record->entryCount = static_cast<uint32_t>(presets.size());
  // The extra slot keeps the size above zero when there are no presets.
  record->entries = static_cast<char**>(std::malloc(sizeof(char*) * (presets.size() + 1)));
  for (size_t i = 0; i < presets.size(); ++i) record->entries[i] = strdup(presets[i].c_str());
  settingsArray = static_cast<rillora::HostSetting**>(std::malloc(sizeof(rillora::HostSetting*)));
  settingsArray[0] = record;
  settingsCount = 1;
  *out = settingsArray;
  return settingsCount;
}

void FreeSettings() {
  Log("FreeSettings");
  // A repeated call, or one before GetSettings, is logged and frees nothing.
  if (settingsArray == nullptr) return;
  rillora::HostSetting* record = settingsArray[0];
  // Uses the count stored in the record, so the loop matches what was allocated even if presets
  // has changed since.
  for (uint32_t i = 0; i < record->entryCount; ++i) std::free(record->entries[i]);
  std::free(record->entries);
  std::free(record->id);
  std::free(record->label);
  std::free(record);
  std::free(settingsArray);
  settingsArray = nullptr;
}

#ifndef PROBE_WITHOUT_SETSETTING
int32_t SetSetting(const char* id, const void* value) {
  if (id == nullptr || value == nullptr) return rillora::kStatusRefused;
  int32_t index = *static_cast<const int32_t*>(value);
  Log(std::string("SetSetting ") + id + " " + std::to_string(index));
  // The call is logged before this check, so refused indexes show up too. With two presets 0 and 1
  // pass and 2 is refused, leaving current as it was.
  if (std::strcmp(id, "preset") != 0 || index < 0 || index >= static_cast<int32_t>(presets.size())) {
    return rillora::kStatusRefused;
  }
  current = index;
  return rillora::kStatusOk;
}
#endif
