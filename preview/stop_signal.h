// stop_signal.h — the signals that end a run: SIGTERM (the screensaver
// daemon's way to end a mode), SIGINT, SIGHUP, SIGQUIT and SIGUSR1 set a
// flag that every loop of the preview checks between frames, so a run ends
// through Stop and Destroy like any other. A watchdog bounds how long that
// may take when something the run waits on (the X server) does not answer.
#pragma once

#include <chrono>

namespace preview {

// Installs the handlers; SIGPIPE is ignored (writes are checked instead, and
// a reader that has gone is reported through NoteBrokenPipe).
void InstallStopHandlers();
bool StopRequested();
// The signal that asked to stop, 0 for none.
int StopSignal();

// The process's exit status for a run that a stop signal ended: 0 after
// SIGTERM (a normal end for a screensaver), 128 + the signal otherwise.
int StopExitStatus(int signal);

// Once a stop signal has come, the process gets grace to end by itself;
// after that it prints one line and exits at once with StopExitStatus,
// without the add-on's Stop. Call once, after InstallStopHandlers; without a
// thread to spare there is no watchdog.
void ArmStopWatchdog(std::chrono::milliseconds grace);
// Ends the watchdog's thread (the run has ended by itself), so the process
// exits with no thread of its own left. Safe to call when none was armed.
void DisarmStopWatchdog();

// An output's reader has gone (EPIPE on standard output or a FIFO): the run
// ends, quietly.
void NoteBrokenPipe();
bool BrokenPipe();
// Ends the process as a broken pipe ends other command-line tools: by
// SIGPIPE with its default action, which a shell reports silently.
[[noreturn]] void EndByBrokenPipe();

}  // namespace preview
