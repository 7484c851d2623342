// runs.cpp — listing the presets and the headless run.

#include "runs.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <cstdlib>
#include <memory>
#include <vector>

#include "contact_sheet.h"
#include "frame_sinks.h"
#include "progress.h"
#include "run_common.h"
#include "session.h"
#include "stop_signal.h"

namespace preview {

// Lists an add-on's presets or renders a run of frames without a screen, and holds the message,
// stdout and thread-count helpers that go with these jobs. A headless run opens its sinks,
// attaches a session, hands each frame's pixels to the sinks in turn, then ends the session and
// finishes the sinks before it prints its notes. Errors and notes pass through EscapeControls, and
// the first stdout failure other than a closed pipe stays in stdoutError for the process to
// report.
std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The unsigned value matters: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and count as a control character. Bytes from 0x80 up pass unchanged, while 0x1B
    // comes out as \x1b. A backslash is not escaped, so the result is for reading and cannot be
    // turned back.
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 15];
      }
    }
  }
  return out;
}

std::string ExceptionReason(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return std::strerror(ENOMEM);
  // The what() text of a system_error can carry the thrower's own prefix; the code's message is
  // the system's wording alone.
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return system->code().message();
  return e.what();
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "rillora-preview: %s\n", EscapeControls(message).c_str());
}

namespace {

int stdoutError = 0;

// Flushes stdout and keeps the first failure: a reader that has gone ends
// the run quietly, anything else is reported at the end.
bool FlushStdout() {
  // ferror catches a write that failed earlier, when stdio emptied its buffer by itself and this
  // flush had nothing left to do. Callers set errno to 0 before they print, so a stale number is
  // not taken for the cause; if it is still 0, EIO stands in.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int err = errno != 0 ? errno : EIO;
  if (err == EPIPE) {
    NoteBrokenPipe();
  } else if (stdoutError == 0) {
    stdoutError = err;
  }
  return false;
}

}  // namespace

int StdoutError() { return stdoutError; }

void PrintNote(const RunContext& context, const std::string& message) {
  const Options& o = context.options;
  bool traceOnStdout = o.device == DeviceKind::kTrace && (o.traceFile.empty() || o.traceFile == "-");
  // A trace on stdout must not have notes mixed into it.
  std::FILE* out = traceOnStdout ? stderr : stdout;
  errno = 0;
  std::fprintf(out, "%s\n", EscapeControls(message).c_str());
  if (out == stdout) {
    FlushStdout();
  } else {
    std::fflush(out);
  }
}

int RunFailed(const std::string& error) {
  if (!BrokenPipe()) PrintError(error);
  return kExitFailure;
}

int ExitStatusAfterStop() { return StopExitStatus(StopSignal()); }

namespace {

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

RunStats::RunStats() : wallStart_(WallSeconds()), cpuStart_(CpuSeconds()) {}

void RunStats::Print(long long frames, int threads) const {
  // CpuSeconds gives 0 when getrusage fails, which could make the difference negative, hence the
  // floor. For 90 frames in 3 s of wall time and 1.5 s of CPU time, Print shows wall_ms=33.333,
  // cpu_ms=16.667 and core_percent=50.0.
  const double wall = std::max(0.0, WallSeconds() - wallStart_);
  const double cpu = std::max(0.0, CpuSeconds() - cpuStart_);
  const double perFrame = frames > 0 ? 1000.0 / static_cast<double>(frames) : 0.0;
  std::fprintf(stderr, "rillora-preview: stats frames=%lld wall_ms=%.3f cpu_ms=%.3f core_percent=%.1f threads=%d\n",
               frames, wall * perFrame, cpu * perFrame, wall > 0.0 ? 100.0 * cpu / wall : 0.0, threads);
  std::fflush(stderr);
}

bool ChoosesThreadsAsItGoes(const Options& options) {
  // The variable is a fixed choice for every host, the preview included.
  const char* fixed = std::getenv("RILLORA_SOFT_THREADS");
  // A variable that is set but empty counts as unset.
  return options.AdaptiveThreads() && (fixed == nullptr || *fixed == '\0');
}

DrawThreads::DrawThreads(const Options& options, std::chrono::nanoseconds period) {
  if (!ChoosesThreadsAsItGoes(options)) return;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here. The upper
  // limit is 64, so 128 cores also give 64.
  governor_.emplace(cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u)), period);
}

