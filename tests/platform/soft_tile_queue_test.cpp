// The tile queue on its own: lists of set-up triangles, binned and drawn by
// the tiles, against the same lists drawn one triangle at a time by the
// per-pixel reference (FlushReference). A draw's list has one draw state,
// which the tiles take from the list; a list whose triangles have different
// states must still draw each with its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soft/geometry_types.h"
#include "soft/kernels.h"
#include "soft/render_target.h"
#include "soft/setup.h"
#include "soft/thread_pool.h"
#include "soft/tile_queue.h"

namespace {

constexpr int kWidth = 150;  // three tiles by two, the last ones partial
constexpr int kHeight = 90;

soft::ScreenVertex Corner(float x, float y, float red) {
  soft::ScreenVertex v{};
  v.sx = x;
  v.sy = y;
  v.fx = static_cast<int32_t>(x * soft::kSubpixelScale);
  v.fy = static_cast<int32_t>(y * soft::kSubpixelScale);
  v.q[soft::kPlaneInvW] = 1.0f;
  v.q[soft::kPlaneZ] = 0.5f;
  v.q[soft::kPlaneR] = red;
  v.q[soft::kPlaneG] = 0.25f;
  v.q[soft::kPlaneB] = 1.0f - red;
  v.q[soft::kPlaneA] = 1.0f;
  v.alphaOne = true;
  return v;
}

// State 0 draws every pixel it covers; state 1 tests depth with NEVER and
// draws nothing.
uint32_t AddStates(soft::TileQueue& queue) {
  soft::DrawState draws;
  draws.depth = soft::DepthMode::kOff;
  draws.planeMask = soft::PlaneBit(soft::kPlaneR) | soft::PlaneBit(soft::kPlaneG) | soft::PlaneBit(soft::kPlaneB) |
                    soft::PlaneBit(soft::kPlaneA);
  soft::DrawState never = draws;
  never.depth = soft::DepthMode::kTestWrite;
  never.depthFunc = D3DCMP_NEVER;
  const uint32_t first = queue.AddDrawState(draws);
  queue.AddDrawState(never);
  return first;
}

// Triangles across the tiles' borders, each given its state.
std::vector<soft::TriangleSetup> Triangles(const std::vector<uint32_t>& states, uint32_t firstState) {
  std::vector<soft::TriangleSetup> out;
  for (size_t k = 0; k < states.size(); ++k) {
    soft::AssemblyContext ctx;
    ctx.width = kWidth;
    ctx.height = kHeight;
    ctx.cullMode = D3DCULL_NONE;
    ctx.planeMask = soft::PlaneBit(soft::kPlaneR) | soft::PlaneBit(soft::kPlaneG) | soft::PlaneBit(soft::kPlaneB) |
                    soft::PlaneBit(soft::kPlaneA);
    ctx.drawState = firstState + states[k];
    const float dx = 37.0f * static_cast<float>(k);
    soft::TriangleSetup t;
    EXPECT_TRUE(soft::SetupTriangle(ctx, Corner(3.5f + dx, 2.25f, 0.1f), Corner(70.0f + dx, 20.0f, 0.9f),
                                    Corner(20.0f + dx, 85.5f, 0.5f), &t));
    out.push_back(t);
  }
  return out;
}

std::vector<uint32_t> Draw(const std::vector<uint32_t>& states, bool reference) {
  soft::TargetBuffers target;
  target.Resize(kWidth, kHeight);
  soft::TileQueue queue;
  queue.Resize(kWidth, kHeight);
  const uint32_t first = AddStates(queue);
  queue.AddClear(soft::ClearCommand{D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0, 0, kWidth, kHeight});
  const std::vector<soft::TriangleSetup> triangles = Triangles(states, first);
  soft::PrimitiveBins bins;
  queue.BinTriangles(triangles.data(), triangles.size(), &bins);
  queue.AddTriangles(triangles.data(), triangles.size(), &bins);
  if (reference) {
    queue.FlushReference(target.View());
  } else {
    soft::ThreadPool pool(1);
    double binSeconds = 0.0, tileSeconds = 0.0;
    queue.Flush(pool, target.View(), true, &binSeconds, &tileSeconds);
  }
  const uint32_t* p = target.CompactColour();
  return std::vector<uint32_t>(p, p + static_cast<size_t>(kWidth) * kHeight);
}

TEST(SoftTileQueue, EveryTriangleOfAListDrawsWithItsOwnState) {
  const struct {
    const char* name;
    std::vector<uint32_t> states;  // 0 draws, 1 draws nothing
  } cases[] = {
      {"one state that draws", {0, 0, 0}},
      {"one state that draws nothing", {1, 1, 1}},
      {"drawing first, then not", {0, 1, 1}},
      {"not drawing first, then drawing", {1, 0, 0}},
      {"alternating", {1, 0, 1}},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> tiles = Draw(c.states, false);
    const std::vector<uint32_t> reference = Draw(c.states, true);
    int drawn = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
      ASSERT_EQ(tiles[i], reference[i]) << c.name << ", pixel " << i % kWidth << ", " << i / kWidth;
      drawn += tiles[i] != 0xFF102030u ? 1 : 0;
    }
    bool anyDraws = false;
    for (uint32_t s : c.states) anyDraws = anyDraws || s == 0;
    EXPECT_EQ(drawn > 0, anyDraws) << c.name;
  }
}

}  // namespace
