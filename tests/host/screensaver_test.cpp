// The entry points and the frame driver, driven as a host drives them, on the
// trace device.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crt/crt.h"
#include "effects/animation_effect.h"
#include "host/exports.h"
#include "host/state.h"
#include "trace/trace_device.h"
#include "water/water_surface.h"

namespace fs = std::filesystem;
using rillora::State;

namespace {

// Runs the plug-in through its entry points as a host would, then checks the shared State() and
// the calls recorded by a trace device. The order is Create, which hands over device, viewport and
// add-on path, then Start, which builds the water and effects, Render once a frame, and Stop,
// which releases the run. State() outlives a single test, so the fixture stops any run before and
// after each one. Tests without the fixture check values that need no device. Floats that must
// match exactly are compared by their bits.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// A host: a temporary add-on folder with the given presets, a trace device,
// and the callback table.
class HostFixture : public ::testing::Test {
 protected:
  // Stop comes first because a run left in the shared state would otherwise carry over into this
  // test. The folder is removed before it is created, so files of an aborted earlier run cannot
  // act as presets.
  void SetUp() override {
    Stop();
    crt::ClearRandScript();
    // The test's name is part of the folder name, so two tests do not write into each other's
    // presets.
    addon_ = fs::temp_directory_path() /
             ("rillora-host-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(addon_);
    fs::create_directories(addon_ / "resources" / "presets");
    // Kept as a member because props_.addonPath points into this string; a temporary would leave
    // that pointer dangling.
    addonText_ = addon_.string();
    device_ = trace::MakeTraceDevice();
    get_addon(&callbacks_);
  }

  // Order matters: Stop releases what the run made while the device still exists, then the shared
  // pointer is cleared, and only then is the device let go. Otherwise the Stop in the next SetUp
  // could meet a dead device.
  void TearDown() override {
    Stop();
    crt::ClearRandScript();
    State().device = nullptr;
    device_.reset();
    fs::remove_all(addon_);
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // Create or Start can look for it.
  void WritePreset(const std::string& name, const std::string& xml) {
    std::ofstream(addon_ / "resources" / "presets" / (name + ".xml")) << xml;
  }

  // Starts from a fresh record, so nothing from an earlier call in the same test leaks in. Returns
  // Create's own result, which the tests expect to be 3 when a record is given and 4 when it is
  // null.
  int32_t CreateWith(int32_t width, int32_t height, float ratio) {
    props_ = ScreensaverProps{};
    props_.device = device_.get();
    props_.viewportWidth = width;
    props_.viewportHeight = height;
    props_.pixelRatio = ratio;
    props_.addonPath = addonText_.c_str();
    return Create(nullptr, &props_);
  }

  std::vector<trace::TraceCall> CallsOfFrame(int32_t frame) const {
    std::vector<trace::TraceCall> out;
    for (const trace::TraceCall& call : device_->Calls())
      if (call.frame == frame) out.push_back(call);
    return out;
  }

  // Render raises frameCount, so the device is told the coming number beforehand: the first frame
  // after Start is tagged 1, and CallsOfFrame(1) finds its calls.
  void RenderFrames(int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
      device_->SetFrame(State().frameCount + 1);
      callbacks_.Render();
    }
  }

  fs::path addon_;
  std::string addonText_;
  trace::TraceDevicePtr device_;
  ScreensaverCallbacks callbacks_{};
  ScreensaverProps props_{};
};

// The rule is width * ratio / height > 1.5. For example 720 x 480 at 1.01 gives 1.515 and is wide,
// while 1080 x 1920 at 2.0 gives 1.125 and is not. The wide factor is about 0.75019, so a plain
// 0.75 would fail.
TEST(AspectRule, WideViewportsOnlyAboveOnePointFive) {
  struct Case {
    int32_t width, height;
    float ratio;
    uint32_t expectedBits;
  };
  const Case cases[] = {
      {1920, 1080, 1.0f, 0x3F400C4Bu},  // 1.777...: wide, and not 0.75
      {1280, 1024, 1.0f, 0x3F800000u},
      {720, 480, 1.0f, 0x3F800000u},    // exactly 1.5 is not wide
      {720, 480, 1.01f, 0x3F400C4Bu},   // the ratio takes part
      {1080, 1920, 2.0f, 0x3F800000u},
      {640, 0, 1.0f, 0x3F400C4Bu},      // w * r / 0 = +infinity: wide
      {0, 0, 1.0f, 0x3F800000u},        // 0 / 0 is not a number: not wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(Bits(rillora::AspectFactorFor(c.width, c.height, c.ratio)), c.expectedBits);
  }
}

// Runs without the fixture, so these answers must not depend on a device or a prior Create, and
// must be the same after Destroy.
TEST(StatusValues, HoldAtAnyTime) {
  EXPECT_EQ(GetStatus(), 0);
  EXPECT_TRUE(HasSettings());
  EXPECT_EQ(Create(nullptr, nullptr), 4);
  Destroy();
  EXPECT_EQ(GetStatus(), 0);
  EXPECT_TRUE(HasSettings());
}

// The table starts zeroed, so a non-null entry shows that get_addon filled it. Comparing Start
// with Render catches one function wired to both slots.
TEST(CallbackTable, HoldsStartRenderExtraAndIgnoresNull) {
  ScreensaverCallbacks table{};
  get_addon(&table);
  EXPECT_NE(table.Start, nullptr);
  EXPECT_NE(table.Render, nullptr);
  EXPECT_NE(table.Extra, nullptr);
  EXPECT_NE(table.Start, table.Render);
  table.Extra();
  get_addon(nullptr);  // must not crash
}

// Fields are given values other than their defaults first, so both a missed reset and a reset too
// many would show.
TEST(RunFields, ResetTouchesExactlyTheRunFields) {
  rillora::ScreensaverState s;
  s.paletteMode = 2;
  s.pixelRatio = 1.25f;
  s.shininess = 0.9f;
  s.effectIndex = 4;
  s.effectFixed = true;
  s.frameCount = 77;
  s.nextEffectFrame = 900;
  s.textureChangeFrames = 90;
  s.effectCount = 5;
  s.aspectFactor = 1.0f;
  s.wireframe = true;
  s.textureMode = true;
  std::snprintf(s.textureName, sizeof s.textureName, "a.png");
  std::snprintf(s.textureFolder, sizeof s.textureFolder, "pictures");
  s.settingsCount = 1;
  s.viewportWidth = 800;
  s.viewportHeight = 600;
  s.lightDirection = rillora::Vector3{1.0f, 2.0f, 3.0f};
  s.addonPath = "/addon";

  s.ResetRunFields();

  EXPECT_EQ(s.water, nullptr);
  EXPECT_EQ(s.effectIndex, 0);
  EXPECT_FALSE(s.effectFixed);
  EXPECT_EQ(s.frameCount, 0);
  EXPECT_EQ(s.nextEffectFrame, 0);
  EXPECT_EQ(s.textureChangeFrames, 0);
  EXPECT_EQ(s.effectCount, 0);
  // Compared as bits because -0.0 equals 0.0 as a float and would slip through.
  EXPECT_EQ(Bits(s.aspectFactor), 0u);
  EXPECT_FALSE(s.wireframe);
  EXPECT_FALSE(s.textureMode);
  EXPECT_STREQ(s.textureName, "");
  EXPECT_STREQ(s.textureFolder, "");

  // These must survive: Start can be called again without another Create, so the viewport and
  // add-on path it was handed cannot be wiped with the run.
  EXPECT_EQ(s.paletteMode, 2);
  EXPECT_EQ(s.pixelRatio, 1.25f);
  EXPECT_EQ(s.shininess, 0.9f);
  EXPECT_EQ(s.settingsCount, 1u);
  EXPECT_EQ(s.viewportWidth, 800);
  EXPECT_EQ(s.viewportHeight, 600);
  EXPECT_EQ(s.lightDirection.z, 3.0f);
  EXPECT_EQ(s.addonPath, "/addon");
}

// Uses a new object rather than State(), which earlier tests may have changed.
TEST(InitialState, MatchesLibraryLoad) {
  const rillora::ScreensaverState s;
  EXPECT_EQ(s.shininess, 0.4f);
  EXPECT_EQ(s.paletteMode, 0);
  EXPECT_EQ(s.device, nullptr);
  EXPECT_EQ(s.texture, nullptr);
  EXPECT_TRUE(s.addonPath.empty());
  EXPECT_TRUE(s.settingsList.empty());
  EXPECT_EQ(s.presetSetting.type, 2);
  EXPECT_EQ(s.presetSetting.id, "preset");
  EXPECT_EQ(s.presetSetting.label, "30000");
}

TEST_F(HostFixture, CreateHandsOverAndReturnsThree) {
  WritePreset("calm", "<screensaver></screensaver>");
  EXPECT_EQ(CreateWith(1280, 720, 1.0f), 3);
  EXPECT_EQ(State().device, device_.get());
  EXPECT_EQ(State().viewportWidth, 1280);
  EXPECT_EQ(State().viewportHeight, 720);
  EXPECT_EQ(State().pixelRatio, 1.0f);
  EXPECT_EQ(State().addonPath, addonText_);
}

TEST_F(HostFixture, CreateWithoutRecordChangesNothing) {
  WritePreset("calm", "<screensaver></screensaver>");
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  // A copy, not a reference, so the later comparison is against the list as it was before the
  // refused call.
  const auto entriesBefore = State().presetSetting.entries;
  State().presetSetting.current = 0;

  EXPECT_EQ(Create(nullptr, nullptr), 4);
  EXPECT_EQ(State().addonPath, addonText_);
  EXPECT_EQ(State().device, device_.get());
  EXPECT_EQ(State().presetSetting.entries, entriesBefore);
}

// There is no Start here, so the empty call list shows that neither Create nor a Stop without a
// run touches the device.
TEST_F(HostFixture, StopBeforeStartAndTwiceDoesNothing) {
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  Stop();
  Stop();
  EXPECT_EQ(State().water, nullptr);
  EXPECT_EQ(State().effects[0], nullptr);
  EXPECT_EQ(State().texture, nullptr);
  EXPECT_TRUE(device_->Calls().empty());
}

TEST_F(HostFixture, RenderOutsideARunDoesNothing) {
  callbacks_.Render();  // before any Create or Start
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  callbacks_.Render();  // before Start
  callbacks_.Start();
  RenderFrames(2);
  Stop();
  // Drops the calls of the finished run, so anything recorded from here on can only come from the
  // Render after Stop.
  device_->ClearCalls();
  const int32_t frames = State().frameCount;
  callbacks_.Render();  // after Stop
  EXPECT_TRUE(device_->Calls().empty());
  EXPECT_EQ(State().frameCount, frames);
}

// The second Create and Start must replace the first factor: 1920 / 1080 is wide, 1280 / 1024 =
// 1.25 is not and gives 1.0.
TEST_F(HostFixture, StartSetsTheAspectFactorFromTheViewport) {
  ASSERT_EQ(CreateWith(1920, 1080, 1.0f), 3);
  callbacks_.Start();
  EXPECT_EQ(Bits(State().aspectFactor), 0x3F400C4Bu);
  Stop();
  ASSERT_EQ(CreateWith(1280, 1024, 1.0f), 3);
  callbacks_.Start();
  EXPECT_EQ(Bits(State().aspectFactor), 0x3F800000u);
}

TEST_F(HostFixture, StartBuildsARunAndStopReleasesIt) {
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  callbacks_.Start();
  ASSERT_NE(State().water, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_NE(State().effects[k], nullptr) << k;
  // Six effects fill slots 0 to 5, and the slot after them stays null.
  EXPECT_EQ(State().effects[6], nullptr);
  EXPECT_EQ(State().effectCount, 6);
  EXPECT_EQ(State().frameCount, 0);
  // Zero means a change is already due, so a rotating run switches effect in its first frame.
  EXPECT_EQ(State().nextEffectFrame, 0);

  Stop();
  EXPECT_EQ(State().water, nullptr);
  for (int k = 0; k <= 6; ++k) EXPECT_EQ(State().effects[k], nullptr) << k;
  // The vertex buffer the water created was released with it.
  int creates = 0, releases = 0;
  for (const trace::TraceCall& call : device_->Calls()) {
    if (call.call == "CreateVertexBuffer") ++creates;
    if (call.call == "IDirect3DVertexBuffer9::Release") ++releases;
  }
  EXPECT_EQ(creates, 1);
  EXPECT_GE(releases, 1);
}

TEST_F(HostFixture, StartTwiceReleasesThePreviousRun) {
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  callbacks_.Start();
  // Only good for the null check: the second Start releases this object, so the pointer must not
  // be followed afterwards.
  const rillora::WaterSurface* first = State().water.get();
  ASSERT_NE(first, nullptr);
  callbacks_.Start();
  ASSERT_NE(State().water, nullptr);
  Stop();
  int creates = 0, releases = 0;
  for (const trace::TraceCall& call : device_->Calls()) {
    if (call.call == "CreateVertexBuffer") ++creates;
    if (call.call == "IDirect3DVertexBuffer9::Release") ++releases;
  }
  // Each run creates one vertex buffer and releases it once. Had the second Start dropped the
  // first run without releasing it, there would be two creates but one release.
  EXPECT_EQ(creates, 2);
  EXPECT_EQ(releases, 2);
}

// Create accepts a record with a null device and still returns 3; it is Start that builds nothing.
// Render and Stop must then cope with the missing run. The record is filled by hand because
// CreateWith always passes the device.
TEST_F(HostFixture, StartWithoutDeviceBuildsNothing) {
  props_ = ScreensaverProps{};
  props_.viewportWidth = 640;
  props_.viewportHeight = 480;
  props_.pixelRatio = 1.0f;
  props_.addonPath = addonText_.c_str();
  ASSERT_EQ(Create(nullptr, &props_), 3);
  callbacks_.Start();
  EXPECT_EQ(State().water, nullptr);
  callbacks_.Render();
  Stop();
}

TEST_F(HostFixture, EachFrameClearsDepthFirstThenDrawsAfterTheScene) {
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  // Tags the calls made by Start as frame 0, so they do not count as part of frame 1.
  device_->SetFrame(0);
  callbacks_.Start();
  RenderFrames(2);
  for (int32_t frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE(frame);
    const auto calls = CallsOfFrame(frame);
    ASSERT_FALSE(calls.empty());
    const trace::TraceCall& clear = calls.front();
    ASSERT_EQ(clear.call, "Clear");
    // Count 0 with null rectangles means the whole viewport, and the depth flag alone leaves the
    // colour target as it was.
    EXPECT_EQ(clear.Int("Count"), 0);
    EXPECT_TRUE(clear.IsNull("pRects"));
    EXPECT_EQ(clear.Int("Flags"), D3DCLEAR_ZBUFFER);
    EXPECT_EQ(clear.Int("Color"), 0);
    EXPECT_EQ(Bits(clear.Float("Z")), Bits(1.0f));
    EXPECT_EQ(clear.Int("Stencil"), 0);
    // Only the depth buffer is cleared, once; the scene set-up comes before
    // the first strip is drawn.
    size_t firstDraw = calls.size(), lastSetup = 0;
    int clears = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
      if (calls[k].call == "Clear") ++clears;
      if (calls[k].call == "SetLight" || calls[k].call == "SetTransform" || calls[k].call == "SetRenderState")
        lastSetup = k;
      // calls.size() stands for "no draw seen yet", so only the first DrawPrimitive is kept.
      if (calls[k].call == "DrawPrimitive" && firstDraw == calls.size()) firstDraw = k;
    }
    EXPECT_EQ(clears, 1);
    EXPECT_LT(lastSetup, firstDraw);
    // This also guarantees that a draw exists; without one, firstDraw would stay at calls.size()
    // and the comparison above would pass for nothing.
    EXPECT_EQ(calls.back().call, "DrawPrimitive");
  }
  EXPECT_EQ(State().frameCount, 2);
}

TEST_F(HostFixture, RotatingRunStartsTheEffectAfterTheDrawnIndex) {
  ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
  // Set after Create and right before Start, so the scripted number goes to Start's choice of
  // effect.
  crt::SetRandScript({32765});  // Start's draw: 32765 % 6 = 5
  callbacks_.Start();
  crt::ClearRandScript();
  EXPECT_FALSE(State().effectFixed);
  EXPECT_EQ(State().effectIndex, 5);
  RenderFrames(1);
  EXPECT_EQ(State().effectIndex, 0);  // (5 + 1) % 6
  // The next change lies beyond frame 1, so the effect does not switch on every frame.
  EXPECT_GT(State().nextEffectFrame, 1);
}

TEST_F(HostFixture, FixedEffectStaysAndAnUnknownIndexRotates) {
  struct Case {
    const char* text;
    bool fixed;
    int32_t index;
  };
  // The -1 index of the rotating cases is never compared; their starting effect is random.
  const Case cases[] = {{"3", true, 3}, {"5", true, 5}, {"99", false, -1}, {"-1", false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, so the preset named "only" is the single one that can be chosen.
    fs::remove_all(addon_ / "resources" / "presets");
    fs::create_directories(addon_ / "resources" / "presets");
    WritePreset("only", std::string("<screensaver><effect>") + c.text + "</effect></screensaver>");
    ASSERT_EQ(CreateWith(1280, 720, 1.0f), 3);
    callbacks_.Start();
    EXPECT_EQ(State().effectFixed, c.fixed);
    if (c.fixed) {
      EXPECT_EQ(State().effectIndex, c.index);
    }
    // Holds for rotating runs too: the index selects one of the six effects, so 99 or -1 must not
    // reach it.
    EXPECT_GE(State().effectIndex, 0);
    EXPECT_LT(State().effectIndex, 6);
    const int32_t before = State().effectIndex;
    RenderFrames(3);
    if (c.fixed) {
      EXPECT_EQ(State().effectIndex, before);
    } else {
      // Three frames but one step: the change falls in frame 1 and the next is scheduled later.
      // Starting from 5, the index ends at 0.
      EXPECT_EQ(State().effectIndex, (before + 1) % 6);
    }
    Stop();
  }
}

}  // namespace
