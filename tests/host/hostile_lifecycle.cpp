// The whole host lifecycle, with the add-on library loaded by dlopen exactly
// as a host loads it: Create, GetSettings/FreeSettings, SetSetting, then runs
// of Start, hundreds of Renders each and Stop over every effect, wireframe,
// a named picture and a picture folder that changes during the run, Create
// again between runs, and finally dlclose. tools/ci-reliability.sh runs this
// test under valgrind memcheck, which must find no error and no leaked byte;
// as an ordinary test it checks the results a host sees along the way.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus/support/hostile_support.h"
#include "plugin_host_support.h"

namespace {

namespace fs = std::filesystem;
using rillora::HostSetting;

// The nine exports, resolved from the library.
struct Addon {
  void (*get_addon)(ScreensaverCallbacks*);
  int32_t (*Create)(void*, ScreensaverProps*);
  void (*Stop)();
  void (*Destroy)();
  int32_t (*GetStatus)();
  bool (*HasSettings)();
  uint32_t (*GetSettings)(HostSetting***);
  void (*FreeSettings)();
  int32_t (*SetSetting)(const char*, const void*);
};

template <typename F>
void Resolve(void* library, const char* name, F*& out) {
  out = reinterpret_cast<F*>(dlsym(library, name));
  ASSERT_NE(out, nullptr) << name << ": " << dlerror();
}

// The host's names of the presets, in its order.
std::vector<std::string> PresetNames(const Addon& addon) {
  HostSetting** settings = nullptr;
  std::vector<std::string> names;
  if (addon.GetSettings(&settings) == 1 && settings != nullptr) {
    for (uint32_t k = 0; k < settings[0]->entryCount; ++k) names.emplace_back(settings[0]->entries[k]);
  }
  addon.FreeSettings();
  return names;
}

TEST(HostileLifecycle, FullHostLifecycleThroughTheLoadedLibrary) {
  hostile::AddonFolder folder;
  for (int effect = 0; effect < 6; ++effect) {
    folder.AddPreset("effect" + std::to_string(effect),
                     "<screensaver><quality>20</quality><effect>" + std::to_string(effect) + "</effect></screensaver>");
  }
  folder.AddPreset("rotating", "<screensaver></screensaver>");  // the defaults: 50 x 50, effects rotating
  folder.AddPreset("wire", "<screensaver><quality>16</quality><wireframe>true</wireframe></screensaver>");
  folder.AddPreset("picture", "<screensaver><quality>16</quality><texturemode>true</texturemode>"
                              "<texture>resources/textures/tiny.jpg</texture><nexttexture>1</nexttexture>"
                              "</screensaver>");
  folder.AddPreset("pictures", "<screensaver><quality>16</quality><texturemode>true</texturemode>"
                               "<texturefolder>resources/textures</texturefolder><nexttexture>0.1</nexttexture>"
                               "</screensaver>");
  for (const char* kind : {"good", "broken"}) {
    for (const auto& entry : fs::directory_iterator(hostile::CorpusDir() / "textures" / kind)) {
      fs::copy_file(entry.path(), folder.textures() / entry.path().filename());
    }
  }
  const fs::path shipped = fs::path(RILLORA_SOURCE_DIR) / "resources" / "textures";
  if (fs::is_directory(shipped)) {
    for (const auto& entry : fs::directory_iterator(shipped)) {
      fs::copy_file(entry.path(), folder.textures() / ("shipped-" + entry.path().filename().string()));
    }
  }

  void* library = dlopen(RILLORA_ADDON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Addon addon{};
  Resolve(library, "get_addon", addon.get_addon);
  Resolve(library, "Create", addon.Create);
  Resolve(library, "Stop", addon.Stop);
  Resolve(library, "Destroy", addon.Destroy);
  Resolve(library, "GetStatus", addon.GetStatus);
  Resolve(library, "HasSettings", addon.HasSettings);
  Resolve(library, "GetSettings", addon.GetSettings);
  Resolve(library, "FreeSettings", addon.FreeSettings);
  Resolve(library, "SetSetting", addon.SetSetting);
  if (HasFatalFailure()) return;

  {
    trace::TraceDevicePtr device = trace::MakeTraceDevice();
    device->SetRecording(false);
    ScreensaverCallbacks callbacks{};
    addon.get_addon(&callbacks);
    const std::string path = folder.root().string();
    ScreensaverProps props = plugin_host::PropsFor(device.get(), 1920, 1080, path.c_str());
    EXPECT_EQ(addon.GetStatus(), 0);
    EXPECT_TRUE(addon.HasSettings());
    ASSERT_EQ(addon.Create(nullptr, &props), rillora::kStatusCreated);

    const std::vector<std::string> names = PresetNames(addon);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(addon.SetSetting("colour", &props), rillora::kStatusRefused);
    const int32_t outside = 10;
    EXPECT_EQ(addon.SetSetting("preset", &outside), rillora::kStatusRefused);

    // Every preset once, the picture folder changing under the last runs,
    // and a second hand-over half-way, as a host does when the display
    // changes.
    int runs = 0;
    for (int round = 0; round < 2; ++round) {
      for (int32_t k = 0; k < static_cast<int32_t>(names.size()); ++k) {
        SCOPED_TRACE(names[static_cast<size_t>(k)]);
        ASSERT_EQ(addon.SetSetting("preset", &k), rillora::kStatusOk);
        callbacks.Start();
        const int frames = round == 0 ? 300 : 60;
        for (int frame = 1; frame <= frames; ++frame) {
          callbacks.Render();
          if (names[static_cast<size_t>(k)] == "pictures" && frame % 50 == 0) {
            // A picture added, another taken away, while the run picks from them.
            hostile::WriteBytes(folder.textures() / ("new" + std::to_string(frame) + ".png"),
                                hostile::ReadBytes(hostile::CorpusDir() / "textures/good/tiny.png"));
            std::error_code ignored;
            fs::remove(folder.textures() / ("new" + std::to_string(frame - 50) + ".png"), ignored);
          }
        }
        callbacks.Extra();
        addon.Stop();
        ++runs;
      }
      addon.Stop();  // a second Stop does nothing
      props.viewportWidth = 1280;
      props.viewportHeight = 1024;
      ASSERT_EQ(addon.Create(nullptr, &props), rillora::kStatusCreated);
      EXPECT_EQ(PresetNames(addon), names);
    }
    EXPECT_EQ(runs, 20);

    // The settings calls out of pairs: nothing leaks, nothing is freed twice.
    HostSetting** first = nullptr;
    HostSetting** second = nullptr;
    EXPECT_EQ(addon.GetSettings(&first), 1u);
    EXPECT_EQ(addon.GetSettings(&second), 1u);
    addon.FreeSettings();
    addon.FreeSettings();
    addon.Destroy();
    EXPECT_EQ(addon.GetStatus(), 0);
    EXPECT_EQ(addon.Create(nullptr, nullptr), rillora::kStatusRefused);
  }
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
