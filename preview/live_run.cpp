// live_run.cpp — the on-screen runs: a window of our own, the root window or
// a window the screensaver daemon made. Frames are paced to --frame-rate or --delay; a window
// that changes size restarts the run with the new viewport, as a host does.
// Unless --threads says otherwise, the frames are drawn on the fewest
// threads that keep the pace (DrawThreads).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "run_common.h"
#include "stop_signal.h"
#include "x11_target.h"

namespace preview {
namespace {

using Clock = std::chrono::steady_clock;

// The frame rate achieved over the last second, and the load: the share of
// that time spent drawing and showing frames rather than waiting for the
// next one. The text is renewed twice a second, so that it can be read.
class FpsMeter {
 public:
  // A frame was shown at `end`, having taken `busy` to draw and show.
  void Tick(Clock::time_point end, Clock::duration busy) {
    frames_.push_back({end, busy});
    while (frames_.size() > 1 && end - frames_.front().end > std::chrono::seconds(1)) frames_.pop_front();
    if (end - lastText_ >= std::chrono::milliseconds(500)) {
      lastText_ = end;
      text_ = Format();
    }
  }
  const std::string& Text() const { return text_; }

 private:
  struct Frame {
    Clock::time_point end;
    Clock::duration busy;
  };

  std::string Format() const {
    if (frames_.size() < 2) return "FPS: --\nLoad: --";
    const double span = std::chrono::duration<double>(frames_.back().end - frames_.front().end).count();
    if (span <= 0) return "FPS: --\nLoad: --";
    // Frames after the first fill the span; their busy time is its load.
    double busy = 0;
    for (size_t i = 1; i < frames_.size(); ++i) busy += std::chrono::duration<double>(frames_[i].busy).count();
    char text[64];
    std::snprintf(text, sizeof text, "FPS: %.1f\nLoad: %.1f%%", (frames_.size() - 1) / span,
                  std::min(100.0, 100.0 * busy / span));
    return text;
  }

  std::deque<Frame> frames_;
  Clock::time_point lastText_{};
  std::string text_ = "FPS: --\nLoad: --";
};

}  // namespace

int RunOnScreen(const RunContext& context) {
  const Options& o = context.options;
  std::string error;
  std::unique_ptr<X11Target> target = X11Target::Open(o, &error);
  if (!target) {
    PrintError(error);
    return kExitFailure;
  }
  // A window larger than the device can draw shows the largest viewport at
  // its top-left.
  int width = std::min(target->Width(), kMaxViewportSide);
  int height = std::min(target->Height(), kMaxViewportSide);
  Session session(*context.library, context.addonDir, o.device, "", o.pixelRatio);
  if (int status = AttachAndChoose(context, session, width, height); status != kExitOk) return status;
  session.Start();

  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::microseconds(o.FramePeriodMicroseconds()));
  Clock::time_point next = Clock::now();
  FpsMeter meter;
  DrawThreads threads(o, period);
  long long shown = 0;
  const RunStats stats;
  while (!StopRequested()) {
    X11Events events = target->Poll();
    if (events.quit) break;
    if (events.resized && events.width > 0 && events.height > 0) {
      width = std::min(events.width, kMaxViewportSide);
      height = std::min(events.height, kMaxViewportSide);
      if (!session.Restart(width, height, &error)) {
        PrintError(error);
        return kExitFailure;
      }
    }
    Clock::time_point now = Clock::now();
    if (now < next) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      target->Wait(static_cast<int>(wait) + 1);
      continue;
    }
    const Clock::time_point begin = Clock::now();
    target->Prepare(session.Device());
    session.RenderFrame();
    target->Show(session.Device(), o.showFps ? meter.Text() : std::string());
    const Clock::time_point end = Clock::now();
    meter.Tick(end, end - begin);
    threads.AfterFrame(session, end - begin);
    ++shown;
    if (o.frames && shown >= *o.frames) break;
    // Keep the rate steady, but do not rush to catch up after a stall.
    next += period;
    if (next < now) next = now + period;
  }
  if (o.stats) stats.Print(shown, session.Device().Threads());
  if (!session.End(&error)) {
    PrintError(error);
    return kExitFailure;
  }
  target.reset();
  if (StopRequested()) return ExitStatusAfterStop();
  return kExitOk;
}

}  // namespace preview
