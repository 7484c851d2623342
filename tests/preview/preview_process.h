// preview_process.h — runs rillora-preview (or another program) as a child
// process for the command-line and window tests: arguments, extra
// environment, captured output, exit status, and signals while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace previewtest {

// text split at its line ends.
std::vector<std::string> Lines(const std::string& text);

struct ProcessResult {
  int exitCode = -1;   // -1: ended by a signal or still running
  int signal = 0;      // the signal that ended it, or 0
  bool timedOut = false;
  std::string out, err;
};

// A started child; output goes to files in a temporary folder.
class Process {
 public:
  // env: "NAME=value" entries added to (or replacing in) this environment;
  // "NAME=" with nothing after removes NAME. childSetup, when given, runs in
  // the child just before exec (limits, a user to run as); it may _exit.
  Process(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::function<void()>& childSetup = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal);
  bool Running();
  // Waits for the end (killing it after timeout) and collects its output.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  pid_t pid_ = -1;
  std::string dir_;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs program to its end.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});

// The preview itself.
ProcessResult RunPreview(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
std::string PreviewPath();

// A fresh empty folder under the test temporary folder, removed at exit.
std::string TempDir(const std::string& tag);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Waits until pred() holds or timeout passes; true when it held.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout);

}  // namespace previewtest

#include <thread>

template <typename Pred>
bool previewtest::WaitFor(Pred pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}
