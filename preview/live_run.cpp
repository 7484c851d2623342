// live_run.cpp — the on-screen runs (being written).

#include "runs.h"

namespace preview {

int RunOnScreen(const RunContext&) {
  PrintError("the window modes are not built yet");
  return kExitFailure;
}

}  // namespace preview
