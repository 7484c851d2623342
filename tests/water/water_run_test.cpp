// The whole plug-in through its entry points on a trace device: three frames
// of a run on a wide viewport with an empty add-on folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/exports.h"
#include "host/state.h"
#include "trace/trace_device.h"
#include "water/water_test_support.h"
#include "plugin_host_support.h"

namespace rillora {
namespace {

using testing::Bits;
using trace::TraceCall;

class WaterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rillora-water-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    Stop();
    // Hands over no device, as a host does when it is done with its own, so
    // the plug-in keeps no pointer to the trace device after it is gone.
    ScreensaverProps none = plugin_host::PropsFor(nullptr, 1920, 1080, folder_.c_str());
    Create(nullptr, &none);
    rmdir(folder_.c_str());
  }

  // The calls of one frame, in order.
  std::vector<TraceCall> Frame(int32_t frame) const {
    std::vector<TraceCall> out;
    for (const TraceCall& c : device_->Calls())
      if (c.frame == frame) out.push_back(c);
    return out;
  }

  std::string folder_;
  trace::TraceDevicePtr device_ = trace::MakeTraceDevice();
};

TEST_F(WaterRun, ThreeFramesOnAWideViewportDrawTheSizedGridAfterTheSetUp) {
  ScreensaverProps props = plugin_host::PropsFor(device_.get(), 1920, 1080, folder_.c_str());
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ASSERT_NE(callbacks.Start, nullptr);
  ASSERT_NE(callbacks.Render, nullptr);
  ASSERT_EQ(Create(nullptr, &props), kStatusCreated);

  device_->SetFrame(0);
  callbacks.Start();
  ASSERT_NE(State().water, nullptr);
  EXPECT_EQ(State().water->cellsX, 57);
  EXPECT_EQ(State().water->cellsY, 43);
  const auto created = trace::CallsNamed(Frame(0), "CreateVertexBuffer");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].Int("Length"), 43 * 2 * 28);

  for (int32_t n = 1; n <= 3; ++n) {
    device_->SetFrame(n);
    callbacks.Render();
  }

  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    const auto calls = Frame(n);
    ASSERT_GE(calls.size(), 15u);
    EXPECT_EQ(calls[0].call, "Clear");
    EXPECT_EQ(calls[0].Int("Count"), 0);
    EXPECT_EQ(calls[0].Int("Flags"), D3DCLEAR_ZBUFFER);
    EXPECT_EQ(calls[0].Int("Color"), 0);
    EXPECT_EQ(Bits(calls[0].Float("Z")), Bits(1.0f));
    EXPECT_EQ(calls[0].Int("Stencil"), 0);
    EXPECT_EQ(calls[1].call, "SetLight");
    EXPECT_EQ(calls[7].call, "SetMaterial");
    EXPECT_EQ(calls[14].call, "SetRenderState");
    EXPECT_EQ(calls[14].Int("State"), D3DRS_FILLMODE);
    // Then only the strips: Lock, Unlock, SetFVF, SetStreamSource, DrawPrimitive.
    EXPECT_EQ(calls.size(), 15u + 56u * 5u);
    const auto draws = trace::CallsNamed(calls, "DrawPrimitive");
    ASSERT_EQ(draws.size(), 56u);
    for (const TraceCall& d : draws) ASSERT_EQ(d.vertices.size(), 86u);
  }
  // The first frame shows the untouched water: the unseeded run's first
  // effect launches its bullets from beyond the edge, so nothing has reached
  // the grid yet.
  for (const TraceCall& d : trace::CallsNamed(Frame(1), "DrawPrimitive")) {
    for (const trace::TraceVertex& v : d.vertices) {
      ASSERT_EQ(v.Float(2), 0.0f);
      ASSERT_EQ(v.Float(3), 0.0f);
      ASSERT_EQ(v.Float(4), 0.0f);
      ASSERT_EQ(Bits(v.Float(5)), Bits(1.0f));
      ASSERT_EQ(v.Uint(6), 0xFF808080u);
    }
  }
  device_->ClearCalls();
}

}  // namespace
}  // namespace rillora
