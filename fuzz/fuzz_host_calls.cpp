// fuzz_host_calls — a hostile host, guided by coverage: the input is a
// sequence of calls of the nine exports and the three callbacks with their
// arguments (null pointers, odd viewports and ratios, folders that do not
// exist, unknown identifiers, indices out of range), in any order.
//
// After every call the answers a host may rely on are checked: the constant
// results, Create's and SetSetting's statuses, the settings array, Render
// doing nothing outside a run, Stop leaving nothing owned.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "host/exports.h"
#include "host/state.h"
#include "trace/trace_device.h"

namespace {

namespace fs = std::filesystem;

// Aborting makes the fuzzer report a broken promise as a crash and keep the input. Unlike assert,
// this also works in builds that define NDEBUG.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_host_calls: broken promise: %s\n", what);
    std::abort();
  }
}

// Each pair is a file name without its extension and the file's contents. The fixture writes one
// file per row, so a new row also raises the index range that SetSetting must accept.
constexpr const char* kPresets[][2] = {
    {"calm", "<screensaver><quality>12</quality></screensaver>"},
    {"fixed", "<screensaver><quality>10</quality><effect>5</effect></screensaver>"},
    {"outside", "<screensaver><quality>10</quality><effect>99</effect></screensaver>"},
    {"pictures", "<screensaver><quality>8</quality><texturemode>true</texturemode>"
                 "<texturefolder>resources/textures</texturefolder><nexttexture>0.04</nexttexture></screensaver>"},
    {"broken", "<screensaver><quality>0</quality><xmin>nan</xmin><texturemode>true</texturemode>"
               "<texture>resources/textures/none.png</texture></screensaver>"},
};
constexpr int kPresetCount = static_cast<int>(std::size(kPresets));

// Owns what the calls point into, so it must outlive each run. Two devices let Create move from
// one to the other.
struct Fixture {
  fs::path root;
  std::string rootText;
  std::string longPath;
  trace::TraceDevicePtr devices[2];
  ScreensaverCallbacks callbacks{};

  Fixture() {
    const char* dir = std::getenv("TMPDIR");
    root = fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
           ("rillora-fuzz-host-" + std::to_string(::getpid()));
    fs::create_directories(root / "resources" / "presets");
    // A folder with a picture's extension, so picking by extension alone can meet an entry that is
    // not a file.
    fs::create_directories(root / "resources" / "textures" / "sub.png");
    for (const auto& preset : kPresets) std::ofstream(root / "resources" / "presets" / (std::string(preset[0]) + ".xml")) << preset[1];
    // The PNG signature is right but no chunks follow, so a check of the first bytes passes and
    // decoding has to fail.
    std::ofstream(root / "resources" / "textures" / "noise.png") << "\x89PNG\r\n\x1a\n not really";
    rootText = root.string();
    // One path component of 3000 characters is over the 255 that usual Linux file systems allow,
    // so this folder cannot exist.
    longPath = rootText + "/" + std::string(3000, 'p');
    for (auto& device : devices) device = trace::MakeTraceDevice();
    get_addon(&callbacks);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Built at the first input and kept for the whole process. The exit handler stops the run and
// frees the settings before it deletes the fixture, because the devices and path strings must last
// until then.
Fixture& TheFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    std::atexit([] {
      Stop();
      FreeSettings();
      Create(nullptr, nullptr);
      delete &TheFixture();
    });
    return f;
  }();
  return *fixture;
}

// What the add-on's state should be, worked out from the calls alone and never read back from it.
// The defaults match the Create that opens each input: five presets, index 0, a device, no run.
struct Model {
  int entries = kPresetCount;
  int32_t current = 0;
  bool deviceGiven = true;
  bool running = false;
};