void DrawThreads::AfterFrame(Session& session, std::chrono::nanoseconds busy) {
  if (!governor_) return;
  const int threads = governor_->Observe(busy);
  // The device is told only when the governor's answer differs from its current count.
  if (threads != session.Device().Threads()) session.SetThreads(threads);
}

int AttachAndChoose(const RunContext& context, Session& session, int width, int height) {
  std::string error;
  const Options& o = context.options;
  session.SetThreads(o.threads ? *o.threads : ChoosesThreadsAsItGoes(o) ? 1 : 0);
  std::srand(context.seed);  // before Create, as the host seeds the C library's generator
  if (!session.Attach(width, height, &error)) {
    PrintError(error);
    return kExitFailure;
  }
  const std::string& wanted = context.options.preset;
  if (!wanted.empty()) {
    int index = 0;
    // Names can be looked up only after Attach, which is when the session's presets are there to
    // search. An unknown name is a mistake on the command line and so gives kExitUsage, unlike a
    // preset that is found but fails to load.
    if (!FindPreset(session.Presets(), wanted, &index, &error)) {
      PrintError(error);
      return kExitUsage;
    }
    if (!session.ChoosePreset(index, &error)) {
      PrintError(error);
      return kExitFailure;
    }
  } else if (!session.Presets().empty() && !session.ChoosePreset(0, &error)) {
    PrintError(error);
    return kExitFailure;
  }
  return kExitOk;
}

int ListPresets(const RunContext& context) {
  // Create wants a device; this one only has to exist.
  DeviceKind kind = HasDevice(DeviceKind::kSoft) ? DeviceKind::kSoft : DeviceKind::kTrace;
  // Should the trace device be used, /dev/null keeps its output away from the names on stdout.
  Session session(*context.library, context.addonDir, kind, "/dev/null", context.options.pixelRatio);
  std::string error;
  if (!session.Attach(64, 64, &error)) {
    PrintError(error);
    return kExitFailure;
  }
  errno = 0;
  for (const std::string& name : session.Presets()) std::printf("%s\n", name.c_str());
  FlushStdout();
  if (!session.End(&error)) {
    PrintError(error);
    return kExitFailure;
  }
  // An empty list is reported on stderr, yet the exit status stays kExitOk.
  if (session.Presets().empty()) {
    PrintError("the add-on found no presets in " + context.addonDir + "/resources/presets");
  }
  return kExitOk;
}

