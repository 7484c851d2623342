// A hostile host: seeded random sequences of thousands of calls of the nine
// exports and the three callbacks, in any order and with any arguments (null
// pointers, odd viewports and ratios, folders that do not exist, unknown
// setting identifiers, indices out of range, Render without Start, Start and
// Stop twice, GetSettings twice, FreeSettings alone, Create between runs).
//
// After every step a small model of what the host may rely on is checked:
// the constant answers, Create's and SetSetting's results, the settings
// array's contents, Render doing nothing outside a run, Stop leaving nothing
// owned. At the end an orderly host must still get every documented result.
// Run under the sanitizers, any stray read, write, leak or undefined
// operation fails the test as well.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "corpus/support/hostile_support.h"
#include "host/state.h"
#include "water/water_surface.h"
#include "plugin_host_support.h"

namespace {

namespace fs = std::filesystem;
using hostile::AddonFolder;
using rillora::HostSetting;
using rillora::kStatusCreated;
using rillora::kStatusOk;
using rillora::kStatusRefused;
using rillora::State;

// The add-on folder of the test: a few small presets of every kind (fixed
// effects, rotation, wireframe, textures from a folder that changes) and
// most of the hostile corpus, plus a file named just ".xml" that no host
// should see.
class HostileAddon {
 public:
  HostileAddon() {
    for (int effect = 0; effect < 6; ++effect) {
      addon_.AddPreset("effect" + std::to_string(effect),
                       "<screensaver><quality>12</quality><effect>" + std::to_string(effect) +
                           "</effect></screensaver>");
    }
    addon_.AddPreset("rotating", "<screensaver><quality>15</quality></screensaver>");
    addon_.AddPreset("wire", "<screensaver><quality>10</quality><wireframe>true</wireframe></screensaver>");
    addon_.AddPreset("pictures",
                     "<screensaver><quality>10</quality><texturemode>true</texturemode>"
                     "<texturefolder>resources/textures</texturefolder><nexttexture>0.1</nexttexture></screensaver>");
    addon_.AddPreset("picture", "<screensaver><quality>10</quality><texturemode>true</texturemode>"
                                "<texture>resources/textures/tiny.png</texture></screensaver>");
    for (const auto& entry : fs::directory_iterator(hostile::CorpusDir() / "presets")) {
      // Big grids would only make the sequence slow.
      if (entry.path().stem() == "quality-large") continue;
      fs::copy_file(entry.path(), addon_.presets() / entry.path().filename());
    }
    hostile::WriteBytes(addon_.presets() / ".xml", "<screensaver/>");
    for (const char* kind : {"good", "broken"}) {
      for (const auto& entry : fs::directory_iterator(hostile::CorpusDir() / "textures" / kind)) {
        fs::copy_file(entry.path(), addon_.textures() / entry.path().filename());
      }
    }
    for (const auto& entry : fs::directory_iterator(addon_.presets())) {
      const std::string stem = entry.path().stem().string();
      if (entry.path().filename() != ".xml") names_.insert(stem);
    }
  }

  std::string path() const { return addon_.root().string(); }
  const std::set<std::string>& names() const { return names_; }
  fs::path textures() const { return addon_.textures(); }

