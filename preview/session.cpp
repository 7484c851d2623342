// session.cpp — get_addon, Create, the settings, and the run's calls.

#include "session.h"

#include <cstring>

namespace preview {
namespace {

// Takes an add-on through one run on a device created here. Attach fetches the callback table and
// enters CreateOnDevice, which makes the device, calls Create and reloads presets_. ChoosePreset,
// Start, RenderFrame and Stop then work on that state. Restart goes down the same path with a new
// size, and End finishes in the order Stop, Destroy, device. running_ and created_ record whether
// a Stop or a Destroy is still owed, so Stop and End can be called repeatedly.
constexpr const char* kAddonName = "screensaver.rillora";

}  // namespace

std::vector<std::string> PresetEntries(rillora::HostSetting** settings, uint32_t count) {
  std::vector<std::string> names;
  if (settings == nullptr) return names;
  for (uint32_t i = 0; i < count; ++i) {
    const rillora::HostSetting* s = settings[i];
    // A "preset" setting of the wrong type or without entries is passed over as well, and the
    // search goes on to later settings.
    if (s == nullptr || s->id == nullptr || std::strcmp(s->id, "preset") != 0) continue;
    if (s->type != rillora::kSettingTypeIndex || s->entries == nullptr) continue;
    for (uint32_t e = 0; e < s->entryCount; ++e) {
      // A null entry becomes an empty string instead of being dropped, because a name's position
      // is the index later given to SetSetting: {"A", null, "B"} must keep B at 2.
      names.emplace_back(s->entries[e] != nullptr ? s->entries[e] : "");
    }
    break;
  }
  return names;
}

namespace {

// ASCII letters only: preset names are file names, and a locale's idea of
// case would make the same command line mean different presets.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  // Bytes outside A to Z come back unchanged, so accented letters have to match exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

bool FindPreset(const std::vector<std::string>& presets, const std::string& name, int* index, std::string* error) {
  // The exact name first: a folder may hold presets that differ only in case.
  for (size_t i = 0; i < presets.size(); ++i) {
    if (presets[i] == name) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  std::vector<std::string> alike;
  for (size_t i = 0; i < presets.size(); ++i) {
    if (SameIgnoringCase(presets[i], name)) {
      // *index is written at the first near match, before it is known to be the only one, so it
      // means something only when the result is true. With "Rain" and "RAIN", the name "rain" sets
      // 0 and still fails.
      if (alike.empty()) *index = static_cast<int>(i);
      alike.push_back(presets[i]);
    }
  }
  if (alike.size() == 1) return true;
  if (alike.size() > 1) {
    *error = "preset \"" + name + "\" could be any of " + Joined(alike) + "; give the name with its letter case";
    return false;
  }
  if (presets.empty()) {
    *error = "no preset \"" + name + "\": the add-on folder has no presets";
    return false;
  }
  *error = "no preset \"" + name + "\"; choose one of: " + Joined(presets);
  return false;
}

Session::Session(AddonLibrary& library, std::string addonDir, DeviceKind device, std::string traceFile,
                 float pixelRatio)
    : library_(library),
      addonDir_(std::move(addonDir)),
      deviceKind_(device),
      traceFile_(std::move(traceFile)),
      pixelRatio_(pixelRatio) {}

Session::~Session() {
  std::string ignored;
  // Covers a session that was not ended explicitly. After an earlier End nothing is left to do,
  // and a destructor has no way to pass the error on.
  End(&ignored);
}

void Session::SetThreads(int threads) {
  threads_ = threads;
  // A count of 0 is only stored for the next MakeDevice; the current device keeps the threads it
  // has.
  if (device_ && threads > 0) device_->SetThreads(threads);
}

bool Session::Attach(int width, int height, std::string* error) {
  library_.get_addon(&callbacks_);
  if (callbacks_.Start == nullptr || callbacks_.Render == nullptr) {
    *error = "the add-on's get_addon left its Start or Render callback empty";
    return false;
  }
  return CreateOnDevice(width, height, error);
}

bool Session::CreateOnDevice(int width, int height, std::string* error) {
  device_ = MakeDevice(deviceKind_, width, height, traceFile_, threads_, error);
  if (!device_) return false;
  ScreensaverProps props{};
  props.device = device_->Device();
  props.x = 0;
  props.y = 0;
  props.viewportWidth = width;
  props.viewportHeight = height;
  props.pixelRatio = pixelRatio_;
  props.name = kAddonName;
  // Points into addonDir_, a member, so the text outlives this call, unlike props itself.
  props.addonPath = addonDir_.c_str();
  int32_t status = library_.Create(nullptr, &props);
  // Set before the status is checked, so a Create that reports failure is still followed by
  // Destroy in End.
  created_ = true;
  if (status != rillora::kStatusCreated) {
    *error = "the add-on's Create returned " + std::to_string(status) + " instead of " +
             std::to_string(rillora::kStatusCreated);
    return false;
  }
  ReadSettings();
  return true;
}

// The host reads the settings after every Create: the add-on scans its
// presets afresh there.
void Session::ReadSettings() {
  rillora::HostSetting** settings = nullptr;
  uint32_t count = library_.GetSettings(&settings);
  // The names are copied into presets_ before FreeSettings, since the array belongs to the add-on.
  presets_ = PresetEntries(settings, count);
  library_.FreeSettings();
}

bool Session::ChoosePreset(int index, std::string* error) {
  int32_t value = index;
  int32_t status = library_.SetSetting("preset", &value);
  if (status != rillora::kStatusOk) {
    *error = "the add-on refused preset " + std::to_string(index) + " (SetSetting returned " +
             std::to_string(status) + ")";
    return false;
  }
  // Recorded only once the add-on has accepted the index, so a refusal leaves the earlier choice
  // for Restart to bring back.
  presetIndex_ = index;
  presetName_ = index >= 0 && index < static_cast<int>(presets_.size()) ? presets_[index] : std::string();
  return true;
}

bool Session::ChoosePresetByName(const std::string& name, std::string* error) {
  if (name.empty()) {
    // The host starts on the first entry; it still tells the add-on so.
    if (presets_.empty()) return true;
    return ChoosePreset(0, error);
  }
  int index = 0;
  if (!FindPreset(presets_, name, &index, error)) return false;
  return ChoosePreset(index, error);
}

void Session::Start() {
  // Keeps the add-on from getting a second Start without a Stop in between.
  if (running_) Stop();
  frame_ = 0;
  device_->SetFrame(0);
  callbacks_.Start();
  running_ = true;
}

void Session::RenderFrame() {
  // Counted up before drawing: frame 0 belongs to the Start callback, and the first rendered frame
  // is 1.
  ++frame_;
  device_->SetFrame(frame_);
  device_->ClearTarget();
  callbacks_.Render();
  device_->Present();
}

void Session::Stop() {
  if (!running_) return;
  library_.Stop();
  running_ = false;
}

bool Session::Restart(int width, int height, std::string* error) {
  Stop();
  // The run's resources went with Stop; the old device can go now.
  device_.reset();
  if (!CreateOnDevice(width, height, error)) return false;
  if (presetIndex_ >= 0) {
    // Both position and name must still agree. If "Rain" was 2 and a new file moves it to 3, the
    // name lookup finds 3; if it was deleted, the lookup fails and the run is not started again.
    if (presetIndex_ >= static_cast<int>(presets_.size()) || presets_[presetIndex_] != presetName_) {
      // The folder changed under us: look the preset up by name again.
      if (!ChoosePresetByName(presetName_, error)) return false;
    } else if (!ChoosePreset(presetIndex_, error)) {
      return false;
    }
  }
  Start();
  return true;
}

bool Session::End(std::string* error) {
  Stop();
  bool ok = true;
  if (created_) {
    // Destroy comes before the device is released, because the add-on was given that device's
    // pointer in Create.
    library_.Destroy();
    created_ = false;
  }
  if (device_) {
    // Only Finish can make End fail, and the device is released either way.
    ok = device_->Finish(error);
    device_.reset();
  }
  return ok;
}

}  // namespace preview
