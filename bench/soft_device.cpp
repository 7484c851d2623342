// The software device's frame rate on the plug-in's own picture: a disturbed
// 60 x 60 water surface (quality 60 over the default extent, 59 strips of 118
// triangles) drawn with the plug-in's scene set-up, lit, untextured,
// textured or in wireframe, at 1280 x 720 and 1920 x 1080, on one thread and
// on every core. One iteration is one frame: the host's clear, the depth
// clear, the set-up, the strips, Present and the read of the finished pixels.
// Reported as frames per second ("fps"). BM_FineStripMesh draws a 300 x 300
// surface, where the work per triangle rather than per pixel dominates.
//
// A whole frame of the plug-in (Render, with its effects and wave step) is
// measured by BM_PluginFrame through the exported entry points.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_soft_device
//   build/release/bench/bench_soft_device
//
// The whole-process figure is the preview itself, 300 frames of the default
// preset with no output:
//   cmake --build build/release --target rillora-preview
//   time build/release/preview/rillora-preview --frames 300 --size 1920x1080 --seed 1
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "host/exports.h"
#include "render/scene.h"
#include "soft/soft_device.h"
#include "water/water_surface.h"
#include "plugin_host_support.h"

namespace {

using rillora::WaterSurface;

enum Mode { kLit = 0, kTextured = 1, kWireframe = 2 };

// The device is made and each frame ends as the preview does it: depth is
// discarded at Present.
constexpr DWORD kPresentFlags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;

struct Fixture {
  Fixture(int width, int height, Mode mode, int threads, int nodes = 60)
      : device(new soft::SoftwareDevice(width, height, kPresentFlags)) {
    device->SetThreadCount(threads);
    look.shininess = 0.5f;
    look.lightDirection = rillora::Vector3{0.0f, 0.6f, -0.8f};
    look.wireframe = mode == kWireframe;
    look.textureMode = mode == kTextured;
    if (look.textureMode) look.texture = MakeTexture();
    water = std::make_unique<WaterSurface>(device, -10.0f, 10.0f, -10.0f, 10.0f, nodes, nodes, 0.0f, 0.6f, 0.1f, 0.8f,
                                           look.textureMode);
    water->DisturbPoint(-3.0f, 2.0f, 3.0f, -1.5f, 0xFF3366CCu);
    water->DisturbPoint(5.0f, -4.0f, 2.0f, 1.0f, 0xFFCC3366u);
    water->DisturbLine(-8.0f, -5.0f, 7.0f, 6.0f, 1.0f, 0.8f, 0.5f, 0xFF66CC33u);
    for (int k = 0; k < 10; ++k) water->Update();
  }
  ~Fixture() {
    water.reset();
    if (look.texture != nullptr) look.texture->Release();
    device->Release();
  }

  IDirect3DTexture9* MakeTexture() {
    IDirect3DTexture9* t = nullptr;
    device->CreateTexture(512, 512, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 512; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
      for (int x = 0; x < 512; ++x) row[x] = ((x / 32 + y / 32) % 2) ? 0xFF3070C0u : 0xFF80C0F0u;
    }
    t->UnlockRect(0);
    return t;
  }

  void Frame() {
    device->ClearTarget(0xFF000000u);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    rillora::SetupScene(device, look);
    water->Draw(device);
    device->Present();
    benchmark::DoNotOptimize(device->Pixels());
  }

  soft::SoftwareDevice* device;
  rillora::SceneLook look;  // owns its texture here
  std::unique_ptr<WaterSurface> water;
};

int AllThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

void BM_StripMesh(benchmark::State& state) {
  const int threads = state.range(3) == 0 ? AllThreads() : static_cast<int>(state.range(3));
  Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<Mode>(state.range(2)),
            threads);
  for (auto _ : state) f.Frame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}

// Arguments: width, height, mode (0 lit, 1 textured, 2 wireframe), threads
// (0 = one per core).
BENCHMARK(BM_StripMesh)
    ->ArgNames({"w", "h", "mode", "threads"})
    ->Args({1280, 720, kLit, 0})
    ->Args({1920, 1080, kLit, 0})
    ->Args({1280, 720, kLit, 1})
    ->Args({1920, 1080, kLit, 1})
    ->Args({1920, 1080, kLit, 2})
    ->Args({1920, 1080, kLit, 4})
    ->Args({1920, 1080, kLit, 8})
    ->Args({1920, 1080, kTextured, 0})
    ->Args({1920, 1080, kTextured, 1})
    ->Args({1920, 1080, kWireframe, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A fine mesh, 300 x 300 nodes (quality 300): 178,802 triangles a frame,
// most of them a few pixels big, so the per-triangle work dominates.
void BM_FineStripMesh(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? AllThreads() : static_cast<int>(state.range(0));
  Fixture f(1920, 1080, kLit, threads, 300);
  f.Frame();
  f.device->ResetStageTimes();
  for (auto _ : state) f.Frame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
  // The device's stages per frame (see SoftwareDevice::GetStageTimes).
  const soft::SoftwareDevice::StageTimes t = f.device->GetStageTimes();
  const double frames = static_cast<double>(state.iterations());
  state.counters["geometry_ms"] = 1000.0 * t.geometrySeconds / frames;
  state.counters["binning_ms"] = 1000.0 * t.binningSeconds / frames;
  state.counters["tiles_ms"] = 1000.0 * t.tileSeconds / frames;
}
BENCHMARK(BM_FineStripMesh)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The plug-in's whole frame through its entry points: Render (depth clear,
// set-up, effect, wave step, strips) plus the host's clear and read-back,
// on the default preset of the built add-on folder. Arguments: width,
// height, threads (0 = one per core).
void BM_PluginFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  soft::SoftwareDevice* device = new soft::SoftwareDevice(width, height, kPresentFlags);
  if (state.range(2) != 0) device->SetThreadCount(static_cast<int>(state.range(2)));
  std::srand(1);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(device, width, height);
  if (Create(nullptr, &props) != rillora::kStatusCreated) {
    state.SkipWithError("Create failed");
    device->Release();
    return;
  }
  callbacks.Start();
  for (auto _ : state) {
    device->ClearTarget(0xFF000000u);
    callbacks.Render();
    device->Present();
    benchmark::DoNotOptimize(device->Pixels());
  }
  Stop();
  Destroy();
  device->Release();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginFrame)
    ->ArgNames({"w", "h", "threads"})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