int RunHeadless(const RunContext& context) {
  const Options& o = context.options;
  const int width = o.width.value_or(kDefaultWidth);
  const int height = o.height.value_or(kDefaultHeight);
  const int frames = o.HeadlessFrames();
  std::string error;

  // The sinks are set up before the session, so a folder or video that cannot be opened ends the
  // job before the add-on is attached.
  std::vector<std::unique_ptr<FrameSink>> sinks;
  if (!o.outDir.empty()) {
    if (!MakeFolders(o.outDir, &error)) {
      PrintError(error);
      return kExitFailure;
    }
    sinks.push_back(std::make_unique<PngFrameWriter>(o.outDir, o.every.value_or(1), frames));
  }
  if (!o.contactSheet.empty()) {
    sinks.push_back(std::make_unique<ContactSheetWriter>(o.contactSheet, SheetFrames(frames, o.every)));
  }
  if (!o.videoFile.empty()) {
    auto video = VideoWriter::Start(o.videoFile, width, height, o.fps, &error);
    if (!video) {
      PrintError(error);
      return kExitFailure;
    }
    sinks.push_back(std::move(video));
  }

  Session session(*context.library, context.addonDir, o.device, o.traceFile, o.pixelRatio);
  if (int status = AttachAndChoose(context, session, width, height); status != kExitOk) return status;

  session.Start();
  ProgressBar progress(StderrIsTerminal(), frames, "rendering");
  bool ok = true;
  int rendered = 0;
  // Built after Attach and Start, so the figures leave out the cost of loading.
  const RunStats stats;
  // --paced: each frame starts one frame period after the one before, as on
  // screen (late frames do not rush to catch up).
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(o.FramePeriodMicroseconds()));
  Clock::time_point next = Clock::now();
  DrawThreads threads(o, o.paced ? period : Clock::duration::zero());
  while (rendered < frames && ok && !StopRequested()) {
    if (o.paced) {
      // Short sleeps, so that a signal ends the wait soon.
      for (Clock::time_point now = Clock::now(); now < next && !StopRequested(); now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(next - now, std::chrono::milliseconds(50)));
      }
      if (StopRequested()) break;
      const Clock::time_point now = Clock::now();
      next += period;
      // With a period of 33 ms, a frame due at 100 that starts at 101 sets the next to 133. If it
      // starts at 150 instead, 133 is already past, so the next is due at 183 and the lost time is
      // dropped.
      if (next < now) next = now + period;
    }
    // Taken after the wait, so the governor sees working time and not sleep.
    const Clock::time_point begin = Clock::now();
    session.RenderFrame();
    rendered = session.Frame();
    // A trace that cannot be written ends the run at once.
    if (!session.Device().CheckOutput(&error)) {
      ok = false;
      break;
    }
    const uint32_t* pixels = session.Device().Pixels();
    // A device may have no pixels to give; the sinks are then passed over, but the frame still
    // counts.
    if (pixels != nullptr) {
      for (auto& sink : sinks) {
        if (!sink->Consume(rendered, pixels, width, height, &error)) {
          ok = false;
          // This leaves only the loop over the sinks; the cleared ok ends the frame loop at its
          // next test.
          break;
        }
      }
    }
    if (o.paced) threads.AfterFrame(session, Clock::now() - begin);
    progress.Update(rendered);
  }
  // The bar is erased before anything else is printed, or the next line would land on top of it.
  progress.Done();
  if (o.stats) stats.Print(rendered, session.Device().Threads());
  const std::string device = session.Device().Describe();  // the device goes with End
  // After an earlier failure End is not called here, so error keeps the first cause.
  if (ok && !session.End(&error)) ok = false;
  // Each sink is finished even after a failure, but its error is kept only if nothing failed
  // before. A stop signal leaves ok true, so an interrupted run still completes its outputs and
  // prints its notes.
  for (auto& sink : sinks) {
    std::string finishError;
    if (!sink->Finish(&finishError) && ok) {
      error = finishError;
      ok = false;
    }
  }
  if (!ok) return RunFailed(error);
  std::string preset = session.PresetName().empty() ? "(no preset)" : session.PresetName();
  PrintNote(context, "rendered " + std::to_string(rendered) + " frames of preset " + preset + " at " +
                         std::to_string(width) + "x" + std::to_string(height) + ", seed " +
                         std::to_string(context.seed));
  if (!device.empty()) PrintNote(context, device);
  for (auto& sink : sinks) PrintNote(context, sink->Summary());
  if (o.device == DeviceKind::kTrace && !o.traceFile.empty() && o.traceFile != "-") {
    PrintNote(context, "trace: " + o.traceFile);
  }
  // Checked last, so a stopped run reports what it rendered before the signal decides the exit
  // status.
  if (StopRequested()) return ExitStatusAfterStop();
  return kExitOk;
}

}  // namespace preview
