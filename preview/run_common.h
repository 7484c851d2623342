// run_common.h — steps shared by the jobs in runs.cpp, gallery.cpp and
// live_run.cpp.
#pragma once

#include "runs.h"
#include "session.h"

namespace preview {

// srand(seed), Attach (get_addon, device, Create, settings) and the choice of
// --preset (or the first preset). Returns kExitOk or the exit status after
// printing the error.
int AttachAndChoose(const RunContext& context, Session& session, int width, int height);

}  // namespace preview
