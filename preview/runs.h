// runs.h — the preview's jobs, each given an open add-on library. Each
// returns the process's exit status and prints its own one-line errors.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "addon_library.h"
#include "options.h"

namespace preview {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the add-on, a file or the display failed
constexpr int kExitUsage = 2;    // the command line asked for something impossible

struct RunContext {
  AddonLibrary* library = nullptr;
  std::string addonDir;  // absolute
  Options options;
  uint32_t seed = 0;
};

// text with its control characters shown as \n, \r, \t or \xNN, so that a
// name from outside (a preset, a path) cannot break a message's one line.
std::string EscapeControls(const std::string& text);
// What went wrong, in words, for an exception that ends a job.
std::string ExceptionReason(const std::exception& e);
// Prints "rillora-preview: <message>" on stderr, as one line.
void PrintError(const std::string& message);
// An informational line (escaped like an error): on stdout, or on stderr
// when stdout carries a trace.
void PrintNote(const RunContext& context, const std::string& message);

// The end of a job that failed: prints the error (unless the output's reader
// has gone, which ends the run quietly) and returns kExitFailure.
int RunFailed(const std::string& error);
// The system's error number of the first failed write to stdout, 0 for none
// (a reader that has gone is BrokenPipe instead).
int StdoutError();

// The cost of a run, for --stats: wall time and the process's CPU time
// (every thread, user and system; not child processes such as ffmpeg),
// from construction to Print.
class RunStats {
 public:
  RunStats();
  // "rillora-preview: stats frames=N wall_ms=W cpu_ms=C core_percent=P
  // threads=T" on stderr: W and C per frame, P the CPU time as a share of
  // one core over the run's wall time, T the threads the device drew on at
  // the end (0 for a device that does not say: the trace and OpenGL devices).
  void Print(long long frames, int threads) const;

 private:
  double wallStart_ = 0.0;
  double cpuStart_ = 0.0;
};

int ListPresets(const RunContext& context);
int RunHeadless(const RunContext& context);
int RunGallery(const RunContext& context);
int RunOnScreen(const RunContext& context);

// Exit status after a run that a signal ended: SIGTERM is a normal end,
// another signal gives 128 + its number.
int ExitStatusAfterStop();

}  // namespace preview
