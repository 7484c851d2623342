// main.cpp — rillora-host: a stand-in for the media-centre host on Windows.
// It loads the add-on folder's DLL as the host does, hands it a Direct3D 9
// device and drives it in the host's order of calls:
//
//   get_addon                        once
//   Create(props)                    the device, x = y = 0, the viewport, the
//                                    pixel ratio, the name, the add-on folder
//   GetSettings / FreeSettings       the "preset" entries
//   SetSetting("preset", &index)     the chosen preset
//   Start, then per frame: Clear the target to black, BeginScene, Render,
//                          EndScene, (read back for --out), Present
//   Stop, Destroy
//
// The C run-time's generator is seeded (srand) before Create, on the thread
// that calls the add-on: the DLL's rand shares msvcrt.dll's per-thread state.
//
// Exit status: 0 done, 1 the add-on, the device, a file or the window failed,
// 2 a bad command line or an unknown preset, 130 after Ctrl-C.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "addon_module.h"
#include "d3d_window.h"
#include "host_options.h"
#include "wic_png.h"
#include "win_util.h"

namespace rillora_host {
namespace {

constexpr const char* kProgram = "rillora-host";
constexpr const char* kAddonName = "screensaver.rillora";

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupted = true;
    return TRUE;
  }
  return FALSE;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  std::fflush(stderr);
}

void PrintNote(const std::string& message) {
  std::fprintf(stdout, "%s\n", message.c_str());
  std::fflush(stdout);
}

uint32_t RandomSeed() {
  try {
    std::random_device device;
    return device();
  } catch (const std::exception&) {
    return static_cast<uint32_t>(GetTickCount()) ^ (static_cast<uint32_t>(GetCurrentProcessId()) << 16);
  }
}

std::string DefaultAddonDir() {
  const std::string exe = ExecutableDir();
  if (exe.empty()) return "";
  // Next to the program, then one and two folders up (a build tree).
  for (const char* relative : {"\\screensaver.rillora", "\\..\\screensaver.rillora", "\\..\\..\\screensaver.rillora"}) {
    const std::string dir = FullPath(exe + relative);
    if (IsFile(dir + "\\" + kAddonLibraryName)) return dir;
  }
  return "";
}

std::vector<std::string> PresetEntries(HostSetting** settings, uint32_t count) {
  std::vector<std::string> names;
  if (settings == nullptr) return names;
  for (uint32_t i = 0; i < count; ++i) {
    const HostSetting* s = settings[i];
    if (s == nullptr || s->id == nullptr || std::string(s->id) != "preset") continue;
    if (s->type != kSettingTypeIndex || s->entries == nullptr) continue;
    for (uint32_t e = 0; e < s->entryCount; ++e) names.emplace_back(s->entries[e] != nullptr ? s->entries[e] : "");
    break;
  }
  return names;
}

