// The rotation as the host drives it: Start and Render through the callback
// table, on the trace device, with presets written into a scratch add-on
// folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "effects/effect_fixture.h"
#include "effects/effect_bullet.h"
#include "effects/effect_pelu_logo.h"
#include "host/exports.h"
#include "host/state.h"
#include "trace/trace_device.h"
#include "plugin_host_support.h"

namespace effects_test {
namespace {

using rillora::State;

// Fixture for whole runs: UsePreset writes the preset and calls Create, the test then calls Start
// through callbacks_, and Render advances the run frame by frame. Effects are checked through the
// shared State(), so each test has to end its run before the next begins.
class Driver : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    // Process id plus test name keeps test processes running side by side out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("rillora-effects-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_ / "resources" / "presets");
    device_ = trace::MakeTraceDevice();
    device_->SetRecording(false);  // long runs; the calls are not looked at
    get_addon(&callbacks_);
  }

  void TearDown() override {
    // The run ends first, while device_ and the base fixture's water, which a test may have lent
    // to an effect, still exist.
    Stop();
    std::filesystem::remove_all(folder_);
    EffectTest::TearDown();
  }

  // Makes body the one preset of the folder and hands the folder over.
  void UsePreset(const std::string& body) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Create is called. A second call overwrites test.xml, leaving one preset.
    std::ofstream(folder_ / "resources" / "presets" / "test.xml") << "<screensaver>" << body << "</screensaver>\n";
    const std::string path = folder_.string();
    ScreensaverProps props = plugin_host::PropsFor(device_.get(), 1280, 1024, path.c_str());
    ASSERT_EQ(Create(nullptr, &props), 3);
  }

  void Render(int frames = 1) {
    for (int n = 0; n < frames; ++n) callbacks_.Render();
  }

  // A zero first entry counts as a palette not drawn yet, the state expected of every effect
  // before it starts.
  static bool PaletteDrawn(const rillora::AnimationEffect& e) { return e.palette[0] != 0; }

  std::filesystem::path folder_;
  trace::TraceDevicePtr device_;
  ScreensaverCallbacks callbacks_{};
};

TEST_F(Driver, WithoutAFixedEffectTheFirstFrameStartsTheOneAfterTheDraw) {
  UsePreset("");
  Script({13});  // 13 % 6 = 1
  callbacks_.Start();
  ASSERT_NE(State().water, nullptr);
  EXPECT_EQ(State().effectCount, 6);
  EXPECT_EQ(State().effectIndex, 1);
  for (int k = 0; k < 6; ++k) EXPECT_FALSE(PaletteDrawn(*State().effects[k])) << "effect " << k;

  Render();
  EXPECT_EQ(State().effectIndex, 2);
  EXPECT_NE(dynamic_cast<rillora::EffectBullet*>(State().effects[2].get()), nullptr);
  EXPECT_EQ(State().effects[2]->startFrame, 1);
  EXPECT_TRUE(PaletteDrawn(*State().effects[2]));
  // Counted from frame 1, the next change is due 750 to 1399 frames later.
  EXPECT_GE(State().nextEffectFrame, 751);
  EXPECT_LE(State().nextEffectFrame, 1400);
}

TEST_F(Driver, AFixedEffectStartsInStartAndStays) {
  UsePreset("<effect>4</effect>");
  State().paletteMode = 1;
  callbacks_.Start();
  EXPECT_TRUE(State().effectFixed);
  EXPECT_EQ(State().effectIndex, 4);
  EXPECT_EQ(State().effects[4]->startFrame, 0);
  EXPECT_TRUE(PaletteDrawn(*State().effects[4]));
  // Well past 1400, the latest first change the rotation test accepts, so a rotation wrongly left
  // on would show.
  Render(4000);
  EXPECT_EQ(State().effectIndex, 4);
  EXPECT_EQ(State().effects[4]->startFrame, 0);
  EXPECT_EQ(State().paletteMode, 1);
}

TEST_F(Driver, AFixedLogoIsDrawnOnceThenTheWaterOnlySettles) {
  UsePreset("<effect>5</effect>");
  callbacks_.Start();
  // The run's logo disturbs the recording water instead of the run's own,
  // so what it asks for can be seen.
  State().effects[5]->water = &Water();
  ClearRecorded();
  Render();  // d = 1: the band
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(Recorded()[0].kind, DisturbCall::Kind::Line);
  // One frame is already drawn, so 1 + 143 = 144.
  Render(143);  // up to d = 144
  EXPECT_EQ(Recorded().back().colour, rillora::kLogoDotColour);
  ClearRecorded();
  Render(2000);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(State().effectIndex, 5);
}

TEST_F(Driver, TextureModeRotatesThroughFiveEffects) {
  UsePreset("<texturemode>true</texturemode>");
  callbacks_.Start();
  EXPECT_EQ(State().effectCount, 5);
  // Six slots although only 0 to 4 are valid; the assertion in the loop stops the test before
  // index 5 is stored.
  bool seen[6] = {};
  for (int n = 0; n < 40000; ++n) {
    Render();
    ASSERT_LT(State().effectIndex, 5);
    seen[State().effectIndex] = true;
  }
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(seen[k]) << "effect " << k;
}

TEST_F(Driver, AnEffectOutsideTheTableRotatesAsIfNoneWereNamed) {
  // One past the last index, one below the first, and one far outside.
  for (const char* effect : {"6", "-1", "99999"}) {
    UsePreset(std::string("<effect>") + effect + "</effect>");
    Script({8});  // 8 % 6 = 2
    callbacks_.Start();
    EXPECT_FALSE(State().effectFixed) << effect;
    EXPECT_EQ(State().effectIndex, 2) << effect;
    Render();
    EXPECT_EQ(State().effectIndex, 3) << effect;
    // Ends this run so that the next value gets its own Create, Start and scripted draw.
    Stop();
  }
}

}  // namespace
}  // namespace effects_test
