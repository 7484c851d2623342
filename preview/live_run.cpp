// live_run.cpp — the on-screen runs: a window of our own, the root window or
// a window the screensaver daemon made. Frames are paced to --frame-rate or --delay; a window
// that changes size restarts the run with the new viewport, as a host does.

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

// The frame rate achieved over the last second, for -fps.
class FpsMeter {
 public:
  void Tick(Clock::time_point now) {
    shown_.push_back(now);
    while (!shown_.empty() && now - shown_.front() > std::chrono::seconds(1)) shown_.pop_front();
    if (now - lastText_ >= std::chrono::milliseconds(500)) {
      lastText_ = now;
      double span = std::chrono::duration<double>(shown_.back() - shown_.front()).count();
      double fps = shown_.size() > 1 && span > 0 ? (shown_.size() - 1) / span : 0.0;
      char text[32];
      std::snprintf(text, sizeof text, "%.1f fps", fps);
      text_ = text;
    }
  }
  const std::string& Text() const { return text_; }

 private:
  std::deque<Clock::time_point> shown_;
  Clock::time_point lastText_{};
  std::string text_ = "-- fps";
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
  long long shown = 0;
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
    session.RenderFrame();
    PreviewDevice& device = session.Device();
    target->Show(device.Pixels(), device.Width(), device.Height(), o.showFps ? meter.Text() : std::string());
    meter.Tick(Clock::now());
    ++shown;
    if (o.frames && shown >= *o.frames) break;
    // Keep the rate steady, but do not rush to catch up after a stall.
    next += period;
    if (next < now) next = now + period;
  }
  if (!session.End(&error)) {
    PrintError(error);
    return kExitFailure;
  }
  target.reset();
  if (StopRequested()) return ExitStatusAfterStop();
  return kExitOk;
}

}  // namespace preview
