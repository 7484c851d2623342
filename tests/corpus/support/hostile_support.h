// hostile_support.h — small helpers shared by the hostile-input and
// hostile-host tests: throw-away add-on folders, the corpus under
// tests/corpus/, and a host that drives the plug-in's exports in-process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/exports.h"
#include "trace/trace_device.h"

namespace hostile {

namespace fs = std::filesystem;

// tests/corpus/ in the source tree.
inline fs::path CorpusDir() { return fs::path(RILLORA_SOURCE_DIR) / "tests" / "corpus"; }

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A fresh folder under the system's temporary folder, removed with
// everything in it (permissions restored first) when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rillora-hostile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An add-on folder as the host hands it over: resources/presets/ and
// resources/textures/ under a temporary root.
class AddonFolder {
 public:
  AddonFolder() {
    fs::create_directories(presets());
    fs::create_directories(textures());
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path presets() const { return root() / "resources" / "presets"; }
  fs::path textures() const { return root() / "resources" / "textures"; }

  void AddPreset(const std::string& name, std::string_view xml) const { WriteBytes(presets() / (name + ".xml"), xml); }
  // Copies every file of a corpus folder into the preset folder.
  void AddCorpusPresets(const fs::path& from) const {
    for (const auto& entry : fs::directory_iterator(from)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), presets() / entry.path().filename());
    }
  }

 private:
  TempDir dir_;
};

// The index of a preset among the "preset" setting's entries, as the host
// sees them through GetSettings; -1 when it is not there.
inline int32_t PresetIndex(const std::string& name) {
  rillora::HostSetting** settings = nullptr;
  const uint32_t count = GetSettings(&settings);
  int32_t index = -1;
  if (count >= 1 && settings != nullptr && settings[0] != nullptr) {
    for (uint32_t k = 0; k < settings[0]->entryCount; ++k) {
      if (name == settings[0]->entries[k]) index = static_cast<int32_t>(k);
    }
  }
  FreeSettings();
  return index;
}

// A host: the callback table and a ScreensaverProps that points at a device
// and an add-on folder, driven through the exports of this process.
class Host {
 public:
  Host() { get_addon(&callbacks_); }

  // Hands over a viewport, device and folder; returns Create's status.
  int32_t CreateWith(IDirect3DDevice9* device, const std::string& addonPath, int32_t width = 1280,
                     int32_t height = 1024, float pixelRatio = 1.0f) {
    path_ = addonPath;
    props_ = ScreensaverProps{};
    props_.device = device;
    props_.viewportWidth = width;
    props_.viewportHeight = height;
    props_.pixelRatio = pixelRatio;
    props_.addonPath = path_.c_str();
    return Create(nullptr, &props_);
  }
  // Chooses a preset by name; false when the host does not list it.
  bool Choose(const std::string& name) {
    const int32_t index = PresetIndex(name);
    return index >= 0 && SetSetting("preset", &index) == rillora::kStatusOk;
  }
  void Start() { callbacks_.Start(); }
  void Render(int frames = 1) {
    for (int k = 0; k < frames; ++k) callbacks_.Render();
  }
  void Extra() { callbacks_.Extra(); }
  const ScreensaverCallbacks& callbacks() const { return callbacks_; }

 private:
  ScreensaverCallbacks callbacks_{};
  ScreensaverProps props_{};
  std::string path_;
};

}  // namespace hostile
