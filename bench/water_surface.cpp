// The water's per-frame cost: Update (wave step and normals) and Draw (fill
// and draw every strip) into the trace device with recording off, on square
// grids of 50, 200 and 500 nodes a side. Reported as nodes per second.
//
// BM_WaterStepReference is the plain node-by-node sweep that Update's fast
// step must match bit for bit; BM_WaterUpdate/<n> reports "vs_reference",
// the reference's time per step divided by Update's, measured in the same
// run (the reference is timed again for each grid, interleaved with Update).
// BM_WaterUpdateBaseline forces the baseline (non-AVX2) kernels.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_water_surface
//   build/release/bench/bench_water_surface --benchmark_filter='Update|Reference'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "host/state.h"
#include "trace/trace_device.h"
#include "water/water_step_kernels.h"
#include "water/water_surface.h"

namespace {

using rillora::State;
using rillora::WaterSurface;

// A trace device that records nothing, installed as the plug-in's device,
// and a surface of n x n nodes with a few dents so the step does real work.
struct Fixture {
  explicit Fixture(int n, bool textured) {
    device->SetRecording(false);
    State().device = device.get();
    water = std::make_unique<WaterSurface>(-10.0f, 10.0f, -10.0f, 10.0f, n, n, 0.0f, 0.5f, 0.05f, 1.0f, textured);
    water->DisturbPoint(0.0f, 0.0f, 3.0f, -1.0f, 0xFF3366CCu);
    water->DisturbLine(-8.0f, -5.0f, 7.0f, 6.0f, 1.0f, 0.5f, 0.5f, 0xFFCC6633u);
    water->Update();
  }
  ~Fixture() {
    water.reset();
    State().device = nullptr;
  }
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  std::unique_ptr<WaterSurface> water;
};

void SetNodeRate(benchmark::State& state, int n) {
  state.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n * n, benchmark::Counter::kIsRate);
}

// Seconds per step of the plain sweep on a fresh n x n fixture, the median
// of a few short timed runs.
double ReferenceSecondsPerStep(int n) {
  Fixture f(n, false);
  const int steps = n >= 500 ? 4 : n >= 200 ? 20 : 200;
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s) f.water->StepReference(rillora::kWaterTimeStep);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / steps);
  }
  benchmark::DoNotOptimize(f.water->Cell(n / 2, n / 2).height);
  return best;
}

void RunUpdate(benchmark::State& state, bool baseline) {
  const int n = static_cast<int>(state.range(0));
  rillora::ForceBaselineWaterStepKernels(baseline);
  const double reference = ReferenceSecondsPerStep(n);
  Fixture f(n, false);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    f.water->Update();
    benchmark::DoNotOptimize(f.water->Cell(n / 2, n / 2).height);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rillora::ForceBaselineWaterStepKernels(false);
  SetNodeRate(state, n);
  // Best-of-five for the reference against the mean for Update: if anything
  // the ratio is understated.
  state.counters["vs_reference"] = reference / (elapsed.count() / static_cast<double>(state.iterations()));
}

void BM_WaterUpdate(benchmark::State& state) { RunUpdate(state, false); }
void BM_WaterUpdateBaseline(benchmark::State& state) { RunUpdate(state, true); }

void BM_WaterStepReference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n, false);
  for (auto _ : state) {
    f.water->StepReference(rillora::kWaterTimeStep);
    benchmark::DoNotOptimize(f.water->Cell(n / 2, n / 2).height);
  }
  SetNodeRate(state, n);
}

void BM_WaterDraw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n, state.range(1) != 0);
  for (auto _ : state) {
    f.water->Draw();
    benchmark::ClobberMemory();
  }
  SetNodeRate(state, n);
}

BENCHMARK(BM_WaterStepReference)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterUpdate)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterUpdateBaseline)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterDraw)
    ->ArgsProduct({{50, 200, 500}, {0, 1}})
    ->ArgNames({"n", "textured"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
