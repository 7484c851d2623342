// The water's per-frame cost: Update (wave step and normals) and Draw (fill
// and draw every strip) into the trace device with recording off, on square
// grids of 50, 200 and 500 nodes a side. Reported as nodes per second.
//
// BM_WaterStepReference is the plain node-by-node sweep that Update's fast
// step must match bit for bit; BM_WaterUpdate/<n> reports "vs_reference",
// the plain sweep's time per step divided by Update's, the two run
// alternately on twin surfaces. BM_WaterUpdateBaseline does the same with
// the baseline (non-AVX2) kernels forced.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_water_surface
//   build/release/bench/bench_water_surface --benchmark_filter='Update|Reference'
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "host/state.h"
#include "trace/trace_device.h"
#include "water/water_step_kernels.h"
#include "water/water_surface.h"

namespace {

using rillora::WaterSurface;

// A trace device that records nothing, and a surface of n x n nodes on it
// with a few dents so the step does real work.
struct Fixture {
  explicit Fixture(int n, bool textured) {
    device->SetRecording(false);
    water = std::make_unique<WaterSurface>(device.get(), -10.0f, 10.0f, -10.0f, 10.0f, n, n, 0.0f, 0.5f, 0.05f, 1.0f, textured);
    water->DisturbPoint(0.0f, 0.0f, 3.0f, -1.0f, 0xFF3366CCu);
    water->DisturbLine(-8.0f, -5.0f, 7.0f, 6.0f, 1.0f, 0.5f, 0.5f, 0xFFCC6633u);
    water->Update();
  }
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  std::unique_ptr<WaterSurface> water;
};

void SetNodeRate(benchmark::State& state, int n) {
  state.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n * n, benchmark::Counter::kIsRate);
}

// Update on one surface, and the plain sweep on a twin, alternately: the
// benchmark's time is Update's alone; "vs_reference" is the sum of the
// sweep's times over the sum of Update's, both taken step by step in the same
// iterations so that a change in the machine's load hits both alike. The twins
// must also end with the same heights (the tests check every bit).
void RunUpdate(benchmark::State& state, bool baseline) {
  using Clock = std::chrono::steady_clock;
  const int n = static_cast<int>(state.range(0));
  rillora::ForceBaselineWaterStepKernels(baseline);
  Fixture fast(n, false);
  Fixture reference(n, false);
  Clock::duration fastTime{};
  Clock::duration referenceTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    fast.water->Update();
    const auto middle = Clock::now();
    state.PauseTiming();
    reference.water->StepReference(rillora::kWaterTimeStep);
    referenceTime += Clock::now() - middle;
    fastTime += middle - start;
    state.ResumeTiming();
    benchmark::DoNotOptimize(fast.water->Cell(n / 2, n / 2).height);
  }
  rillora::ForceBaselineWaterStepKernels(false);
  if (fast.water->Cell(n / 3, n / 2).height != reference.water->Cell(n / 3, n / 2).height) {
    state.SkipWithError("Update and the plain sweep disagree");
  }
  SetNodeRate(state, n);
  state.counters["vs_reference"] =
      std::chrono::duration<double>(referenceTime).count() / std::chrono::duration<double>(fastTime).count();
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
    f.water->Draw(f.device.get());
    benchmark::ClobberMemory();
  }
  SetNodeRate(state, n);
}

// The step's sizes: 40 and 110 a side hold about the nodes of the presets
// of lowest and highest quality the add-on ships (quality q gives about
// q * q nodes), 50, 200 and 500 the sizes the figures were first taken at.
BENCHMARK(BM_WaterStepReference)->Arg(40)->Arg(50)->Arg(110)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterUpdate)->Arg(40)->Arg(50)->Arg(110)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterUpdateBaseline)->Arg(40)->Arg(50)->Arg(110)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterDraw)
    ->ArgsProduct({{50, 200, 500}, {0, 1}})
    ->ArgNames({"n", "textured"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
