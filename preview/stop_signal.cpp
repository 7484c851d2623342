// stop_signal.cpp — the handler only stores the number and wakes the
// watchdog through a pipe: both async-signal-safe.

#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace preview {
namespace {

volatile sig_atomic_t stopSignal = 0;
std::atomic<bool> brokenPipe{false};
std::atomic<bool> watchdogQuit{false};
std::thread watchdog;
int wakeFds[2] = {-1, -1};
pthread_t mainThread;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};

void OnStop(int signal) {
  const int saved = errno;
  stopSignal = signal;
  if (wakeFds[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakeFds[1], &byte, 1);
  }
  errno = saved;
}

// Writes text to stderr with write(2) alone: the main thread may hold
// stdio's lock inside a call that never returns.
void WriteStderr(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void Watch(std::chrono::milliseconds grace) {
  // The signals go to the other threads, not this one.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : kStopSignals) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  pollfd wake{wakeFds[0], POLLIN, 0};
  char drain[16];
  while (stopSignal == 0 && !watchdogQuit.load()) {
    if (poll(&wake, 1, -1) < 0 && errno != EINTR) return;
    while (read(wakeFds[0], drain, sizeof drain) > 0) {
    }
  }
  if (watchdogQuit.load()) return;  // the run ended by itself
  // The signal may have reached a drawing thread; sent to the main thread
  // as well, it interrupts a wait there (a write to a stalled reader).
  pthread_kill(mainThread, stopSignal);
  const auto end = std::chrono::steady_clock::now() + grace;
  // Sleeps out the grace unless the run ends first; further signals (a
  // second Ctrl-C) only wake it early.
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    poll(&wake, 1, static_cast<int>(left.count()) + 1);
    while (read(wakeFds[0], drain, sizeof drain) > 0) {
    }
    if (watchdogQuit.load()) return;
  }
  const int signal = stopSignal;
  const char* name = signal == SIGTERM ? "SIGTERM"
                     : signal == SIGINT ? "SIGINT"
                     : signal == SIGHUP ? "SIGHUP"
                     : signal == SIGQUIT ? "SIGQUIT"
                                         : "SIGUSR1";
  char line[200];
  std::snprintf(line, sizeof line,
                "rillora-preview: the run had not ended %lld ms after %s (the display may not answer); "
                "ending now, without the add-on's Stop\n",
                static_cast<long long>(grace.count()), name);
  WriteStderr(line);
  _exit(StopExitStatus(signal));
}

}  // namespace

void InstallStopHandlers() {
  mainThread = pthread_self();
  if (wakeFds[0] < 0 && pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() or a sleep returns at once.
  action.sa_flags = 0;
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

int StopExitStatus(int signal) { return signal == SIGTERM || signal == 0 ? 0 : 128 + signal; }

void ArmStopWatchdog(std::chrono::milliseconds grace) {
  if (wakeFds[0] < 0) return;
  if (watchdog.joinable()) return;
  try {
    watchdog = std::thread(Watch, grace);
  } catch (const std::system_error&) {
    // No thread: the run still ends at the next frame, as long as nothing blocks.
  }
}

void DisarmStopWatchdog() {
  if (!watchdog.joinable()) return;
  watchdogQuit.store(true);
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wakeFds[1], &byte, 1);
  watchdog.join();
}

void NoteBrokenPipe() { brokenPipe.store(true); }

bool BrokenPipe() { return brokenPipe.load(); }

void EndByBrokenPipe() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // should SIGPIPE be blocked
}

}  // namespace preview
