// preset_fixtures.h — temporary add-on folders and files for the preset
// tests, and a way to put the global state back between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/state.h"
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

// Puts ScreensaverState back to its load-time values (and frees what an
// earlier test left), with a trace device so the water can be built.
class PresetStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearState();
    device_ = trace::TraceDevice::Create();
    State().device = device_;
    State().aspectFactor = 1.0f;
  }
  void TearDown() override {
    ClearState();
    if (device_ != nullptr) device_->Release();
    device_ = nullptr;
  }

  static void ClearState() {
    ScreensaverState& s = State();
    FreeSettingsImpl();
    s.water.reset();
    s.ResetRunFields();
    s.device = nullptr;
    s.shininess = 0.4f;
    s.lightDirection = Vector3{};
    s.addonPath.clear();
    s.settingsList.clear();
    s.presetSetting = SettingRecord{kSettingTypeIndex, "preset", "30000"};
  }

  // Scans the folder and loads its only (or its first) preset.
  static void LoadFrom(const AddonFolder& addon) {
    State().addonPath = addon.Path();
    ScanPresets();
    ReloadPreset();
  }
  // One more run of the chosen preset: what Start does to the fields the
  // loader reads.
  static void ReloadPreset() {
    ScreensaverState& s = State();
    const float aspect = s.aspectFactor;
    s.water.reset();
    s.ResetRunFields();
    s.aspectFactor = aspect;
    LoadPreset();
  }
  static const WaterSurface& Water() { return *State().water; }

  trace::TraceDevice* device_ = nullptr;
};

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

}  // namespace rillora::testing
