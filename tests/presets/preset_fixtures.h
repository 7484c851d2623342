// preset_fixtures.h — temporary add-on folders and files for the preset
// tests, and the fields the presets work on, fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "presets/presets.h"
#include "trace/trace_device.h"
#include "water/water_surface.h"

namespace rillora::testing {

// A fresh folder under the system's temporary folder, removed again at the
// end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rillora-presets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Writes the bytes exactly (no line-ending translation) and returns the
  // file's path; folders on the way are made.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  void MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / relative);
  }

 private:
  std::string path_;
};

// An add-on folder with a preset folder in it.
class AddonFolder : public TempFolder {
 public:
  AddonFolder() { MakeFolder("resources/presets"); }
  void WritePreset(const std::string& name, const std::string& xml) const {
    Write("resources/presets/" + name + ".xml", xml);
  }
};

// The fields of the frame driver that the presets read and write, as they
// are at library load: the look, the run's water and aspect factor, and the
// host setting with what the settings exchange keeps of it.
struct PresetFields : PresetLook {
  std::string addonPath;
  SettingRecord presetSetting{kSettingTypeIndex, "preset", "30000"};
  std::vector<SettingRecord> settingsList;
  HostSetting** settingsArray = nullptr;
  uint32_t settingsCount = 0;
  float aspectFactor = 1.0f;
  std::unique_ptr<WaterSurface> water;

  PresetSettings Settings() {
    return PresetSettings{addonPath, presetSetting, settingsList, settingsArray, settingsCount};
  }
};

// Fresh fields and a trace device for every test. The calls of the presets
// are wrapped under their own names, taking these fields.
class PresetStateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeSettingsImpl();
    fields_.water.reset();
  }

  PresetFields& S() { return fields_; }
  // The fields as at library load again.
  void FreshFields() {
    FreeSettingsImpl();
    fields_ = PresetFields{};
  }
  void ScanPresets() { rillora::ScanPresets(fields_.Settings()); }
  uint32_t GetSettingsImpl(HostSetting*** array) { return rillora::GetSettingsImpl(fields_.Settings(), array); }
  void FreeSettingsImpl() { rillora::FreeSettingsImpl(fields_.Settings()); }
  int32_t SetSettingImpl(const char* id, const void* value) {
    return rillora::SetSettingImpl(fields_.presetSetting, id, value);
  }
  // One load of the chosen preset, as Start makes it: a fresh run's look
  // (shininess kept) and a new water.
  void LoadPreset() {
    fields_.water.reset();
    fields_.water = rillora::LoadPreset(fields_.addonPath, fields_.presetSetting, fields_.aspectFactor,
                                        device_.get(), fields_);
  }

  // Scans the folder and loads its only (or its first) preset.
  void LoadFrom(const AddonFolder& addon) {
    fields_.addonPath = addon.Path();
    ScanPresets();
    ReloadPreset();
  }
  // One more run of the chosen preset: what Start does to the fields the
  // loader reads (the run's look emptied, shininess kept).
  void ReloadPreset() {
    const float shininess = fields_.shininess;
    const Vector3 light = fields_.lightDirection;
    static_cast<PresetLook&>(fields_) = PresetLook{};
    fields_.shininess = shininess;
    fields_.lightDirection = light;
    LoadPreset();
  }
  const WaterSurface& Water() const { return *fields_.water; }

  trace::TraceDevicePtr device_ = trace::MakeTraceDevice();
  PresetFields fields_;
};

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

}  // namespace rillora::testing
