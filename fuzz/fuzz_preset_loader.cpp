// fuzz_preset_loader — the preset loader over arbitrary preset files, driven
// through the host's own calls.
//
// A temporary add-on folder holds one preset, the input, and a picture
// folder with one good and one broken image. Each input is a run: Create
// (which lists the preset), SetSetting, Start, a few Renders on the trace
// device and Stop. Whatever the file says, the run must get a sound surface
// and an effect the table has, and Stop must leave nothing owned.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "addon_fixture.h"
#include "host/exports.h"
#include "host/state.h"
#include "presets/presets.h"
#include "trace/trace_device.h"
#include "water/water_surface.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_preset_loader: broken promise: %s\n", what);
    std::abort();
  }
}

struct Fixture {
  fuzz_addon::AddonFolder addon{"rillora-fuzz-preset"};
  trace::TraceDevicePtr device;
  ScreensaverCallbacks callbacks{};

  Fixture() {
    device = trace::MakeTraceDevice();
    device->SetRecording(false);
    get_addon(&callbacks);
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
  f.addon.WritePreset(data, size);
  ScreensaverProps props{};
  props.device = f.device.get();
  // The first byte picks the viewport's shape, so both grid sizings run.
  const bool wide = size > 0 && (data[0] & 1) != 0;
  props.viewportWidth = wide ? 1920 : 1280;
  props.viewportHeight = wide ? 1080 : 1024;
  props.pixelRatio = 1.0f;
  props.addonPath = f.addon.Path();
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