// One attachment of the add-on: the window and device, get_addon, Create,
// the settings and the preset chosen.
class Session {
 public:
  Session(AddonModule& addon, std::string addonDir, float pixelRatio)
      : addon_(addon), addonDir_(std::move(addonDir)), pixelRatio_(pixelRatio) {}
  ~Session() { End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Returns kExitOk, or the exit status after printing the error.
  int Attach(uint32_t seed, int width, int height, bool visible, const std::string& preset) {
    std::string error;
    if (!window_.Open(width, height, visible, "Rillora", &error)) {
      PrintError(error);
      return kExitFailure;
    }
    std::srand(seed);
    addon_.get_addon(&callbacks_);
    if (callbacks_.Start == nullptr || callbacks_.Render == nullptr) {
      PrintError("the add-on's get_addon left its Start or Render callback empty");
      return kExitFailure;
    }
    ScreensaverProps props{};
    props.device = window_.Device();
    props.x = 0;
    props.y = 0;
    props.viewportWidth = width;
    props.viewportHeight = height;
    props.pixelRatio = pixelRatio_;
    props.name = kAddonName;
    props.addonPath = addonDir_.c_str();
    const int32_t status = addon_.Create(nullptr, &props);
    created_ = true;
    if (status != kStatusCreated) {
      PrintError("the add-on's Create returned " + std::to_string(status) + " instead of " +
                 std::to_string(kStatusCreated));
      return kExitFailure;
    }
    HostSetting** settings = nullptr;
    const uint32_t count = addon_.GetSettings(&settings);
    presets_ = PresetEntries(settings, count);
    addon_.FreeSettings();

    int index = 0;
    if (!preset.empty()) {
      if (!FindPresetIndex(presets_, preset, &index, &error)) {
        PrintError(error);
        return kExitUsage;
      }
    } else if (presets_.empty()) {
      return kExitOk;  // the add-on's built-in defaults
    }
    int32_t value = index;
    const int32_t chosen = addon_.SetSetting("preset", &value);
    if (chosen != kStatusOk) {
      PrintError("the add-on refused preset " + std::to_string(index) + " (SetSetting returned " +
                 std::to_string(chosen) + ")");
      return kExitFailure;
    }
    presetName_ = presets_[static_cast<size_t>(index)];
    return kExitOk;
  }

  void Start() {
    callbacks_.Start();
    running_ = true;
  }
  void Render() {
    window_.DrawFrame([this] { callbacks_.Render(); });
  }
  void End() {
    if (running_) addon_.Stop();
    running_ = false;
    if (created_) addon_.Destroy();
    created_ = false;
    window_.Close();
  }

  D3DWindow& Window() { return window_; }
  const std::vector<std::string>& Presets() const { return presets_; }
  const std::string& PresetName() const { return presetName_; }

 private:
  AddonModule& addon_;
  std::string addonDir_;
  float pixelRatio_;
  D3DWindow window_;
  ScreensaverCallbacks callbacks_{};
  std::vector<std::string> presets_;
  std::string presetName_;
  bool created_ = false;
  bool running_ = false;
};

int ListPresets(AddonModule& addon, const std::string& addonDir, const HostOptions& o) {
  Session session(addon, addonDir, o.pixelRatio);
  // Create wants a device; this one only has to exist.
  if (int status = session.Attach(1, 64, 64, false, ""); status != kExitOk) return status;
  for (const std::string& name : session.Presets()) std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  session.End();
  if (session.Presets().empty()) PrintError("the add-on found no presets in " + addonDir + "\\resources\\presets");
  return kExitOk;
}

int RunHeadless(AddonModule& addon, const std::string& addonDir, const HostOptions& o, uint32_t seed) {
  const int width = o.Width();
  const int height = o.Height();
  const int frames = o.HeadlessFrames();
  const int every = o.every.value_or(1);
  std::string error;
  std::string outDir = o.outDir;
  if (!outDir.empty()) {
    while (outDir.size() > 1 && (outDir.back() == '\\' || outDir.back() == '/') &&
           outDir[outDir.size() - 2] != ':') {
      outDir.pop_back();
    }
    if (!MakeFolders(outDir, &error)) {
      PrintError(error);
      return kExitFailure;
    }
  }
  Session session(addon, addonDir, o.pixelRatio);
  if (int status = session.Attach(seed, width, height, false, o.preset); status != kExitOk) return status;
  session.Start();
  std::vector<uint32_t> pixels;
  int rendered = 0;
  int written = 0;
  std::string first, last;
  bool ok = true;
  while (rendered < frames && !interrupted) {
    session.Window().PumpMessages();
    session.Render();
    ++rendered;
    if (!outDir.empty() && rendered % every == 0) {
      const std::string name = FrameFileName(rendered, frames);
      const std::string path = outDir + "\\" + name;
      if (!session.Window().ReadBack(&pixels, &error) || !WritePngWic(path, pixels.data(), width, height, &error)) {
        ok = false;
        break;
      }
      if (written++ == 0) first = name;
      last = name;
    }
    if (!session.Window().Present(&error)) {
      ok = false;
      break;
    }
  }
  const std::string preset = session.PresetName().empty() ? "(no preset)" : session.PresetName();
  session.End();
  if (!ok) {
    PrintError(error);
    return kExitFailure;
  }
  PrintNote("rendered " + std::to_string(rendered) + " frames of preset " + preset + " at " + std::to_string(width) +
            "x" + std::to_string(height) + ", seed " + std::to_string(seed));
  if (!outDir.empty()) {
    PrintNote(written == 0 ? "no frames written to " + outDir
                           : "frames: " + std::to_string(written) + " PNG files in " + outDir + "\\ (" + first +
                                 (written > 1 ? " to " + last : "") + ")");
  }
  return interrupted ? kExitInterrupt : kExitOk;
}

int RunWindow(AddonModule& addon, const std::string& addonDir, const HostOptions& o, uint32_t seed) {
  Session session(addon, addonDir, o.pixelRatio);
  if (int status = session.Attach(seed, o.Width(), o.Height(), true, o.preset); status != kExitOk) return status;
  session.Start();
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const LONGLONG period = frequency.QuadPart / o.fps;
  LONGLONG next = now.QuadPart;
  long long shown = 0;
  std::string error;
  while (!interrupted && !session.Window().PumpMessages()) {
    QueryPerformanceCounter(&now);
    if (now.QuadPart < next) {
      const LONGLONG waitMs = (next - now.QuadPart) * 1000 / frequency.QuadPart;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(waitMs) + 1, QS_ALLINPUT);
      continue;
    }
    session.Render();
    if (!session.Window().Present(&error)) {
      session.End();
      PrintError(error);
      return kExitFailure;
    }
    ++shown;
    if (o.frames && shown >= *o.frames) break;
    // Keep the rate steady, but do not rush to catch up after a stall.
    next += period;
    if (next < now.QuadPart) next = now.QuadPart + period;
  }
  session.End();
  return interrupted ? kExitInterrupt : kExitOk;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  HostParseResult parsed = ParseHostOptions(args);
  if (!parsed.error.empty()) {
    PrintError(parsed.error);
    return kExitUsage;
  }
  const HostOptions& o = parsed.options;
  if (o.help) {
    std::fputs(HostHelpText(kProgram).c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    std::printf("%s %s\n", kProgram, RILLORA_HOST_VERSION);
    return kExitOk;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // No "the program cannot find a disk" dialog boxes in a headless run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  std::string addonDir;
  if (!o.addonDir.empty()) {
    addonDir = FullPath(o.addonDir);
  } else {
    addonDir = DefaultAddonDir();
    if (addonDir.empty()) {
      PrintError("no add-on folder found next to this program; give one with --addon DIR");
      return kExitFailure;
    }
  }
  // Pictures (the PNG frames here, the add-on's textures) go through COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  AddonModule addon;
  std::string error;
  if (!addon.Open(addonDir, &error)) {
    PrintError(error);
    if (SUCCEEDED(com)) CoUninitialize();
    return kExitFailure;
  }
  uint32_t seed = 0;
  if (o.seed) {
    seed = *o.seed;
  } else {
    seed = RandomSeed();
    if (!o.listPresets) {
      std::fprintf(stderr, "%s: seed %u (repeat this run with --seed %u)\n", kProgram, seed, seed);
    }
  }
  int status = kExitOk;
  if (o.listPresets) {
    status = ListPresets(addon, addonDir, o);
  } else if (o.window) {
    status = RunWindow(addon, addonDir, o, seed);
  } else {
    status = RunHeadless(addon, addonDir, o, seed);
  }
  addon.Close();
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

}  // namespace
}  // namespace rillora_host

int main(int argc, char** argv) {
  try {
    return rillora_host::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rillora-host: %s\n", e.what());
    return rillora_host::kExitFailure;
  } catch (...) {
    std::fprintf(stderr, "rillora-host: unexpected failure\n");
    return rillora_host::kExitFailure;
  }
}
