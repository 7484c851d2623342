// The software device against the OpenGL device on llvmpipe, side by side in
// one run: the plug-in drawing the default preset, a textured one (Pebbles)
// and a fine one (the default with quality 300) at 1280 x 720,
// 1920 x 1080, 3840 x 2160 and 5120 x 2880, both devices on all cores and
// both on one thread. The 5120 x 2880 rows run one pair only; select rows
// with --benchmark_filter (e.g. 'SideBySide/textured/.*one_thread').
//
// Each benchmark iteration is one pair: a block of frames on the software
// device, then the same block (same random seed, so the same water) on the
// OpenGL device. A block starts the plug-in, draws kWarmFrames untimed
// frames and then times kTimedFrames frames; a frame is what a host does:
// clear the target, Render, and read the finished pixels (Pixels(), which
// waits for every queued tile or for GL). The software device is made and
// presents as the preview does: depth discarded at Present. Counters, per
// frame:
//   soft_ms, gl_ms   mean time of a frame on each device over all pairs
//   soft_fps, gl_fps the same as frames per second
//   ratio            gl_ms / soft_ms: how many times faster the software
//                    device is (above 1 it is faster)
//   ratio_min        the worst pair's ratio
//   gl_finish_ms     a third block per pair on the OpenGL device that waits
//                    for GL to finish each frame (glFinish) instead of
//                    reading the pixels back: llvmpipe's drawing alone, as a
//                    host that presents with GL would see it
//   ratio_finish     gl_finish_ms / soft_ms
//   soft_cpu, gl_cpu process CPU time per frame over wall time: about 1 when
//                    a device really draws on one thread
//   soft_cpu_ms, gl_cpu_ms
//                    process CPU time per frame (every thread, user and
//                    system): what a frame costs a machine that has other
//                    work, or a battery
//   geometry_ms, binning_ms, tiles_ms
//                    the software device's own stages per frame: transform,
//                    lighting and set-up; sorting into tiles; drawing tiles
//   plugin_ms        the same block on the trace device with recording off:
//                    the plug-in's own work per frame (water step, strip
//                    fills), which both devices' times include
//
// SoftThreads rows: the software device alone, at 2, 4, 8 and all threads
// ("all": one per core; "all_polling": the same with polling on, see
// SoftwareDevice::SetSpinning), each iteration a block on one thread and then the same
// block on N threads, so the ratio compares frames drawn moments apart on
// the same loaded machine. Counters, per frame: wall_ms, cpu_ms (N threads),
// wall_ms_1t, cpu_ms_1t (one thread), cpu_ratio = cpu_ms / cpu_ms_1t (the
// thread overhead: 1 is none); geometry_ms and tiles_ms, the N-thread
// blocks' flush stages (geometry left to the flush; drawing the tiles).
//
// Threads: "all" is the software device's default (one per core) and
// llvmpipe's default; "one" is SetThreadCount(1) and LP_NUM_THREADS=0
// (llvmpipe rasterizes on the calling thread). llvmpipe reads
// LP_NUM_THREADS when its EGL display is initialised, which happens when the
// first OpenGL device is made and again after the last one is freed, so each
// benchmark makes its own.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_gl_devices
//   build/release/bench/bench_gl_devices
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "gl/gl_device.h"
#include "host/exports.h"
#include "soft/soft_device.h"
#include "trace/trace_device.h"
#include "plugin_host_support.h"

