// The cost of showing one frame in the preview's X11 window: converting or
// handing over the frame, the request, and the server's copy into the
// window. Each row starts a virtual X server (Xvfb) of its own, with the
// MIT shared-memory extension or without it, and shows a fixed frame in a
// window of the frame's size.
//
// Reported per frame: wall time, the CPU time of this process (all
// threads), and "server_cpu_ms", the CPU time the X server spent (from
// /proc/PID/task/*/schedstat), since a frame costs the machine both.
//
//   cmake --build build/release --target bench_x11_present
//   build/release/bench/bench_x11_present
//
// Rows: x11/<path>/<width>x<height>, path "shm" (shared memory) or "put"
// (XPutImage over the connection, the server lacking the extension).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "x11_target.h"
#include "xvfb_server.h"

namespace {

// The X server's CPU time so far, in seconds: the sum over its threads.
double ServerCpuSeconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0.0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (in >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    closedir(d);
  }
  return total;
}

enum class Path { kShmDirect, kShmCopy, kPut };

// A device whose frame is fixed: what it costs to draw is not presentation.
// It takes lent memory as the software device does, with rows padded to 16
// pixels, or (lends false) never, as the OpenGL device, whose frames are
// copied into the window's image.
class FixedFrameDevice final : public preview::PreviewDevice {
 public:
  FixedFrameDevice(int width, int height, bool lends)
      : width_(width),
        height_(height),
        pitch_((width + 15) & ~15),
        lends_(lends),
        own_(static_cast<size_t>(pitch_) * height) {
    Paint(own_.data());
  }
  IDirect3DDevice9* Device() override { return nullptr; }
  void SetFrame(int) override {}
  void ClearTarget() override {}
  const uint32_t* Pixels() const override { return Rows(); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Finish(std::string*) override { return true; }
  const uint32_t* Rows(int* pitch) const override {
    *pitch = pitch_;
    return Rows();
  }
  int CanvasPitch() const override { return lends_ ? pitch_ : 0; }
  bool DrawInto(uint32_t* rows, std::shared_ptr<void> keeper) override {
    lent_ = rows;
    keeper_ = std::move(keeper);
    if (lent_ != nullptr) Paint(lent_);
    return true;
  }
  const uint32_t* Canvas() const override { return lent_; }

 private:
  const uint32_t* Rows() const { return lent_ != nullptr ? lent_ : own_.data(); }
  void Paint(uint32_t* rows) const {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        rows[static_cast<size_t>(y) * pitch_ + x] = 0xFF000000u | static_cast<uint32_t>(x * 7) << 8 | (y & 0xFF);
      }
    }
  }
  int width_, height_, pitch_;
  bool lends_;
  std::vector<uint32_t> own_;
  uint32_t* lent_ = nullptr;
  std::shared_ptr<void> keeper_;
};

void BM_Show(benchmark::State& state, Path path) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  xvfb_test::XvfbServer server;
  std::vector<std::string> extra;
  if (path == Path::kPut) extra = {"-extension", "MIT-SHM"};
  const std::string name = server.Start("3840x2160x24", 0, extra);
  if (name.empty()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  preview::Options o;
  o.display = preview::DisplayMode::kWindow;
  o.width = width;
  o.height = height;
  o.xDisplay = name;
  std::string error;
  std::unique_ptr<preview::X11Target> target = preview::X11Target::Open(o, &error);
  if (!target) {
    state.SkipWithError(error.c_str());
    server.Stop();
    return;
  }
  {
    // The device goes before the window (as in the preview, it lets go of
    // the lent image first).
    FixedFrameDevice device(width, height, path != Path::kShmCopy);
    auto frame = [&] {
      target->Prepare(device);
      target->Show(device, "");
    };
    frame();
    const bool lent = device.Canvas() != nullptr;
    if (target->SharedMemory() != (path != Path::kPut) || lent != (path == Path::kShmDirect)) {
      state.SkipWithError("the server or the window took another path");
    } else {
      const double serverStart = ServerCpuSeconds(server.Pid());
      for (auto _ : state) frame();
      const double serverCpu = ServerCpuSeconds(server.Pid()) - serverStart;
      state.counters["server_cpu_ms"] =
          benchmark::Counter(serverCpu * 1000.0 / static_cast<double>(state.iterations()));
    }
    device.DrawInto(nullptr, nullptr);
  }
  target.reset();
  server.Stop();
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
}

BENCHMARK_CAPTURE(BM_Show, shm_direct, Path::kShmDirect)->Name("x11/shm-direct")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Show, shm_copy, Path::kShmCopy)->Name("x11/shm-copy")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Show, put, Path::kPut)->Name("x11/put")->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
