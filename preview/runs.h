// runs.h — the preview's jobs, each given an open add-on library. Each
// returns the process's exit status and prints its own one-line errors.
#pragma once

#include <cstdint>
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

// Prints "rillora-preview: <message>" on stderr.
void PrintError(const std::string& message);
// An informational line: on stdout, or on stderr when stdout carries a trace.
void PrintNote(const RunContext& context, const std::string& message);

int ListPresets(const RunContext& context);
int RunHeadless(const RunContext& context);
int RunGallery(const RunContext& context);
int RunOnScreen(const RunContext& context);

// Exit status after a run that a signal ended: SIGTERM is a normal end.
int ExitStatusAfterStop();

}  // namespace preview