namespace {

constexpr int kWarmFrames = 5;
constexpr int kTimedFrames = 20;
constexpr int kPairs = 3;

// [SECTION] The add-on folders

// The shipped add-on folder, and a copy of its default preset at quality
// 300 in a folder of its own (the plug-in lists the presets it finds there).
struct AddonFolders {
  std::string shipped = RILLORA_ADDON_DIR;
  std::string fine;
  std::string textured;  // the textured preset and its picture, alone
  std::string defaultName;
};

constexpr const char* kTexturedPreset = "Pebbles";

const AddonFolders& Folders() {
  static const AddonFolders folders = [] {
    AddonFolders f;
    namespace fs = std::filesystem;
    std::vector<fs::path> presets;
    for (const auto& entry : fs::directory_iterator(f.shipped + "/resources/presets")) {
      if (entry.path().extension() == ".xml") presets.push_back(entry.path());
    }
    std::sort(presets.begin(), presets.end());
    if (presets.empty()) return f;
    f.defaultName = presets.front().stem().string();
    std::ifstream in(presets.front());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::regex quality("<quality>[^<]*</quality>");
    if (std::regex_search(text, quality)) {
      text = std::regex_replace(text, quality, "<quality>300</quality>");
    } else {
      text = std::regex_replace(text, std::regex("<screensaver>"), "<screensaver>\n  <quality>300</quality>");
    }
    char pattern[] = "/tmp/rillora-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return f;
    f.fine = pattern;
    fs::create_directories(f.fine + "/resources/presets");
    std::ofstream(f.fine + "/resources/presets/Fine.xml") << text;
    char texturedPattern[] = "/tmp/rillora-bench-XXXXXX";
    if (mkdtemp(texturedPattern) == nullptr) return f;
    const std::string textured = texturedPattern;
    std::error_code error;
    fs::create_directories(textured + "/resources/presets", error);
    fs::copy(f.shipped + "/resources/presets/" + kTexturedPreset + ".xml", textured + "/resources/presets", error);
    if (!error) fs::copy(f.shipped + "/resources/textures", textured + "/resources/textures", fs::copy_options::recursive, error);
    if (error) {
      fs::remove_all(textured, error);
      return f;
    }
    f.textured = textured;
    return f;
  }();
  return folders;
}

// [SECTION] Running the plug-in

// How the preview makes its software device (see preview/devices.cpp).
constexpr DWORD kSoftPresentFlags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;

// A device as the host loop sees it: at most one of software and opengl
// is set; with neither, the device draws no pixels (the trace device).
struct Target {
  IDirect3DDevice9* device;
  soft::SoftwareDevice* software;
  gl::GlDevice* opengl;
  bool readBack = true;  // OpenGL: read the pixels, or only wait for GL

  void Clear() const {
    if (software != nullptr) software->ClearTarget(0xFF000000u);
    if (opengl != nullptr) opengl->ClearTarget(0xFF000000u);
  }
  uint32_t Finish() const {
    if (software != nullptr) {
      software->Present();
      return software->Pixels()[0];
    }
    if (opengl != nullptr && readBack) return opengl->Pixels()[0];
    if (opengl != nullptr) opengl->Finish();
    return 0;
  }
};

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct BlockTime {
  double wall = -1.0;  // seconds per frame
  double cpu = 0.0;    // process CPU seconds per frame
  soft::SoftwareDevice::StageTimes stages;  // software device: totals over the timed frames
};

// One block: Start, warm-up frames, timed frames, Stop.
BlockTime RunBlock(const Target& target, const std::string& addon, int width, int height, unsigned seed) {
  std::srand(seed);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(target.device, width, height, addon.c_str());
  if (Create(nullptr, &props) != rillora::kStatusCreated) return {};
  int32_t index = 0;  // the first preset listed: the default
  SetSetting("preset", &index);
  callbacks.Start();
  uint32_t sink = 0;
  auto frame = [&] {
    target.Clear();
    callbacks.Render();
    sink ^= target.Finish();
  };
  for (int k = 0; k < kWarmFrames; ++k) frame();
  if (target.software != nullptr) target.software->ResetStageTimes();
  const double cpuStart = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kTimedFrames; ++k) frame();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double cpu = ProcessCpuSeconds() - cpuStart;
  benchmark::DoNotOptimize(sink);
  BlockTime time{elapsed.count() / kTimedFrames, cpu / kTimedFrames, {}};
  if (target.software != nullptr) time.stages = target.software->GetStageTimes();
  Stop();
  Destroy();
  return time;
}

// [SECTION] The benchmark

enum class Preset { kDefault, kTextured, kFine };

struct Config {
  Preset preset;
  int width, height;
  bool oneThread;
};

