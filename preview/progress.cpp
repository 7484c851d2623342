// progress.cpp — the bar's text and its redraw on stderr.

#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace preview {

// Draws a one-line bar by building its text in Render and rewriting the same terminal line on
// stderr. Update skips redraws that come too soon, and Done, which the destructor also calls,
// erases whatever is still drawn.
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(bool enabled, int total, std::string label)
    : enabled_(enabled && total > 0), total_(total), label_(std::move(label)) {}

ProgressBar::~ProgressBar() { Done(); }

std::string ProgressBar::Render(int done, int total, const std::string& label, int width) {
  done = std::clamp(done, 0, total);
  std::string counts = " " + std::to_string(done) + "/" + std::to_string(total) + " frames";
  // The 3 counts the space and two brackets. Label "rendering" at 45 of 90 in 72 columns leaves 72
  // - 22 - 3 = 47 cells, of which 45 * 47 / 90 = 23 are filled.
  int barWidth = std::max(10, width - static_cast<int>(label.size() + counts.size()) - 3);
  int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * barWidth / total) : 0;
  return label + " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + counts;
}

void ProgressBar::Update(int done) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  std::string line = Render(done, total_, label_, 72);
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Done() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");  // back to the line's start and erase it
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace preview
