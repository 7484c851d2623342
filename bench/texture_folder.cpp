// A texture change from a picture folder of 50,000 entries, on the trace
// device: with the run's kept listing (the folder listed once, then one
// look at its time per change) and without (listed at every change). The
// entries are empty files, so every pick fails to load and the figure is
// the folder's cost alone.
//
//   build/release/bench/bench_texture_folder
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/texture.h"
#include "trace/trace_device.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 50000;

// The add-on folder with its folder of pictures, made once for the program
// and dated an hour back, so that a kept listing counts as settled.
const fs::path& AddonFolder() {
  static const fs::path folder = [] {
    const fs::path root = fs::temp_directory_path() / ("rillora-bench-pictures-" + std::to_string(::getpid()));
    fs::create_directories(root / "pics");
    for (int k = 0; k < kEntries; ++k) std::ofstream(root / "pics" / ("picture-" + std::to_string(k) + ".png"));
    fs::last_write_time(root / "pics", fs::file_time_type::clock::now() - std::chrono::hours(1));
    return root;
  }();
  return folder;
}

void BM_ChangeFromLargeFolder(benchmark::State& state) {
  const bool keepListing = state.range(0) != 0;
  const std::string addon = AddonFolder().string();
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  device->SetRecording(false);
  rillora::ComPtr<IDirect3DTexture9> texture;
  rillora::PictureFolderListing listing;
  const rillora::TextureSource source{addon, "", "pics"};
  for (auto _ : state) rillora::ChangeTexture(device.get(), source, texture, keepListing ? &listing : nullptr);
  state.SetLabel(keepListing ? "listing kept" : "listed every change");
}

}  // namespace

BENCHMARK(BM_ChangeFromLargeFolder)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(AddonFolder(), ignored);
  return 0;
}