void SideBySide(benchmark::State& state, Config config) {
  const AddonFolders& folders = Folders();
  const std::string& addon = config.preset == Preset::kFine       ? folders.fine
                            : config.preset == Preset::kTextured ? folders.textured
                                                                 : folders.shipped;
  if (addon.empty() || folders.defaultName.empty()) {
    state.SkipWithError("no presets in the add-on folder, or the textured preset is missing");
    return;
  }
  // llvmpipe's thread count is read when its display is initialised.
  if (config.oneThread) {
    setenv("LP_NUM_THREADS", "0", 1);
  } else {
    unsetenv("LP_NUM_THREADS");
  }
  std::string error;
  gl::GlDevice* opengl = gl::GlDevice::Create(config.width, config.height, gl::GlBackend::kSoftware, &error);
  if (opengl == nullptr) {
    state.SkipWithError(("no OpenGL device: " + error).c_str());
    return;
  }
  auto* software = new soft::SoftwareDevice(config.width, config.height, kSoftPresentFlags);
  if (config.oneThread) software->SetThreadCount(1);
  trace::TraceDevicePtr nothing = trace::MakeTraceDevice();
  nothing->SetRecording(false);
  const Target softTarget{software, software, nullptr};
  const Target glTarget{opengl, nullptr, opengl, true};
  const Target glFinishTarget{opengl, nullptr, opengl, false};
  const Target pluginTarget{nothing.get(), nullptr, nullptr};

  double softSum = 0.0, glSum = 0.0, glFinishSum = 0.0, softCpu = 0.0, glCpu = 0.0;  // seconds per frame, summed
  double geometry = 0.0, binning = 0.0, tiles = 0.0;
  double worstRatio = 1e30;
  unsigned seed = 1;
  for (auto _ : state) {
    const BlockTime s = RunBlock(softTarget, addon, config.width, config.height, seed);
    const BlockTime g = RunBlock(glTarget, addon, config.width, config.height, seed);
    const BlockTime f = RunBlock(glFinishTarget, addon, config.width, config.height, seed);
    ++seed;
    if (s.wall <= 0.0 || g.wall <= 0.0 || f.wall <= 0.0) {
      state.SkipWithError("Create refused the add-on folder");
      break;
    }
    state.SetIterationTime((s.wall + g.wall) * kTimedFrames);
    softSum += s.wall;
    glSum += g.wall;
    glFinishSum += f.wall;
    softCpu += s.cpu;
    geometry += s.stages.geometrySeconds / kTimedFrames;
    binning += s.stages.binningSeconds / kTimedFrames;
    tiles += s.stages.tileSeconds / kTimedFrames;
    glCpu += g.cpu;
    worstRatio = std::min(worstRatio, g.wall / s.wall);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && softSum > 0.0) {
    const BlockTime plugin = RunBlock(pluginTarget, addon, config.width, config.height, 1);
    state.counters["soft_ms"] = 1000.0 * softSum / n;
    state.counters["gl_ms"] = 1000.0 * glSum / n;
    state.counters["soft_fps"] = n / softSum;
    state.counters["gl_fps"] = n / glSum;
    state.counters["ratio"] = glSum / softSum;
    state.counters["ratio_min"] = worstRatio;
    state.counters["gl_finish_ms"] = 1000.0 * glFinishSum / n;
    state.counters["ratio_finish"] = glFinishSum / softSum;
    state.counters["soft_cpu"] = softCpu / softSum;
    state.counters["gl_cpu"] = glCpu / glSum;
    state.counters["soft_cpu_ms"] = 1000.0 * softCpu / n;
    state.counters["gl_cpu_ms"] = 1000.0 * glCpu / n;
    state.counters["plugin_ms"] = 1000.0 * plugin.wall;
    state.counters["geometry_ms"] = 1000.0 * geometry / n;
    state.counters["binning_ms"] = 1000.0 * binning / n;
    state.counters["tiles_ms"] = 1000.0 * tiles / n;
  }
  const std::string presetName = config.preset == Preset::kFine       ? std::string("quality 300")
                                 : config.preset == Preset::kTextured ? std::string(kTexturedPreset)
                                                                      : folders.defaultName;
  state.SetLabel(presetName + ", " +
                 (config.oneThread ? "one thread" : "all cores") + ", " + opengl->Renderer());
  software->Release();
  opengl->Release();
}

