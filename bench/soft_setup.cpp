// Benchmarks of the software device's triangle set-up alone: screen mapping
// of the vertices, culling and the edge and plane set-up of every triangle
// of a fine strip mesh, as the device runs them for one draw after another.
//
// The mesh is the shape the plug-in draws at quality 300 at 1920 x 1080: 345
// strips of 518 triangles over a pool seen at a slant, so rows shrink toward
// the horizon and most triangles are a few pixels big. Vertices are made once;
// the loop times only set-up ("triangles" is submitted triangles per second).
//
//   taskset -c 7 build/release/bench/bench_soft_setup --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "soft/assembly.h"
#include "soft/setup.h"

namespace {

constexpr int kColumns = 260;  // vertices per strip row: 518 triangles
constexpr int kRows = 346;     // 345 strips
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The clip-space grid: w grows toward the far rows, x reaches a little past
// the sides, small random offsets play the waves, colours vary smoothly.
std::vector<soft::ClipVertex> MakeGrid() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.0015f, 0.0015f);
  std::vector<soft::ClipVertex> grid(static_cast<size_t>(kColumns) * kRows);
  for (int r = 0; r < kRows; ++r) {
    const float t = static_cast<float>(r) / (kRows - 1);  // 0 near, 1 far
    const float w = 1.0f + 3.0f * t;
    const float ndcY = -1.1f + 1.9f * (t * 4.0f / (1.0f + 3.0f * t));
    for (int c = 0; c < kColumns; ++c) {
      const float s = static_cast<float>(c) / (kColumns - 1);
      const float ndcX = (s * 2.0f - 1.0f) * (1.15f - 0.3f * t);
      soft::ClipVertex& v = grid[static_cast<size_t>(r) * kColumns + c];
      v.x = (ndcX + jitter(rng)) * w;
      v.y = (ndcY + jitter(rng)) * w;
      v.z = (0.2f + 0.7f * t) * w;
      v.w = w;
      for (int k = 0; k < soft::kAttrCount; ++k) v.attr[k] = 0.25f + 0.5f * s * (k % 3 == 0 ? t : 1.0f - t);
      v.attr[soft::AttrIndex(soft::kPlaneA)] = 1.0f;
      v.attr[soft::AttrIndex(soft::kPlaneU)] = s;
      v.attr[soft::AttrIndex(soft::kPlaneV)] = t;
      v.valid = true;
    }
  }
  return grid;
}

// One strip's vertices in the order a triangle strip takes them.
void StripVertices(const std::vector<soft::ClipVertex>& grid, int row, soft::ClipVertex* out) {
  for (int c = 0; c < kColumns; ++c) {
    out[2 * c] = grid[static_cast<size_t>(row) * kColumns + c];
    out[2 * c + 1] = grid[static_cast<size_t>(row + 1) * kColumns + c];
  }
}

void BM_FineMeshSetup(benchmark::State& state) {
  const std::vector<soft::ClipVertex> grid = MakeGrid();
  constexpr int kStripVertices = 2 * kColumns;
  std::vector<soft::ClipVertex> strips(static_cast<size_t>(kRows - 1) * kStripVertices);
  for (int r = 0; r + 1 < kRows; ++r) StripVertices(grid, r, &strips[static_cast<size_t>(r) * kStripVertices]);

  soft::AssemblyContext ctx;
  ctx.width = kWidth;
  ctx.height = kHeight;
  ctx.planeMask = soft::PlaneBit(soft::kPlaneR) | soft::PlaneBit(soft::kPlaneG) | soft::PlaneBit(soft::kPlaneB) |
                  soft::PlaneBit(soft::kPlaneA) | soft::PlaneBit(soft::kPlaneSR) | soft::PlaneBit(soft::kPlaneSG) |
                  soft::PlaneBit(soft::kPlaneSB);
  ctx.cullMode = static_cast<uint32_t>(state.range(0));
  // frame:1 is like the device: one output list per draw, all kept until
  // the frame is drawn, so set-up writes the whole frame's triangles to
  // memory. frame:0 reuses one list, which stays in cache: set-up's own
  // work alone.
  const bool wholeFrame = state.range(1) != 0;
  std::vector<soft::PrimitiveList> outputs(kRows - 1);
  std::vector<soft::PreparedVertex> prepared(kStripVertices);
  size_t emitted = 0;
  for (auto _ : state) {
    emitted = 0;
    for (int r = 0; r + 1 < kRows; ++r) {
      soft::PrimitiveList& out = outputs[wholeFrame ? static_cast<size_t>(r) : 0];
      out.Clear();
      soft::PrepareVertices(ctx, &strips[static_cast<size_t>(r) * kStripVertices], kStripVertices, prepared.data());
      for (int k = 0; k + 2 < kStripVertices; ++k) {
        if (k % 2 == 0) {
          soft::SubmitTriangle(ctx, prepared[k], prepared[k + 1], prepared[k + 2], out);
        } else {
          soft::SubmitTriangle(ctx, prepared[k + 1], prepared[k], prepared[k + 2], out);
        }
      }
      emitted += out.triangles.size();
    }
    benchmark::ClobberMemory();
  }
  const double submitted = static_cast<double>(kRows - 1) * (kStripVertices - 2);
  state.counters["emitted"] = static_cast<double>(emitted);
  state.counters["triangles"] = benchmark::Counter(submitted, benchmark::Counter::kIsIterationInvariantRate);
}
// Culling as the plug-in draws (counter-clockwise culled), and none.
BENCHMARK(BM_FineMeshSetup)
    ->ArgNames({"cull", "frame"})
    ->Args({D3DCULL_CCW, 1})
    ->Args({D3DCULL_CCW, 0})
    ->Args({D3DCULL_NONE, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
