// bench_soft_vertex_stage: the software device's transform and lighting
// (ProcessVertices) on one thread, for the fine water mesh's case: position,
// normal and diffuse colour, one point light, specular with a power, the
// local viewer, the diffuse material from the vertex colour. The vertices are
// processed in strips of 520, as the device gets them from a 258-node row.
//
//   build/release/bench/bench_soft_vertex_stage --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
//
// Reported as time per vertex ("ns_per_vertex") and vertices per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "soft/kernels.h"
#include "soft/vertex_batch.h"
#include "soft/vertex_stage.h"

namespace {

struct LitVertex {
  float x, y, z, nx, ny, nz;
  uint32_t colour;
};

constexpr uint32_t kStripVertices = 520;
constexpr uint32_t kStrips = 345;

soft::DeviceState FineMeshState(D3DLIGHTTYPE type) {
  soft::DeviceState state;
  // Camera above the pool looking down at a slant, as the plug-in sets it.
  D3DMATRIX view{};
  view._11 = 1.0f;
  view._22 = 0.7071068f;
  view._23 = -0.7071068f;
  view._32 = 0.7071068f;
  view._33 = 0.7071068f;
  view._43 = 17.0f;
  view._44 = 1.0f;
  D3DMATRIX projection{};
  projection._11 = 1.3f;
  projection._22 = 1.73f;
  projection._33 = 1.001f;
  projection._34 = 1.0f;
  projection._43 = -0.1f;
  state.view = view;
  state.projection = projection;
  D3DLIGHT9 light{};
  light.Type = type;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Specular = {0.5882353f, 0.5882353f, 0.5882353f, 1.0f};
  light.Position = {0.0f, -5.0f, 5.0f};
  light.Direction = {0.0f, 0.6f, -0.8f};
  light.Range = 300.0f;
  light.Attenuation0 = 0.5f;
  light.Attenuation1 = 0.02f;
  light.Theta = 1.0f;  // a wide cone for the spot light, with a falloff power
  light.Phi = 2.0f;
  light.Falloff = 2.0f;
  state.lights[0] = soft::LightSlot{light, true};
  D3DMATERIAL9 material{};
  material.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
  material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  material.Specular = {0.5f, 0.5f, 0.5f, 1.0f};
  material.Power = 100.0f;
  state.material = material;
  state.render[D3DRS_LIGHTING] = TRUE;
  state.render[D3DRS_SPECULARENABLE] = TRUE;
  state.render[D3DRS_LOCALVIEWER] = TRUE;
  state.render[D3DRS_NORMALIZENORMALS] = FALSE;
  return state;
}

// A gently rippled grid in the x-y plane, normals leaning towards +z.
std::vector<LitVertex> Strips() {
  std::vector<LitVertex> v;
  v.reserve(static_cast<size_t>(kStrips) * kStripVertices);
  for (uint32_t s = 0; s < kStrips; ++s) {
    for (uint32_t k = 0; k < kStripVertices; ++k) {
      const float x = -10.0f + 20.0f * static_cast<float>(s + (k & 1u)) / kStrips;
      const float y = -10.0f + 20.0f * static_cast<float>(k / 2) / (kStripVertices / 2);
      const float nx = 0.2f * std::sin(3.0f * x + y);
      const float ny = 0.2f * std::cos(2.0f * y - x);
      const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
      v.push_back({x, y, 0.1f * std::sin(x * y), nx / len, ny / len, 1.0f / len, 0xFF2050A0u + (k & 15u)});
    }
  }
  return v;
}

// The device's entry point (the widest lane loop the processor runs), or one
// path on its own: 0 the scalar loop, 1 the baseline lanes, 2 the AVX2 lanes.
void RunFineMesh(benchmark::State& state, D3DLIGHTTYPE light, int path) {
  const soft::DeviceState device = FineMeshState(light);
  const soft::VertexLayout layout = soft::DecodeFvf(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  soft::VertexPipeline pipe;
  soft::BuildVertexPipeline(device, layout, false, true, 1920, 1080, &pipe);
  const std::vector<LitVertex> vertices = Strips();
  std::vector<soft::ClipVertex> out(kStripVertices);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vertices.data());
  for (auto _ : state) {
    for (uint32_t s = 0; s < kStrips; ++s) {
      const uint8_t* strip = bytes + static_cast<size_t>(s) * kStripVertices * sizeof(LitVertex);
      if (path < 0) {
        soft::ProcessVertices(soft::BestKernels(), pipe, strip, sizeof(LitVertex), kStripVertices, out.data());
      } else if (!soft::ProcessVerticesOn(static_cast<soft::VertexPath>(path), pipe, strip, sizeof(LitVertex),
                                          kStripVertices, out.data())) {
        state.SkipWithError("this path does not run on this processor");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  const double count = static_cast<double>(state.iterations()) * kStrips * kStripVertices;
  state.SetItemsProcessed(static_cast<int64_t>(count));
  state.counters["ns_per_vertex"] =
      benchmark::Counter(count * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FineMeshVertices(benchmark::State& state) { RunFineMesh(state, static_cast<D3DLIGHTTYPE>(state.range(0)), -1); }
BENCHMARK(BM_FineMeshVertices)
    ->ArgName("light")
    ->Arg(D3DLIGHT_POINT)
    ->Arg(D3DLIGHT_DIRECTIONAL)
    ->Arg(D3DLIGHT_SPOT)
    ->Unit(benchmark::kMillisecond);

void BM_FineMeshVertexPaths(benchmark::State& state) {
  RunFineMesh(state, D3DLIGHT_POINT, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FineMeshVertexPaths)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
