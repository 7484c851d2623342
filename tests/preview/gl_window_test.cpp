// The on-screen modes with the OpenGL device, under a virtual X server
// (Xvfb): its frames are shown as the software device's are, a resize
// replaces the device, and a machine without one gets a one-line error.
//
// Skipped when Xvfb, a screenshot tool or an OpenGL device is missing.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_available.h"
#include "preview_process.h"
#include "virtual_display.h"

#if RILLORA_TESTS_HAVE_X11
#include <X11/Xlib.h>

namespace previewtest {
namespace {

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

// The OpenGL device draws offscreen and the frames are shown as the
// software device's are.
TEST_F(VirtualDisplay, OwnWindowShowsMovingWaterWithTheOpenGlDevice) {
  std::string reason = GlUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExpectOwnWindowShowsMovingWaterUntilSigterm("gl");
}

// Without an OpenGL device the on-screen modes end with one line, as the
// headless run does.
TEST_F(VirtualDisplay, NoOpenGlDeviceIsAOneLineFailure) {
  std::string reason = EglCannotBeHiddenReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  Window window = MakeWindow(100, 80);
  const std::vector<std::string> modes[] = {{"--window"}, {"-window-id", Hex(window)}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[0]);
    std::vector<std::string> args = {"--addon", kProbe, "--device", "gl", "--seed", "1", "--frames", "3"};
    args.insert(args.end(), mode.begin(), mode.end());
    ProcessResult r = RunProgram(PreviewPath(), args, Env({kHideEglVendors[0], kHideEglVendors[1]}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("rillora-preview: no OpenGL device: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A resize replaces the OpenGL device (and, with the last device, its EGL
// display) by one of the new size; the real add-on's buffers and textures
// are made afresh on it.
TEST_F(VirtualDisplay, ResizeWithTheOpenGlDeviceDrawsTheNewViewport) {
  std::string reason = GlUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  Window window = MakeWindow(200, 150);
  Process p(PreviewPath(), {"-window-id", Hex(window), "--device", "gl", "--preset", "Pebbles", "--seed", "1"},
            Env());
  Picture shot;
  ASSERT_TRUE(WaitFor([&] { return Screenshot(window, &shot) && Lit(shot); }, std::chrono::seconds(20)));
  XResizeWindow(display_, window, 260, 180);
  XSync(display_, False);
  // The columns beyond the old width are drawn once the new device is.
  auto litBeyondOldWidth = [](const Picture& p) {
    for (int y = 0; y < p.height; ++y) {
      for (int x = 210; x < p.width; ++x) {
        if ((p.At(x, y) & 0xFFFFFF) != 0) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return Screenshot(window, &shot) && shot.width == 260 && litBeyondOldWidth(shot); },
                      std::chrono::seconds(20)));
  ExpectWater(shot);
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace previewtest

#endif  // RILLORA_TESTS_HAVE_X11
