// The vertex cache of a geometry thread (VertexCache): a sequence of draws
// through it gives every draw exactly the results ProcessVertices gives it
// alone, bit for bit, whether the cache takes a column from the last draw or
// not; and it does take it for strips of a grid drawn column after column
// (else it is no faster). The fixture is a small lit grid with a specular
// highlight, drawn as one strip per column like the water mesh.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "soft/kernels.h"
#include "soft/vertex_stage.h"
#include "soft_test_support.h"

namespace {

using soft::ClipVertex;

struct GridVertex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t diffuse;
};
constexpr DWORD kGridFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
constexpr int kColumns = 6;
constexpr int kRows = 13;  // 26 vertices a strip: no whole number of lane groups

// Node (i, j) of a bumpy grid; every node differs from every other.
GridVertex Node(int i, int j) {
  const float h = 0.1f * static_cast<float>((i * 7 + j * 3) % 5);
  return GridVertex{static_cast<float>(i) * 0.4f - 1.0f, static_cast<float>(j) * 0.3f - 2.0f, h,
                    0.1f * static_cast<float>(i % 3) - 0.1f, 0.05f * static_cast<float>(j % 4), -1.0f,
                    0xFF000000u | static_cast<uint32_t>(i * 40) << 16 | static_cast<uint32_t>(j * 19)};
}

// Strip i as the water mesh lays it out: (i, 0), (i + 1, 0), (i, 1), ...;
// swapped, (i + 1, j) comes first in each pair.
std::vector<GridVertex> Strip(int i, bool swapped) {
  std::vector<GridVertex> v;
  for (int j = 0; j < kRows; ++j) {
    v.push_back(Node(swapped ? i + 1 : i, j));
    v.push_back(Node(swapped ? i : i + 1, j));
  }
  return v;
}

soft::DeviceState LitState(float power) {
  soft::DeviceState state;
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = {0.8f, 0.8f, 0.9f, 1.0f};
  light.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Position = {0.5f, -1.0f, -3.0f};
  light.Range = 100.0f;
  light.Attenuation0 = 1.0f;
  state.lights[0] = {light, true};
  state.render[D3DRS_SPECULARENABLE] = TRUE;
  state.render[D3DRS_LOCALVIEWER] = TRUE;
  state.material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  state.material.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
  state.material.Power = power;
  state.view.m[3][2] = 4.0f;  // the grid in front of the camera
  return state;
}

bool SameBits(const ClipVertex& a, const ClipVertex& b) {
  auto same = [](float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); };
  bool s = same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && same(a.w, b.w) && a.valid == b.valid;
  for (int k = 0; k < soft::kAttrCount; ++k) s = s && same(a.attr[k], b.attr[k]);
  return s;
}

// A draw: its vertices (padded to `stride` bytes each) and the pipeline.
struct Draw {
  std::vector<GridVertex> vertices;
  soft::DeviceState state;
  uint32_t padding = 0;  // bytes after each vertex, filled with junk
  bool shares = false;   // takes a column from the draw before
};

struct Case {
  std::string name;
  std::function<std::vector<Draw>()> draws;
};

// Strips 0 .. n - 1, each after the first sharing a column with the last.
std::vector<Draw> Strips(int n, bool swapped) {
  std::vector<Draw> draws;
  for (int i = 0; i < n; ++i) draws.push_back({Strip(i, swapped), LitState(40.0f), 0, i > 0});
  return draws;
}

std::vector<Draw> Sharing(std::vector<Draw> draws, bool shares) {
  for (size_t d = 1; d < draws.size(); ++d) draws[d].shares = shares;
  return draws;
}

std::vector<Case> Cases() {
  return {
      {"strips column after column", [] { return Strips(kColumns - 1, false); }},
      {"strips with each pair swapped", [] { return Strips(kColumns - 1, true); }},
      {"strips with junk between vertices",
       [] {
         std::vector<Draw> d = Strips(kColumns - 1, false);
         for (Draw& x : d) x.padding = 8;
         return d;
       }},
      {"the same strip twice", [] { return Sharing({Strips(1, false)[0], Strips(1, false)[0]}, false); }},
      {"a node of the shared column moved, first, middle or last",
       [] {
         std::vector<Draw> d = Sharing(Strips(4, false), false);
         d[1].vertices[0].z += 0.25f;                  // (1, 0), strip 0's vertex 1
         d[2].vertices[2 * (kRows / 2)].nx = 0.5f;     // (2, kRows / 2)
         d[3].vertices[2 * (kRows - 1)].diffuse ^= 1;  // (3, kRows - 1)
         return d;
       }},
      {"the pipeline changed between strips",
       [] {
         std::vector<Draw> d = Sharing(Strips(4, false), false);
         d[1].state.material.Power = 41.0f;
         d[2].state.lights[0].light.Position.x += 0.5f;
         d[3].state.render[D3DRS_SPECULARENABLE] = FALSE;
         return d;
       }},
      {"strips of other lengths",
       [] {
         std::vector<Draw> d = Sharing(Strips(3, false), false);
         d[1].vertices.resize(d[1].vertices.size() - 2);
         return d;
       }},
  };
}

TEST(SoftVertexCache, EveryDrawGetsTheResultsItsOwnVerticesGive) {
  const soft::VertexLayout layout = soft::DecodeFvf(kGridFvf);
  ASSERT_EQ(layout.size, sizeof(GridVertex));
  for (const soft::Kernels* kernels : soft_test::KernelTables()) {
    for (const Case& test : Cases()) {
      soft::VertexCache cache;
      const std::vector<Draw> draws = test.draws();
      int lit = 0;
      for (size_t d = 0; d < draws.size(); ++d) {
        const Draw& draw = draws[d];
        const uint32_t stride = layout.size + draw.padding;
        const auto count = static_cast<uint32_t>(draw.vertices.size());
        std::vector<uint8_t> bytes(static_cast<size_t>(stride) * count, static_cast<uint8_t>(0x5A + d));
        for (uint32_t k = 0; k < count; ++k) std::memcpy(&bytes[k * stride], &draw.vertices[k], sizeof(GridVertex));
        soft::VertexPipeline pipe;
        soft::BuildVertexPipeline(draw.state, layout, false, true, 640, 480, &pipe);
        std::vector<ClipVertex> expected(count);
        soft::ProcessVertices(*kernels, pipe, bytes.data(), stride, count, expected.data());
        const ClipVertex* actual = cache.Process(*kernels, pipe, bytes.data(), stride, count);
        for (uint32_t k = 0; k < count; ++k) {
          ASSERT_TRUE(SameBits(expected[k], actual[k]))
              << test.name << ", " << kernels->name << ", draw " << d << ", vertex " << k;
          lit += expected[k].attr[soft::AttrIndex(soft::kPlaneSR)] > 0.0f ? 1 : 0;
        }
        EXPECT_EQ(cache.Computed(), draw.shares ? count / 2 : count) << test.name << ", draw " << d;
      }
      EXPECT_GT(lit, 0) << test.name << ": the fixture should show highlights";
    }
  }
}

}  // namespace
