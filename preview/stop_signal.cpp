// stop_signal.cpp — async-signal-safe: the handler only stores the number.

#include "stop_signal.h"

#include <signal.h>

namespace preview {
namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStop(int signal) { stopSignal = signal; }

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() or a sleep returns at once.
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

}  // namespace preview
