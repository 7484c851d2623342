// session.h — the host's side of the conversation with the add-on, in the
// host's order of calls:
//
//   get_addon                        once, when the session attaches
//   Create(props)                    with the device, viewport, pixel ratio,
//                                    name and add-on folder
//   GetSettings / FreeSettings       the "preset" entries, as the host shows them
//   SetSetting("preset", &index)     the chosen preset
//   Start, then per frame: clear the target to black, Render
//   Stop                             at the end of a run, or before a restart
//   Destroy                          when the session ends
//
// A restart (a resized window) is Stop, a new device of the new size,
// Create, the settings again (Create scans afresh and resets the choice),
// Start: what a host does when its viewport changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addon_library.h"
#include "devices.h"
#include "options.h"

namespace preview {

// The "preset" entries of a settings array, in the array's order; none when
// the array holds no index setting called "preset".
std::vector<std::string> PresetEntries(rillora::HostSetting** settings, uint32_t count);

// The index of name among the presets: the exact name, else the one preset
// that differs only in letter case, as a person types it. False and a
// one-line reason listing the choices when none (or several) match.
bool FindPreset(const std::vector<std::string>& presets, const std::string& name, int* index, std::string* error);

class Session {
 public:
  // The library must stay open for the session's life.
  Session(AddonLibrary& library, std::string addonDir, DeviceKind device, std::string traceFile, float pixelRatio);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // get_addon, a device of width x height, Create and the settings. The
  // presets are known afterwards.
  bool Attach(int width, int height, std::string* error);
  const std::vector<std::string>& Presets() const { return presets_; }

  // SetSetting for the preset of that index (refused indices are an error).
  bool ChoosePreset(int index, std::string* error);
  // By name; an empty name keeps the first preset (a host's default).
  bool ChoosePresetByName(const std::string& name, std::string* error);
  const std::string& PresetName() const { return presetName_; }

  void Start();
  // One frame: the frame number, the host's clear, the add-on's Render, the
  // host's Present.
  void RenderFrame();
  void Stop();
  // Stop, a device of the new size, Create, the settings and the same preset
  // again, Start.
  bool Restart(int width, int height, std::string* error);
  // Stop when running, Destroy, and flush the device's output.
  bool End(std::string* error);

  // The threads the device draws on (0: its default), for the devices made
  // from now on and, when it can change them, the current one.
  void SetThreads(int threads);
  PreviewDevice& Device() { return *device_; }
  int Frame() const { return frame_; }
  bool Running() const { return running_; }

 private:
  bool CreateOnDevice(int width, int height, std::string* error);
  void ReadSettings();

  AddonLibrary& library_;
  std::string addonDir_;
  DeviceKind deviceKind_;
  std::string traceFile_;
  float pixelRatio_;
  int threads_ = 0;
  ScreensaverCallbacks callbacks_{};
  std::unique_ptr<PreviewDevice> device_;
  std::vector<std::string> presets_;
  int presetIndex_ = -1;  // -1: none chosen (no presets, or the add-on's default)
  std::string presetName_;
  int frame_ = 0;
  bool running_ = false;
  bool created_ = false;
};

}  // namespace preview
