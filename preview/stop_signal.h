// stop_signal.h — SIGTERM (the screensaver daemon's way to end a mode) and
// SIGINT set a flag that every loop of the preview checks between frames, so
// a run ends through Stop and Destroy like any other.
#pragma once

namespace preview {

// Installs the handlers; SIGPIPE is ignored (writes are checked instead).
void InstallStopHandlers();
bool StopRequested();
// The signal that asked to stop (SIGTERM or SIGINT), 0 for none.
int StopSignal();

}  // namespace preview