struct ThreadsConfig {
  Preset preset;
  int width, height;
  int threads;  // 0: one per core
  bool spinning;
};

const std::string& AddonFor(Preset preset) {
  const AddonFolders& folders = Folders();
  return preset == Preset::kFine ? folders.fine : preset == Preset::kTextured ? folders.textured : folders.shipped;
}

void SoftThreads(benchmark::State& state, ThreadsConfig config) {
  const std::string& addon = AddonFor(config.preset);
  if (addon.empty() || Folders().defaultName.empty()) {
    state.SkipWithError("no presets in the add-on folder, or the textured preset is missing");
    return;
  }
  const int threads =
      config.threads > 0 ? config.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto* software = new soft::SoftwareDevice(config.width, config.height, kSoftPresentFlags);
  software->SetSpinning(config.spinning);
  const Target target{software, software, nullptr};
  double wall = 0.0, cpu = 0.0, wall1 = 0.0, cpu1 = 0.0, geometry = 0.0, tiles = 0.0;
  unsigned seed = 1;
  for (auto _ : state) {
    software->SetThreadCount(1);
    const BlockTime one = RunBlock(target, addon, config.width, config.height, seed);
    software->SetThreadCount(threads);
    const BlockTime many = RunBlock(target, addon, config.width, config.height, seed);
    ++seed;
    if (one.wall <= 0.0 || many.wall <= 0.0) {
      state.SkipWithError("Create refused the add-on folder");
      break;
    }
    state.SetIterationTime(many.wall * kTimedFrames);
    wall += many.wall;
    cpu += many.cpu;
    wall1 += one.wall;
    cpu1 += one.cpu;
    geometry += many.stages.geometrySeconds / kTimedFrames;
    tiles += many.stages.tileSeconds / kTimedFrames;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && cpu1 > 0.0) {
    state.counters["wall_ms"] = 1000.0 * wall / n;
    state.counters["cpu_ms"] = 1000.0 * cpu / n;
    state.counters["wall_ms_1t"] = 1000.0 * wall1 / n;
    state.counters["cpu_ms_1t"] = 1000.0 * cpu1 / n;
    state.counters["cpu_ratio"] = cpu / cpu1;
    state.counters["geometry_ms"] = 1000.0 * geometry / n;
    state.counters["tiles_ms"] = 1000.0 * tiles / n;
  }
  state.SetLabel(std::to_string(software->ThreadCount()) + " threads" + (config.spinning ? ", polling" : ""));
  software->Release();
}

void RegisterAll() {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}, {5120, 2880}};
  struct Named {
    Preset preset;
    const char* name;
  };
  const Named presets[] = {{Preset::kDefault, "default"}, {Preset::kTextured, "textured"}, {Preset::kFine, "fine"}};
  for (const Named& preset : presets) {
    for (const Size& size : sizes) {
      for (const bool oneThread : {false, true}) {
        const std::string name = std::string("SideBySide/") + preset.name + "/" +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) + "/" +
                                 (oneThread ? "one_thread" : "all_cores");
        benchmark::RegisterBenchmark(name.c_str(), SideBySide, Config{preset.preset, size.width, size.height, oneThread})
            ->UseManualTime()
            ->Iterations(size.width > 3840 ? 1 : kPairs)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  struct Count {
    int threads;
    bool spinning;
    const char* name;
  };
  const Count counts[] = {{2, false, "2"}, {4, false, "4"}, {8, false, "8"}, {0, false, "all"}, {0, true, "all_polling"}};
  for (const Named& preset : presets) {
    for (const Size& size : sizes) {
      for (const Count& count : counts) {
        const std::string name = std::string("SoftThreads/") + preset.name + "/" + std::to_string(size.width) +
                                 "x" + std::to_string(size.height) + "/" + count.name;
        benchmark::RegisterBenchmark(name.c_str(), SoftThreads,
                                     ThreadsConfig{preset.preset, size.width, size.height, count.threads, count.spinning})
            ->UseManualTime()
            ->Iterations(size.width > 3840 ? 1 : kPairs)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Folders().fine.empty()) std::filesystem::remove_all(Folders().fine);
  if (!Folders().textured.empty()) std::filesystem::remove_all(Folders().textured);
  return 0;
}
