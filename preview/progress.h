// progress.h — a one-line progress bar on stderr for long headless renders.
// It draws only when stderr is a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <string>

namespace preview {

class ProgressBar {
 public:
  // enabled: draw at all (normally isatty(stderr)); total: frames to come.
  ProgressBar(bool enabled, int total, std::string label);
  ~ProgressBar();
  // Redraws at most ten times a second, and always for the last frame.
  void Update(int done);
  // Erases the bar.
  void Done();

  // The bar's text for done of total in a line of width columns.
  static std::string Render(int done, int total, const std::string& label, int width);

 private:
  bool enabled_;
  int total_;
  std::string label_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Whether stderr is a terminal.
bool StderrIsTerminal();

}  // namespace preview
