// host_options.h — rillora-host's command line: what a run is asked to do.
//
// The options and their checks follow the preview's (same names, same
// ranges, same one-line errors); the Windows host has one device, the real
// Direct3D 9, and shows frames only in a window of its own, so the options of
// the other devices, the daemon's windows, contact sheets, galleries and
// video are not here. Long options take their value as the next word or
// after '=' (--frames 30, --frames=30).
//
// This file is plain standard C++ so that it is tested on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rillora_host {

// The back buffer is at most this many pixels a side (Direct3D 9 devices
// commonly refuse larger render targets).
constexpr int kMaxViewportSide = 8192;
constexpr int kMaxFrames = 10'000'000;
constexpr int kMaxFps = 1000;
constexpr int kDefaultFrames = 90;        // three seconds at the presets' 30 frames a second
constexpr int kDefaultFps = 30;
constexpr int kDefaultWidth = 640;        // headless runs
constexpr int kDefaultHeight = 360;
constexpr int kDefaultWindowWidth = 960;  // a window
constexpr int kDefaultWindowHeight = 540;

// Exit status, as the preview's.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // the add-on, the device, a file or the window failed
constexpr int kExitUsage = 2;      // a bad command line or an unknown preset
constexpr int kExitInterrupt = 130;  // Ctrl-C

struct HostOptions {
  std::string addonDir;              // empty: the add-on folder next to the program
  std::string preset;                // empty: the first preset, as a host starts
  bool listPresets = false;
  std::optional<uint32_t> seed;      // unset: chosen at random and printed
  std::optional<int> frames;         // unset: kDefaultFrames headless, until closed in a window
  std::optional<int> width, height;  // unset: the default of the mode
  float pixelRatio = 1.0f;
  std::string outDir;
  std::optional<int> every;          // every k-th frame for --out
  bool window = false;
  int fps = kDefaultFps;
  bool help = false;
  bool version = false;

  int Width() const { return width.value_or(window ? kDefaultWindowWidth : kDefaultWidth); }
  int Height() const { return height.value_or(window ? kDefaultWindowHeight : kDefaultHeight); }
  int HeadlessFrames() const { return frames.value_or(kDefaultFrames); }
};

struct HostParseResult {
  HostOptions options;
  std::string error;  // empty on success
};

// args excludes the program name.
HostParseResult ParseHostOptions(const std::vector<std::string>& args);

std::string HostHelpText(const std::string& program);

// frame-0001.png: at least four digits, as many as the run's last frame needs.
std::string FrameFileName(int frame, int totalFrames);

// The "preset" entries the host reads from a settings array; how a preset
// name is found among them (false and a one-line reason listing the choices
// when it is not one).
bool FindPresetIndex(const std::vector<std::string>& presets, const std::string& name, int* index,
                     std::string* error);

}  // namespace rillora_host
