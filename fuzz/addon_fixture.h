// addon_fixture.h — the add-on folder the preset fuzz targets run in: a
// temporary folder holding one preset (the input, rewritten for each run)
// and a picture folder with one good and one broken image, removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz_addon {

namespace fs = std::filesystem;

// A 2 x 2 PNG; its first half is the broken image.
constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0x00, 0x04,
    0xff, 0x19, 0x20, 0x14, 0x00, 0x1b, 0xf2, 0x03, 0xfd, 0xd6, 0x96, 0xf2, 0x2b, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class AddonFolder {
 public:
  // `tag` names the folder with the process id, so targets running at once
  // do not share one.
  explicit AddonFolder(const char* tag) {
    const char* dir = std::getenv("TMPDIR");
    root_ = fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
            (std::string(tag) + "-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "resources" / "presets");
    fs::create_directories(root_ / "resources" / "textures");
    preset_ = root_ / "resources" / "presets" / "fuzz.xml";
    rootText_ = root_.string();
    std::ofstream(root_ / "resources" / "textures" / "tiny.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kTinyPng), sizeof(kTinyPng));
    std::ofstream(root_ / "resources" / "textures" / "half.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kTinyPng), sizeof(kTinyPng) / 2);
  }
  ~AddonFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  AddonFolder(const AddonFolder&) = delete;
  AddonFolder& operator=(const AddonFolder&) = delete;

  // The one preset's file now holds exactly these bytes.
  void WritePreset(const uint8_t* data, size_t size) const {
    std::ofstream out(preset_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* Path() const { return rootText_.c_str(); }

 private:
  fs::path root_;
  fs::path preset_;
  std::string rootText_;
};

}  // namespace fuzz_addon