 private:
  AddonFolder addon_;
  std::set<std::string> names_;
};

// What the host may rely on, as far as its own calls tell.
struct Model {
  size_t entries = 0;        // presets listed by the last Create that scanned
  int32_t current = 0;       // the chosen preset
  bool deviceGiven = false;  // the last Create handed over a device
  bool running = false;      // a run with a surface is on
  int32_t frames = 0;        // frames rendered in this run
};

class HostileHost : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& device : devices_) device = trace::MakeTraceDevice();
    get_addon(&callbacks_);
    longPath_ = addon_.path() + "/" + std::string(5000, 'd');
  }
  void TearDown() override {
    Stop();
    FreeSettings();
    Create(nullptr, nullptr);
    std::srand(1);
  }

  // -- the random steps ---------------------------------------------------

  void RandomCreate() {
    // The record lives until the next Create, as a host's would.
    props_ = ScreensaverProps{};
    const int deviceChoice = Pick(0, 3);
    props_.device = deviceChoice == 3 ? nullptr : devices_[deviceChoice].get();
    static constexpr int32_t kSizes[] = {1280, 1024, 0, -1, 1, 1920, 1080, INT_MAX, INT_MIN, 720, 480};
    props_.viewportWidth = kSizes[Pick(0, std::size(kSizes) - 1)];
    props_.viewportHeight = kSizes[Pick(0, std::size(kSizes) - 1)];
    static constexpr float kRatios[] = {1.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), 1e-30f, 3.5f, 1e30f};
    props_.pixelRatio = kRatios[Pick(0, std::size(kRatios) - 1)];
    props_.x = static_cast<int32_t>(rng_());
    props_.y = static_cast<int32_t>(rng_());
    props_.name = Pick(0, 1) ? nullptr : "Rillora";
    const int folder = Pick(0, 8);
    const bool ours = folder <= 2;  // the add-on folder, three times as likely
    static const std::string kNoFolder = "/nonexistent/rillora";
    static const std::string kSpecial = "special://home/addons/screensaver.rillora";
    const std::string* paths[] = {&kNoFolder, &kSpecial, &longPath_, &kWildcards, &kRoot};
    props_.addonPath = ours ? addonPath_.c_str() : folder == 8 ? nullptr : paths[folder - 3]->c_str();

    const bool useNull = Pick(0, 5) == 0;
    const int32_t status = Create(rng_() % 2 ? nullptr : &rng_, useNull ? nullptr : &props_);
    if (useNull) {
      ASSERT_EQ(status, kStatusRefused);
      return;
    }
    ASSERT_EQ(status, kStatusCreated);
    model_.entries = ours ? addon_.names().size() : 0;
    model_.current = 0;
    model_.deviceGiven = props_.device != nullptr;
    model_.running = false;  // Create ends a run in progress
  }

  void RandomGetSettings() {
    if (Pick(0, 4) == 0) {
      GetSettings(nullptr);  // nowhere to put the array: nothing to check
      return;
    }
    HostSetting** array = nullptr;
    const uint32_t count = GetSettings(&array);
    ASSERT_EQ(count, 1u);
    ASSERT_NE(array, nullptr);
    const HostSetting& setting = *array[0];
    EXPECT_EQ(setting.type, 2);
    EXPECT_STREQ(setting.id, "preset");
    EXPECT_STREQ(setting.label, "30000");
    EXPECT_EQ(setting.current, 0);
    ASSERT_EQ(setting.entryCount, model_.entries);
    for (uint32_t k = 0; k < setting.entryCount; ++k) {
      ASSERT_NE(setting.entries[k], nullptr);
      EXPECT_EQ(addon_.names().count(setting.entries[k]), 1u) << setting.entries[k];
    }
    if (setting.entryCount == 0) {
      EXPECT_EQ(setting.entries, nullptr);
    }
  }

  void RandomSetSetting() {
    static const char* const kIds[] = {"preset", "preset", "preset", "Preset", "", "presets", "pre", nullptr};
    const char* id = kIds[Pick(0, std::size(kIds) - 1)];
    const int32_t entries = static_cast<int32_t>(model_.entries);
    const int32_t choices[] = {Pick(0, entries + 1) - 1, Pick(0, entries), entries, INT_MIN, INT_MAX, -1};
    const int32_t value = choices[Pick(0, std::size(choices) - 1)];
    const bool nullValue = Pick(0, 9) == 0;
    const int32_t status = SetSetting(id, nullValue ? nullptr : &value);
    const bool accepted = id != nullptr && std::strcmp(id, "preset") == 0 && !nullValue && value >= 0 &&
                          value < entries;
    ASSERT_EQ(status, accepted ? kStatusOk : kStatusRefused) << (id ? id : "(null)") << " " << value;
    if (accepted) model_.current = value;
    ASSERT_EQ(State().presetSetting.current, model_.current);
  }

  void DoStart() {
    callbacks_.Start();
    model_.running = model_.deviceGiven;
    model_.frames = 0;
    if (model_.running) {
      ASSERT_NE(State().water, nullptr) << "a run with a device always gets a surface";
      ASSERT_NE(State().effects[0], nullptr);
      ASSERT_GE(State().effectIndex, 0);
      ASSERT_LT(State().effectIndex, 6);
    } else {
      ExpectNothingOwned();
    }
  }

  void DoRender() {
    // Outside a run nothing may reach a device, so the devices record then;
    // inside one, recording every vertex would only slow the test down.
    for (auto& device : devices_) {
      device->ClearCalls();
      device->SetRecording(!model_.running);
    }
    callbacks_.Render();
    if (!model_.running) {
      for (auto& device : devices_) ASSERT_TRUE(device->Calls().empty()) << "Render outside a run reached the device";
      return;
    }
    ++model_.frames;
    ASSERT_EQ(State().frameCount, model_.frames);
  }

  void DoStop() {
    Stop();
    model_.running = false;
    ExpectNothingOwned();
  }

  // Adds or removes a picture while the run may be choosing from the folder.
  void ChangePictureFolder() {
    const fs::path extra = addon_.textures() / "extra.png";
    std::error_code ignored;
    if (fs::exists(extra)) {
      fs::remove(extra, ignored);
    } else {
      fs::copy_file(hostile::CorpusDir() / "textures/good/tiny.png", extra, ignored);
    }
  }

  static void ExpectNothingOwned() {
    ASSERT_EQ(State().water, nullptr);
    ASSERT_EQ(State().effects[0], nullptr);
    ASSERT_EQ(State().texture, nullptr);
  }

  void Step() {
    const int r = Pick(0, 99);
    if (r < 34) {
      DoRender();
    } else if (r < 42) {
      DoStart();
    } else if (r < 48) {
      DoStop();
    } else if (r < 54) {
      RandomCreate();
    } else if (r < 62) {
      RandomSetSetting();
    } else if (r < 68) {
      RandomGetSettings();
    } else if (r < 73) {
      FreeSettings();
    } else if (r < 76) {
      callbacks_.Extra();
    } else if (r < 79) {
      Destroy();
    } else if (r < 81) {
      get_addon(nullptr);
      ScreensaverCallbacks again{};
      get_addon(&again);
      ASSERT_EQ(again.Start, callbacks_.Start);
      ASSERT_EQ(again.Render, callbacks_.Render);
      ASSERT_EQ(again.Extra, callbacks_.Extra);
    } else if (r < 83) {
      ChangePictureFolder();
    } else {
      // A burst of frames, as a real host gives between its other calls.
      for (int k = Pick(1, 20); k > 0 && !HasFatalFailure(); --k) DoRender();
    }
    // The answers that hold at any time.
    ASSERT_EQ(GetStatus(), kStatusOk);
    ASSERT_TRUE(HasSettings());
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  int Pick(int low, size_t high) { return Pick(low, static_cast<int>(high)); }

  // -- the orderly host afterwards -----------------------------------------

  void ExpectDocumentedResults() {
    ASSERT_EQ(Create(nullptr, nullptr), kStatusRefused);
    ASSERT_EQ(GetStatus(), kStatusOk);
    ASSERT_TRUE(HasSettings());
    trace::TraceDevicePtr device = trace::MakeTraceDevice();
    ScreensaverProps props = plugin_host::PropsFor(device.get(), 1280, 1024, addonPath_.c_str());
    ASSERT_EQ(Create(nullptr, &props), kStatusCreated);
    HostSetting** array = nullptr;
    ASSERT_EQ(GetSettings(&array), 1u);
    ASSERT_EQ(array[0]->entryCount, addon_.names().size());
    std::vector<std::string> names(array[0]->entries, array[0]->entries + array[0]->entryCount);
    FreeSettings();
    const int32_t outside = static_cast<int32_t>(names.size());
    ASSERT_EQ(SetSetting("preset", &outside), kStatusRefused);
    for (int32_t k = 0; k < outside; ++k) {
      SCOPED_TRACE(names[static_cast<size_t>(k)]);
      ASSERT_EQ(SetSetting("preset", &k), kStatusOk);
      callbacks_.Start();
      ASSERT_NE(State().water, nullptr);
      device->ClearCalls();
      callbacks_.Render();
      callbacks_.Render();
      EXPECT_EQ(State().frameCount, 2);
      EXPECT_FALSE(trace::CallsNamed(device->Calls(), "Clear").empty());
      Stop();
      ExpectNothingOwned();
    }
    Create(nullptr, nullptr);
    props.device = nullptr;
    ASSERT_EQ(Create(nullptr, &props), kStatusCreated);  // the device goes before this test's does
  }

  HostileAddon addon_;
  const std::string addonPath_ = addon_.path();
  std::string longPath_;
  const std::string kWildcards = addon_.path() + "/*/?";
  const std::string kRoot = "/";
  trace::TraceDevicePtr devices_[3];
  ScreensaverCallbacks callbacks_{};
  ScreensaverProps props_{};
  std::mt19937 rng_;
  Model model_;
};

TEST_F(HostileHost, RandomCallSequencesKeepTheDocumentedResults) {
  constexpr int kSteps = 2500;
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng_.seed(seed);
    std::srand(seed);
    // Every sequence starts from a host that handed over the add-on folder.
    props_ = ScreensaverProps{};
    props_.device = devices_[0].get();
    props_.viewportWidth = 1280;
    props_.viewportHeight = 1024;
    props_.pixelRatio = 1.0f;
    props_.addonPath = addonPath_.c_str();
    ASSERT_EQ(Create(nullptr, &props_), kStatusCreated);
    model_ = Model{addon_.names().size(), 0, true, false, 0};
    for (int step = 0; step < kSteps; ++step) {
      Step();
      if (HasFatalFailure()) FAIL() << "at step " << step;
    }
    DoStop();
    FreeSettings();
  }
  ExpectDocumentedResults();
}

}  // namespace
