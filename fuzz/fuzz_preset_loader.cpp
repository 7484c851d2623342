// fuzz_preset_loader — the preset loader over arbitrary preset files, driven
// through the host's own calls.
//
// A temporary add-on folder holds one preset, the input, and a picture
// folder with one good and one broken image. Each input is a run: Create
// (which lists the preset), SetSetting, Start, a few Renders on the trace
// device and Stop. Whatever the file says, the run must get a sound surface
// and an effect the table has, and Stop must leave nothing owned.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/exports.h"
#include "host/state.h"
#include "presets/presets.h"
#include "trace/trace_device.h"
#include "water/water_surface.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_preset_loader: broken promise: %s\n", what);
    std::abort();
  }
}

// A 2 x 2 PNG, and its first half.
constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0x00, 0x04,
    0xff, 0x19, 0x20, 0x14, 0x00, 0x1b, 0xf2, 0x03, 0xfd, 0xd6, 0x96, 0xf2, 0x2b, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct Fixture {
  fs::path root;
  fs::path preset;
  std::string rootText;
  trace::TraceDevicePtr device;
  ScreensaverCallbacks callbacks{};

  Fixture() {
    const char* dir = std::getenv("TMPDIR");
    root = fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
           ("rillora-fuzz-preset-" + std::to_string(::getpid()));
    fs::create_directories(root / "resources" / "presets");
    fs::create_directories(root / "resources" / "textures");
    preset = root / "resources" / "presets" / "fuzz.xml";
    rootText = root.string();
    std::ofstream(root / "resources" / "textures" / "tiny.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kTinyPng), sizeof(kTinyPng));
    std::ofstream(root / "resources" / "textures" / "half.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kTinyPng), sizeof(kTinyPng) / 2);
    device = trace::MakeTraceDevice();
    device->SetRecording(false);
    get_addon(&callbacks);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    std::atexit([] { delete &TheFixture(); });
    return f;
  }();
  return *fixture;
}

void CheckRun() {
  const rillora::ScreensaverState& s = rillora::State();
  Check(s.water != nullptr, "a run always gets a surface");
  const rillora::WaterSurface& w = *s.water;
  Check(w.cellsX >= 1 && w.cellsY >= 1, "the grid has a node");
  Check(int64_t{w.cellsX} * w.cellsY <= rillora::kMaxGridNodes, "the grid stays within the node limit");
  Check(std::isfinite(w.xMin) && std::isfinite(w.xMax) && std::isfinite(w.yMin) && std::isfinite(w.yMax),
        "the extent is finite");
  Check(w.xMin < w.xMax && w.yMin < w.yMax, "the extent is not empty");
  Check(s.effectIndex >= 0 && s.effectIndex < 6, "the current effect is in the table");
  Check(s.effects[s.effectIndex] != nullptr, "the current effect exists");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Fixture& f = TheFixture();
  {
    std::ofstream out(f.preset, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ScreensaverProps props{};
  props.device = f.device.get();
  // The first byte picks the viewport's shape, so both grid sizings run.
  const bool wide = size > 0 && (data[0] & 1) != 0;
  props.viewportWidth = wide ? 1920 : 1280;
  props.viewportHeight = wide ? 1080 : 1024;
  props.pixelRatio = 1.0f;
  props.addonPath = f.rootText.c_str();
  Check(Create(nullptr, &props) == rillora::kStatusCreated, "Create takes a record");
  const int32_t first = 0;
  Check(SetSetting("preset", &first) == rillora::kStatusOk, "the one preset is listed");

  f.callbacks.Start();
  CheckRun();
  // Big grids are slow to step: fewer frames for them, as the point is that
  // every stage runs on what the file made.
  const rillora::WaterSurface& w = *rillora::State().water;
  const int frames = int64_t{w.cellsX} * w.cellsY > 20000 ? 1 : 4;
  for (int k = 0; k < frames; ++k) f.callbacks.Render();
  CheckRun();
  Stop();
  const rillora::ScreensaverState& s = rillora::State();
  Check(s.water == nullptr && s.effects[0] == nullptr && s.texture == nullptr, "Stop leaves nothing owned");
  return 0;
}
