// xvfb_server.h — a virtual X server (Xvfb) of a test suite's own, on a
// display it picks itself, so window tests never touch the user's screen.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace xvfb_test {

// The program's full path on PATH, or "" when it is not installed.
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class XvfbServer {
 public:
  // Starts Xvfb with one screen of `screen` ("800x600x24"), at `dpi` dots an
  // inch when given, with the server options in `extra` ("-extension",
  // "MIT-SHM" turns the shared-memory extension off), and waits until it
  // accepts connections. Returns its display name (":N"), or "" when Xvfb is
  // not installed or did not start.
  std::string Start(const std::string& screen, int dpi = 0, const std::vector<std::string>& extra = {}) {
    const std::string xvfb = FindOnPath("Xvfb");
    int fds[2];
    if (xvfb.empty() || pipe(fds) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      // -displayfd: the server picks a free display and writes its number
      // there once it accepts connections.
      std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                       "-nolisten", "tcp"};
      if (dpi > 0) args.insert(args.end(), {"-dpi", std::to_string(dpi)});
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(xvfb.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
  }

  // The server's process, -1 when none runs.
  pid_t Pid() const { return pid_; }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);  // a test may have stopped it
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace xvfb_test
