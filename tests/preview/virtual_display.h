// virtual_display.h — the fixture of the on-screen tests: a virtual X
// server (Xvfb) for the test suite, windows of the test's own as the
// screensaver daemon makes them, screenshots of a window (xwd or
// ImageMagick's import), and the preview's own window found by its name.
// The tests skip when Xvfb or a screenshot tool is not installed.

#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame_sinks.h"
#include "preview_process.h"
#include "xvfb_server.h"
#include "xwd_read.h"

#if RILLORA_TESTS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace previewtest {

class VirtualDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    displayName_ = server_.Start("800x600x24");
    if (!displayName_.empty()) display_ = XOpenDisplay(displayName_.c_str());
  }

  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    server_.Stop();
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    xwd_ = preview::FindOnPath("xwd");
    import_ = preview::FindOnPath("import");
    if (xwd_.empty() && import_.empty()) GTEST_SKIP() << "neither xwd nor ImageMagick's import is installed";
  }

  void TearDown() override {
    for (Window w : windows_) XDestroyWindow(display_, w);
    if (display_ != nullptr) XSync(display_, False);
    windows_.clear();
  }

  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"DISPLAY=" + displayName_, "XSCREENSAVER_WINDOW="};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // A mapped window of the test's own, as the screensaver daemon makes one.
  Window MakeWindow(int width, int height) {
    int screen = DefaultScreen(display_);
    Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0,
                                   BlackPixel(display_, screen));
    XMapWindow(display_, w);
    XSync(display_, False);
    windows_.push_back(w);
    return w;
  }

  static std::string Hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
  }

  // The preview's own window, found by its name.
  Window FindPreviewWindow() {
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == "Rillora") found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool Screenshot(Window window, Picture* picture) {
    std::string dir = TempDir("shot");
    std::string path = dir + "/shot.xwd";
    ProcessResult r = xwd_.empty() ? RunProgram(import_, {"-window", Hex(window), "xwd:" + path}, Env())
                                   : RunProgram(xwd_, {"-id", Hex(window), "-silent", "-out", path}, Env());
    if (r.exitCode != 0) {
      ADD_FAILURE() << "screenshot failed: " << r.err;
      return false;
    }
    std::string error;
    if (!ReadXwd(ReadFile(path), picture, &error)) {
      ADD_FAILURE() << "screenshot unreadable: " << error;
      return false;
    }
    return true;
  }

  static size_t DistinctColours(const Picture& p) {
    std::set<uint32_t> colours(p.pixels.begin(), p.pixels.end());
    return colours.size();
  }

  static size_t LitPixels(const Picture& p) {
    return std::count_if(p.pixels.begin(), p.pixels.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
  }
  static bool Lit(const Picture& p) { return LitPixels(p) > 0; }

  // The water: far from one colour, and mostly not black.
  void ExpectWater(const Picture& p) {
    EXPECT_GT(DistinctColours(p), 50u);
    EXPECT_GT(LitPixels(p), p.pixels.size() / 4);
  }

  static std::string Log(const std::string& path) { return ReadFile(path); }

  // No System V shared memory segment created by pid is left.
  static bool NoSegmentsOf(pid_t pid) {
    std::ifstream in("/proc/sysvipc/shm");
    std::string header;
    std::getline(in, header);
    // key shmid perms size cpid lpid nattch ...
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      long long key, id, perms, size, cpid;
      if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) return false;
    }
    return true;
  }

  // The preview's own window with the real add-on on a device: moving
  // water, and a clean end on SIGTERM.
  void ExpectOwnWindowShowsMovingWaterUntilSigterm(const std::string& device) {
    Process p(PreviewPath(), {"--window", "--device", device, "--size", "320x240", "--seed", "5"}, Env());
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindPreviewWindow()) != 0; }, std::chrono::seconds(20)));
    // After a second, and then until the first frames are up (a loaded
    // machine may be slow to start).
    usleep(1000 * 1000);
    Picture first, second;
    ASSERT_TRUE(WaitFor([&] { return Screenshot(window, &first) && Lit(first); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitFor([&] { return Screenshot(window, &second) && second.pixels != first.pixels; },
                        std::chrono::seconds(20)))
        << "the water does not move";
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    ExpectWater(first);
    ExpectWater(second);

    p.Signal(SIGTERM);
    ProcessResult r = p.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(WaitFor([&] { return NoSegmentsOf(p.Pid()); }, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitFor([&] { return FindPreviewWindow() == 0; }, std::chrono::seconds(5)));
  }

  static inline xvfb_test::XvfbServer server_;
  static inline std::string displayName_;
  static inline Display* display_ = nullptr;
  std::string xwd_, import_;
  std::vector<Window> windows_;
};

}  // namespace previewtest

#endif  // RILLORA_TESTS_HAVE_X11
