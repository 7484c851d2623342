// run_common.h — steps shared by the jobs in runs.cpp, gallery.cpp and
// live_run.cpp.
#pragma once

#include <chrono>
#include <optional>

#include "runs.h"
#include "session.h"
#include "thread_governor.h"

namespace preview {

// srand(seed), Attach (get_addon, device, Create, settings) and the choice of
// --preset (or the first preset). Returns kExitOk or the exit status after
// printing the error.
// Before Attach, the device's first thread count: --threads, else one when
// the run chooses as it goes (see DrawThreads), else the device's default.
int AttachAndChoose(const RunContext& context, Session& session, int width, int height);

// The thread count of a run whose frames are paced (on screen, --paced):
// with no --threads (and no RILLORA_SOFT_THREADS), on the software device,
// it starts at one and follows a ThreadGovernor over the frames' busy time.
class DrawThreads {
 public:
  DrawThreads(const Options& options, std::chrono::nanoseconds period);
  // Whether the count changes as the run goes.
  bool Adaptive() const { return governor_.has_value(); }
  // After each frame: how long drawing and showing it took.
  void AfterFrame(Session& session, std::chrono::nanoseconds busy);

 private:
  std::optional<ThreadGovernor> governor_;
};

// Whether a run with these options chooses its thread count as it goes.
bool ChoosesThreadsAsItGoes(const Options& options);

}  // namespace preview
