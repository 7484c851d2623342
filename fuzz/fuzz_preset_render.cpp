// fuzz_preset_render — what a preset file can make the water do, drawn by
// the software device.
//
// Each input is a preset file and a run on a small software target: Create,
// SetSetting, Start, a few Renders (each read back, so every draw goes
// through transform, clipping, set-up and the tile loops) and Stop. The
// file's extent, quality, dynamics, light, wireframe and picture reach the
// rasterizer as the host would have them drawn. Whatever the file says, no
// sanitizer may report, and after every frame the water's heights are
// finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "addon_fixture.h"
#include "host/exports.h"
#include "host/state.h"
#include "soft/soft_device.h"
#include "water/water_surface.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_preset_render: broken promise: %s\n", what);
    std::abort();
  }
}

constexpr int kWidth = 48;
constexpr int kHeight = 27;

struct Fixture {
  fuzz_addon::AddonFolder addon{"rillora-fuzz-render"};
  soft::SoftwareDevice* device = nullptr;
  ScreensaverCallbacks callbacks{};

  Fixture() {
    device = new soft::SoftwareDevice(kWidth, kHeight);
    // One thread: the same work, without a pool to start for each process.
    device->SetThreadCount(1);
    get_addon(&callbacks);
  }
  ~Fixture() { device->Release(); }
};

Fixture& TheFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    std::atexit([] { delete &TheFixture(); });
    return f;
  }();
  return *fixture;
}

void CheckWaterFinite() {
  const rillora::WaterSurface* w = rillora::State().water.get();
  Check(w != nullptr, "a run always gets a surface");
  for (int32_t i = 0; i < w->cellsX; ++i) {
    for (int32_t j = 0; j < w->cellsY; ++j) {
      Check(std::isfinite(w->Cell(i, j).height), "every height is finite after a frame");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  Fixture& f = TheFixture();
  f.addon.WritePreset(data, size);
  ScreensaverProps props{};
  props.device = f.device;
  props.viewportWidth = kWidth;
  props.viewportHeight = kHeight;
  props.pixelRatio = 1.0f;
  props.addonPath = f.addon.Path();
  Check(Create(nullptr, &props) == rillora::kStatusCreated, "Create takes a record");
  const int32_t first = 0;
  Check(SetSetting("preset", &first) == rillora::kStatusOk, "the one preset is listed");

  f.callbacks.Start();
  const rillora::WaterSurface* w = rillora::State().water.get();
  Check(w != nullptr, "a run always gets a surface");
  // Enough frames for strong dynamics to overflow; big grids are slow to
  // step and draw, so they get one.
  const int frames = int64_t{w->cellsX} * w->cellsY > 20000 ? 1 : 12;
  for (int k = 0; k < frames; ++k) {
    f.device->ClearTarget(0xFF000000u);
    f.callbacks.Render();
    (void)f.device->Pixels();
    CheckWaterFinite();
  }
  Stop();
  return 0;
}
