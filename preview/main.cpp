// main.cpp — rillora-preview: a stand-in host for the Rillora screensaver
// add-on. It loads the add-on folder's library as a host does and shows
// what it draws in a window, as an XScreenSaver display mode, or saves it as
// PNG frames, contact sheets, a gallery of every preset, a video or a trace.
//
// Exit status: 0 done (also when SIGTERM ends a run), 1 the add-on, a file or
// the display failed, 2 a bad command line; 128 + the signal after SIGINT
// (Ctrl-C), SIGHUP, SIGQUIT or SIGUSR1, which end a run as cleanly as
// SIGTERM. A reader of standard output that goes away (| head) ends the run
// quietly, by SIGPIPE, as it ends other command-line tools.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "addon_library.h"
#include "addon_locate.h"
#include "devices.h"
#include "options.h"
#include "runs.h"
#include "stop_signal.h"

namespace {

uint32_t RandomSeed() {
  std::random_device device;
  return device();
}

// The screensaver daemon's modes print nothing when all is well.
bool ScreensaverMode(const preview::Options& o) {
  return o.display == preview::DisplayMode::kRoot || o.display == preview::DisplayMode::kWindowId;
}

int Run(int argc, char** argv) {
  using namespace preview;
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    PrintError(parsed.error);
    return kExitUsage;
  }
  Options& o = parsed.options;
  if (o.help) {
    std::fputs(HelpText("rillora-preview").c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    std::printf("rillora-preview %s\n", RILLORA_PREVIEW_VERSION);
    return kExitOk;
  }
  if (!HasDevice(o.device)) {
    PrintError(o.device == DeviceKind::kSoft ? "this build has no software device; use --device trace"
               : o.device == DeviceKind::kGl
                   ? "this build has no OpenGL device (OpenGL and EGL were not found); use --device soft"
                   : "this build has no trace device");
    return kExitUsage;
  }

  InstallStopHandlers();
  // On screen, the run may wait inside Xlib on a server that has stopped
  // answering; the daemon that sent SIGTERM expects the mode to go. A
  // headless run has no such wait (its writes give up on a signal), and
  // its end (ffmpeg finishing a video) may rightly take longer.
  if (o.OnScreen()) ArmStopWatchdog(std::chrono::seconds(1));
  // Declared before the add-on's library, so the watchdog still guards its
  // Stop and Destroy on the way out, and is ended last.
  struct WatchdogEnd {
    ~WatchdogEnd() { DisarmStopWatchdog(); }
  } watchdogEnd;

  RunContext context;
  if (!o.addonDir.empty()) {
    context.addonDir = AbsolutePath(o.addonDir);
  } else {
    context.addonDir = FindDefaultAddonDir();
    if (context.addonDir.empty()) {
      PrintError("no add-on folder found next to this program; give one with --addon DIR");
      return kExitFailure;
    }
  }
  AddonLibrary library;
  std::string error;
  if (!library.Open(context.addonDir, &error)) {
    PrintError(error);
    return kExitFailure;
  }
  context.library = &library;
  context.options = o;
  if (o.seed) {
    context.seed = *o.seed;
  } else {
    context.seed = RandomSeed();
    if (!o.listPresets && !ScreensaverMode(o)) {
      std::fprintf(stderr, "rillora-preview: seed %u (repeat this run with --seed %u)\n", context.seed,
                   context.seed);
    }
  }

  if (o.listPresets) return ListPresets(context);
  if (!o.galleryDir.empty()) return RunGallery(context);
  if (o.OnScreen()) return RunOnScreen(context);
  return RunHeadless(context);
}

}  // namespace

// Whatever fails below ends here as one line and status 1, never as an
// abort: the jobs' objects are unwound on the way, so the add-on still gets
// its Stop and Destroy.
int main(int argc, char** argv) {
  using namespace preview;
  int status = kExitFailure;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    PrintError("the run failed: " + ExceptionReason(e));
  } catch (...) {
    PrintError("an unexpected failure ended the run");
  }
  if (BrokenPipe()) EndByBrokenPipe();
  if (StdoutError() != 0) {
    PrintError(std::string("cannot write to standard output: ") + std::strerror(StdoutError()));
    if (status == kExitOk) status = kExitFailure;
  }
  return status;
}