void CheckNothingOwned() {
  const rillora::ScreensaverState& s = rillora::State();
  Check(s.water == nullptr && s.effects[0] == nullptr && s.texture == nullptr, "nothing is owned outside a run");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = TheFixture();
  FuzzedDataProvider in(data, size);
  ScreensaverProps props{};
  props.device = f.devices[0].get();
  props.viewportWidth = 1280;
  props.viewportHeight = 1024;
  props.pixelRatio = 1.0f;
  props.addonPath = f.rootText.c_str();
  // The process lives on between inputs, so anything left by the last one is cleared here.
  // Otherwise a failure could depend on earlier inputs and not repeat.
  Stop();
  FreeSettings();
  Check(Create(nullptr, &props) == rillora::kStatusCreated, "Create takes a record");
  Model model;

  // The provider returns the lowest value of a range once its bytes run out, so a step cut short
  // still makes a valid call.
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: {
        const bool useNull = in.ConsumeBool();
        const int device = in.ConsumeIntegralInRange<int>(0, 2);
        props.device = device == 2 ? nullptr : f.devices[device].get();
        static constexpr int32_t kSizes[] = {1280, 1024, 0, -7, 1, 1920, 1080, INT_MAX, INT_MIN};
        props.viewportWidth = kSizes[in.ConsumeIntegralInRange<size_t>(0, std::size(kSizes) - 1)];
        props.viewportHeight = kSizes[in.ConsumeIntegralInRange<size_t>(0, std::size(kSizes) - 1)];
        static constexpr float kRatios[] = {1.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(), 1e-38f};
        props.pixelRatio = kRatios[in.ConsumeIntegralInRange<size_t>(0, std::size(kRatios) - 1)];
        const int folder = in.ConsumeIntegralInRange<int>(0, 4);
        // The array is local, but its strings belong to the fixture or are literals, so addonPath
        // stays valid after this block.
        const char* paths[] = {f.rootText.c_str(), "/nonexistent", f.longPath.c_str(), "special://home", nullptr};
        props.addonPath = paths[folder];
        const int32_t status = Create(nullptr, useNull ? nullptr : &props);
        // The model is left alone: a refused Create must not alter the preset index or the number
        // of entries.
        if (useNull) {
          Check(status == rillora::kStatusRefused, "Create without a record is refused");
          break;
        }
        Check(status == rillora::kStatusCreated, "Create with a record answers 3");
        // Only folder 0 holds presets. With "/nonexistent" the count is 0, so SetSetting must
        // refuse every index until a later Create finds the real folder. A run in progress ends
        // here too.
        model = Model{folder == 0 ? kPresetCount : 0, 0, props.device != nullptr, false};
        CheckNothingOwned();
        break;
      }
      case 1:
      case 2:
        f.callbacks.Start();
        // Only the device decides: a run must start even with no presets, a NaN ratio or a
        // negative viewport.
        model.running = model.deviceGiven;
        if (!model.running) CheckNothingOwned();
        Check(!model.running || rillora::State().water != nullptr, "a run with a device has a surface");
        break;
      case 3:
      case 4:
      case 5: {
        // Outside a run recording is on and old calls are cleared, so any call found afterwards
        // came from this Render. Both devices are checked, as an earlier Create may have given
        // either.
        for (auto& device : f.devices) {
          device->ClearCalls();
          device->SetRecording(!model.running);
        }
        f.callbacks.Render();
        if (!model.running) {
          for (auto& device : f.devices) Check(device->Calls().empty(), "Render outside a run draws nothing");
        }
        break;
      }
      case 6:
        Stop();
        model.running = false;
        CheckNothingOwned();
        break;
      case 7: {
        static const char* const kIds[] = {"preset", "Preset", "", "presetx", nullptr};
        const char* id = kIds[in.ConsumeIntegralInRange<size_t>(0, std::size(kIds) - 1)];
        // Half the draws stay within -2 to 6, around the valid 0 to 4, since a free 32-bit value
        // would seldom land there.
        const int32_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, kPresetCount + 1)
                                               : in.ConsumeIntegral<int32_t>();
        const bool nullValue = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        const int32_t status = SetSetting(id, nullValue ? nullptr : &value);
        const bool accepted = id != nullptr && std::strcmp(id, "preset") == 0 && !nullValue && value >= 0 &&
                              value < model.entries;
        Check(status == (accepted ? rillora::kStatusOk : rillora::kStatusRefused), "SetSetting's answer");
        if (accepted) model.current = value;
        // After a refusal this compares with the last accepted index, so a bad value that was
        // stored anyway is caught.
        Check(rillora::State().presetSetting.current == model.current, "SetSetting changes only what it accepts");
        break;
      }
      case 8: {
        if (in.ConsumeBool()) {
          GetSettings(nullptr);
          break;
        }
        rillora::HostSetting** array = nullptr;
        Check(GetSettings(&array) == 1 && array != nullptr && array[0] != nullptr, "one setting");
        // The listed current must be 0 even after SetSetting has moved the state's own index, say
        // to 3.
        Check(array[0]->type == 2 && std::strcmp(array[0]->id, "preset") == 0 &&
                  std::strcmp(array[0]->label, "30000") == 0 && array[0]->current == 0,
              "the preset setting");
        Check(array[0]->entryCount == static_cast<uint32_t>(model.entries), "every preset listed");
        for (uint32_t k = 0; k < array[0]->entryCount; ++k) Check(std::strlen(array[0]->entries[k]) > 0, "a name");
        break;
      }
      // May come before any GetSettings, twice in a row or during a run; the model keeps its index
      // and run.
      case 9:
        FreeSettings();
        break;
      // Neither call changes the model, so Destroy does not count as the end of a run.
      case 10:
        f.callbacks.Extra();
        Destroy();
        break;
      case 11: {
        ScreensaverCallbacks again{};
        get_addon(in.ConsumeBool() ? nullptr : &again);
        break;
      }
    }
    // A break above leaves only the switch, so these checks follow refused calls too.
    Check(GetStatus() == rillora::kStatusOk, "GetStatus is 0");
    Check(HasSettings(), "HasSettings is true");
  }
  Stop();
  CheckNothingOwned();
  return 0;
}
