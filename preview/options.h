// options.h — the preview's command line: what a run is asked to do.
//
// Long options take their value as the next word or after '=' (--frames 30,
// --frames=30). The options every XScreenSaver display mode takes are
// accepted with one dash or two, as the modes accept them: --root,
// --window-id ID, --window, --fps (the frame-rate overlay, a switch),
// --no-fps, --delay MICROSECONDS, --display NAME. Of the window options the
// last one named wins. "--fps N", with a whole number after it, is the older
// spelling of --frame-rate N.
//
// ParseOptions checks every value and every combination; a failure is one
// line of text, ready to print after the program's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace preview {

// kGl: the OpenGL device (a GPU when the machine has one, else Mesa's
// llvmpipe), drawing the same pixels as the software device.
enum class DeviceKind { kSoft, kGl, kTrace };

// Where the frames go.
enum class DisplayMode {
  kHeadless,    // nowhere on screen: files, a video, a trace, or nothing
  kWindow,      // a window of our own
  kFullscreen,  // a window of our own covering the screen
  kRoot,        // the root window, or XSCREENSAVER_WINDOW when the daemon set it
  kWindowId,    // a window someone else created (-window-id)
};

// Sizes beyond this are refused: the software device keeps a colour and a
// depth buffer of this many pixels.
constexpr int kMaxViewportSide = 8192;
constexpr int kMaxFrames = 10'000'000;
constexpr int kMaxFps = 1000;
constexpr int kMaxDelayMicroseconds = 10'000'000;
constexpr int kDefaultFrames = 90;       // three seconds at the presets' 30 frames a second
constexpr int kDefaultFps = 30;
constexpr int kDefaultWidth = 640;       // headless runs
constexpr int kDefaultHeight = 360;
constexpr int kDefaultWindowWidth = 960;  // a window of our own
constexpr int kDefaultWindowHeight = 540;
constexpr int kMaxSheetThumbnails = 100;
constexpr int kMaxThreads = 256;

struct Options {
  std::string addonDir;               // empty: the default add-on folder
  std::optional<int> frames;          // unset: kDefaultFrames headless, endless on screen
  std::optional<int> width, height;   // unset: the default for the display mode
  float pixelRatio = 1.0f;
  std::optional<uint32_t> seed;       // unset: chosen at random and printed
  DeviceKind device = DeviceKind::kSoft;
  std::string traceFile;              // "-" or empty with the trace device: standard output
  std::string outDir;
  std::optional<int> every;           // every k-th frame for --out and --contact-sheet
  std::string contactSheet;
  std::string galleryDir;
  std::string videoFile;
  DisplayMode display = DisplayMode::kHeadless;
  unsigned long windowId = 0;         // -window-id
  int fps = kDefaultFps;               // --frame-rate: on screen and in a video
  std::optional<int> delayMicroseconds;  // --delay: the frame period on screen instead of 1 / fps
  bool showFps = false;               // --fps: the overlay
  bool shm = true;                    // --no-shm: frames go to the window without shared memory
  bool paced = false;                 // --paced: a headless run keeps the on-screen frame period
  bool stats = false;                 // --stats: the run's wall and CPU time per frame, at the end
  // --threads: how many threads draw. Unset: one per core for a headless
  // run or the gallery; on screen and with --paced, the fewest that keep the
  // frame rate (ThreadGovernor).
  std::optional<int> threads;
  std::string xDisplay;               // -display; empty: $DISPLAY
  bool listPresets = false;
  std::string preset;                 // empty: the first preset, as a host starts
  bool help = false;
  bool version = false;

  bool OnScreen() const { return display != DisplayMode::kHeadless; }
  // Whether the run chooses its thread count as it goes: paced frames
  // (on screen, or --paced) on the software device, with no --threads.
  bool AdaptiveThreads() const { return !threads && device == DeviceKind::kSoft && (OnScreen() || paced); }
  // The run's frame count for a headless run or the gallery.
  int HeadlessFrames() const { return frames.value_or(kDefaultFrames); }
  // The time from one frame on screen to the next, in microseconds: --delay,
  // else 1 / --frame-rate; never under 1 / kMaxFps.
  long long FramePeriodMicroseconds() const;
};

struct ParseResult {
  Options options;
  std::string error;  // empty on success
};

// args excludes the program name.
ParseResult ParseOptions(const std::vector<std::string>& args);

// Parses a window id as the daemon writes it: hexadecimal with 0x, or decimal.
bool ParseWindowId(const std::string& text, unsigned long* id);

std::string HelpText(const std::string& program);

}  // namespace preview
