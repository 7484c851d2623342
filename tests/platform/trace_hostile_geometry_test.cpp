// The trace device over geometry that overflows (see hostile_geometry.h):
// the draws are recorded, and the record reads back with the vertices'
// bits, NaN and the infinities included.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "hostile_geometry.h"
#include "trace/trace_device.h"

namespace {

TEST(TraceDeviceOverflow, HostileDrawsAreRecordedBitForBit) {
  trace::TraceDevicePtr d = trace::MakeTraceDevice();
  hostile_geometry::SetCamera(d.get(), 1.5f);
  const std::vector<device_test::ColourVertex> hostile = hostile_geometry::Triangles(1, 500);
  EXPECT_EQ(device_test::DrawVertices(d.get(), device_test::kColourFvf, D3DPT_TRIANGLELIST, hostile, 500), D3D_OK);
  std::stringstream json;
  d->WriteJsonLines(json);
  const std::vector<trace::TraceCall> read = trace::ReadJsonLines(json);
  EXPECT_TRUE(read == d->Calls());
  const std::vector<trace::TraceCall> draws = trace::CallsNamed(read, "DrawPrimitive");
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].vertices.size(), hostile.size());
}

}  // namespace
