// The on-screen modes under a virtual X server (Xvfb): the preview's own
// window shows moving water, -window-id and -root with XSCREENSAVER_WINDOW
// draw into a window the test made, a resize restarts the run, and SIGTERM,
// Esc, the close button or the window's destruction end it cleanly.
//
// Skipped when Xvfb, or a screenshot tool (xwd or ImageMagick's import), is
// not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "frame_sinks.h"
#include "gl_available.h"
#include "png_read.h"
#include "preview_process.h"
#include "probe_colour.h"
#include "virtual_display.h"
#include "xwd_read.h"

#if RILLORA_TESTS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace previewtest {
namespace {

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

TEST_F(VirtualDisplay, OwnWindowShowsMovingWaterUntilSigterm) {
  ExpectOwnWindowShowsMovingWaterUntilSigterm("soft");
}

TEST_F(VirtualDisplay, WindowIdDrawsIntoAWindowItDidNotMake) {
  Window window = MakeWindow(300, 200);
  Process p(PreviewPath(), {"-window-id", Hex(window)}, Env());
  usleep(1000 * 1000);
  Picture shot;
  ASSERT_TRUE(WaitFor([&] { return Screenshot(window, &shot) && Lit(shot); }, std::chrono::seconds(20)));
  EXPECT_EQ(shot.width, 300);
  ExpectWater(shot);
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A screensaver mode prints nothing when all is well.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(WaitFor([&] { return NoSegmentsOf(p.Pid()); }, std::chrono::seconds(5)));
}

TEST_F(VirtualDisplay, RootDrawsIntoTheDaemonsWindowWhenItIsNamed) {
  Window window = MakeWindow(210, 130);
  struct Case {
    std::vector<std::string> env;
    std::string expectedCreate;
  };
  const Case cases[] = {
      {{"XSCREENSAVER_WINDOW=" + Hex(window)}, "Create 210x130 "},
      {{"XSCREENSAVER_WINDOW=" + std::to_string(window)}, "Create 210x130 "},
      {{}, "Create 800x600 "},  // no daemon window: the real root window
  };
  for (const Case& c : cases) {
    std::string log = TempDir("root") + "/calls.log";
    std::vector<std::string> env = c.env;
    env.push_back("RILLORA_PROBE_LOG=" + log);
    Process p(PreviewPath(), {"--addon", kProbe, "-root", "--seed", "1"}, Env(env));
    EXPECT_TRUE(WaitFor([&] { return Log(log).find("Render 2\n") != std::string::npos; }, std::chrono::seconds(20)));
    EXPECT_NE(Log(log).find(c.expectedCreate), std::string::npos) << Log(log);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(std::chrono::seconds(20)).exitCode, 0);
  }
  ProcessResult bad = RunProgram(PreviewPath(), {"--addon", kProbe, "-root"}, Env({"XSCREENSAVER_WINDOW=nonsense"}));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "rillora-preview: XSCREENSAVER_WINDOW is not a window id: \"nonsense\"\n");
}

// The command lines XScreenSaver runs: the programs line written the stock
// way (--root --fps) in the daemon's window, and the settings program's
// preview, which appends --window-id to it (and also names its window in the
// environment). Each must draw into the window meant, at its size.
TEST_F(VirtualDisplay, TheDaemonsCommandLinesDrawIntoTheirWindow) {
  Window daemon = MakeWindow(210, 130);
  Window pane = MakeWindow(170, 110);
  struct Case {
    std::vector<std::string> args;
    std::string env;
    std::string expectedCreate;
  };
  const Case cases[] = {
      {{"--root", "--fps"}, "XSCREENSAVER_WINDOW=" + Hex(daemon), "Create 210x130 "},
      {{"-root", "-fps"}, "XSCREENSAVER_WINDOW=" + Hex(daemon), "Create 210x130 "},
      {{"--root", "--fps", "--window-id", Hex(pane)}, "XSCREENSAVER_WINDOW=" + Hex(daemon), "Create 170x110 "},
      {{"--root", "--window-id", Hex(pane)}, "XSCREENSAVER_WINDOW=" + Hex(pane), "Create 170x110 "},
      {{"--window-id", Hex(pane), "--root"}, "XSCREENSAVER_WINDOW=" + Hex(daemon), "Create 210x130 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string log = TempDir("daemon-line") + "/calls.log";
    std::vector<std::string> args = {"--addon", kProbe, "--seed", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(PreviewPath(), args, Env({c.env, "RILLORA_PROBE_LOG=" + log}));
    EXPECT_TRUE(WaitFor([&] { return Log(log).find("Render 2\n") != std::string::npos; }, std::chrono::seconds(20)));
    EXPECT_NE(Log(log).find(c.expectedCreate), std::string::npos) << Log(log);
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// The window's pixels, read back from the server (RGB).
Picture Grab(Display* display, Window window, int width, int height) {
  Picture p;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return p;
}

// What the window shows is the frame the device drew: the last frame of a
// run, left in the test's window when the run ends, is the same frame of a
// headless run bit for bit, whether it went through shared memory, with
// -no-shm as the display modes take it, or to a server without the
// extension. 250 pixels wide: the device pads its rows to 256.
TEST_F(VirtualDisplay, TheWindowShowsExactlyTheFrameTheDeviceDrew) {
  const std::string dir = TempDir("headless");
  ProcessResult headless =
      RunProgram(PreviewPath(), {"--frames", "12", "--seed", "5", "--size", "250x130", "--out", dir}, Env());
  ASSERT_EQ(headless.exitCode, 0) << headless.err;
  Picture want;
  ASSERT_TRUE(ReadPng(dir + "/" + preview::FrameFileName(12, 12), &want));
  for (uint32_t& c : want.pixels) c &= 0xFFFFFF;
  ExpectWater(want);

  struct Case {
    const char* name;
    bool serverShm;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"shared memory", true, {}},
      {"-no-shm", true, {"-no-shm"}},
      {"server without MIT-SHM", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xvfb_test::XvfbServer own;
    std::string name = displayName_;
    Display* display = display_;
    if (!c.serverShm) {
      name = own.Start("800x600x24", 0, {"-extension", "MIT-SHM"});
      ASSERT_FALSE(name.empty());
      display = XOpenDisplay(name.c_str());
      ASSERT_NE(display, nullptr);
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 250, 130, 0, 0,
                                        BlackPixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    std::vector<std::string> args = {"-window-id", Hex(window), "--frames", "12", "--seed", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = Env();
    env[0] = "DISPLAY=" + name;
    ProcessResult r = RunProgram(PreviewPath(), args, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Picture shown = Grab(display, window, 250, 130);
    ASSERT_EQ(shown.pixels.size(), want.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) differ += shown.pixels[i] != want.pixels[i];
    EXPECT_EQ(differ, 0u);
    XDestroyWindow(display, window);
    XSync(display, False);
    if (display != display_) XCloseDisplay(display);
    own.Stop();
  }
}

TEST_F(VirtualDisplay, ResizeRestartsTheRunWithTheNewViewport) {
  Window window = MakeWindow(200, 150);
  std::string log = TempDir("resize") + "/calls.log";
  Process p(PreviewPath(), {"--addon", kProbe, "-window-id", Hex(window), "--preset", "storm", "--seed", "1"},
            Env({"RILLORA_PROBE_LOG=" + log}));
  ASSERT_TRUE(WaitFor([&] { return Log(log).find("Render 3\n") != std::string::npos; }, std::chrono::seconds(20)));
  XResizeWindow(display_, window, 260, 180);
  XSync(display_, False);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string text = Log(log);
        size_t create = text.find("Create 260x180 ");
        return create != std::string::npos && text.find("Render 2\n", create) != std::string::npos;
      },
      std::chrono::seconds(20)));
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Between the runs: Stop, then the hand-over again with the chosen preset.
  std::vector<std::string> calls = Lines(Log(log));
  auto create = std::find_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.rfind("Create 260x180 ", 0) == 0; });
  ASSERT_NE(create, calls.end());
  ASSERT_GE(create - calls.begin(), 1);
  EXPECT_EQ(*(create - 1), "Stop");
  ASSERT_GE(calls.end() - create, 5);
  EXPECT_EQ(*(create + 1), "GetSettings");
  EXPECT_EQ(*(create + 2), "FreeSettings");
  EXPECT_EQ(*(create + 3), "SetSetting preset 1");
  EXPECT_EQ((create + 4)->rfind("Start preset=1 ", 0), 0u) << *(create + 4);
  EXPECT_EQ(calls.back(), "Destroy");
}

// Where the frame-rate overlay's text is in a picture: the box around the
// pixels in its colour. The probe paints the first preset with a red of 40,
// so a strong red is the overlay's.
struct TextBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  size_t pixels = 0;
  int Height() const { return bottom - top + 1; }
};

TextBox OverlayText(const Picture& p) {
  TextBox box;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      uint32_t c = p.At(x, y);
      if (((c >> 16) & 0xFF) < 0xE8) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

TEST_F(VirtualDisplay, FpsOverlayIsDrawnOnlyWhenAskedAtTheBottomLeft) {
  // The overlay is drawn on the shown frame, whichever device drew it.
  std::vector<std::pair<std::string, bool>> cases = {{"soft", false}, {"soft", true}};
  if (GlUnavailableReason().empty()) cases.insert(cases.end(), {{"gl", false}, {"gl", true}});
  for (const auto& [device, overlay] : cases) {
    SCOPED_TRACE(device + (overlay ? " -fps" : ""));
    Window window = MakeWindow(320, 160);
    std::vector<std::string> args = {"--addon", kProbe, "--device", device, "-window-id", Hex(window), "--seed",
                                     "1"};
    if (overlay) args.push_back("-fps");
    std::string log = TempDir("fps") + "/calls.log";
    Process p(PreviewPath(), args, Env({"RILLORA_PROBE_LOG=" + log}));
    ASSERT_TRUE(WaitFor([&] { return Log(log).find("Render 20\n") != std::string::npos; }, std::chrono::seconds(20)));
    Picture shot;
    ASSERT_TRUE(Screenshot(window, &shot));
    TextBox text = OverlayText(shot);
    if (overlay) {
      EXPECT_GT(text.pixels, 40u);
      // Two lines in the lower left, near the bottom edge, clear of the top.
      EXPECT_LT(text.left, 20);
      EXPECT_LT(text.right, shot.width * 3 / 4);
      EXPECT_GT(text.top, shot.height / 4);
      EXPECT_GE(text.bottom, shot.height - 20);
      EXPECT_LT(text.bottom, shot.height);
    } else {
      EXPECT_EQ(text.pixels, 0u);
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(std::chrono::seconds(20)).exitCode, 0);
  }
}

// The overlay's text has the same size to the eye on any screen: twice the
// pixels on a screen of twice the resolution.
TEST_F(VirtualDisplay, FpsOverlayScalesWithTheScreensResolution) {
  std::vector<int> heights;
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    xvfb_test::XvfbServer server;
    std::string name = server.Start("800x600x24", dpi);
    ASSERT_FALSE(name.empty());
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 600, 300, 0, 0,
                                        BlackPixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    std::string log = TempDir("dpi") + "/calls.log";
    std::vector<std::string> env = {"DISPLAY=" + name, "XSCREENSAVER_WINDOW=" + Hex(window),
                                    "RILLORA_PROBE_LOG=" + log};
    Process p(PreviewPath(), {"--addon", kProbe, "--root", "--fps", "--seed", "1"}, env);
    EXPECT_TRUE(WaitFor([&] { return Log(log).find("Render 20\n") != std::string::npos; }, std::chrono::seconds(20)));
    std::string path = TempDir("dpi-shot") + "/shot.xwd";
    ProcessResult shot = xwd_.empty() ? RunProgram(import_, {"-window", Hex(window), "xwd:" + path}, env)
                                      : RunProgram(xwd_, {"-id", Hex(window), "-silent", "-out", path}, env);
    Picture picture;
    std::string error;
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
    EXPECT_TRUE(ReadXwd(ReadFile(path), &picture, &error)) << error;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(std::chrono::seconds(20)).exitCode, 0);
    XCloseDisplay(display);
    server.Stop();
    TextBox text = OverlayText(picture);
    ASSERT_GT(text.pixels, 0u);
    heights.push_back(text.Height());
  }
  ASSERT_EQ(heights.size(), 2u);
  // Two lines of an 18-point font: about 50 pixels at 96 dots an inch.
  EXPECT_GT(heights[0], 30);
  EXPECT_LT(heights[0], 80);
  EXPECT_GT(heights[1], heights[0] * 17 / 10) << heights[0] << " then " << heights[1];
  EXPECT_LT(heights[1], heights[0] * 23 / 10) << heights[0] << " then " << heights[1];
}

TEST_F(VirtualDisplay, TheRunEndsWhenTheWindowGoesOrIsClosed) {
  enum class End { kDestroyed, kEscape, kQ, kCloseButton };
  for (End end : {End::kDestroyed, End::kEscape, End::kQ, End::kCloseButton}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::string log = TempDir("end") + "/calls.log";
    Window window = 0;
    std::unique_ptr<Process> p;
    if (end == End::kDestroyed) {
      window = MakeWindow(120, 90);
      windows_.pop_back();
      p = std::make_unique<Process>(PreviewPath(),
                                    std::vector<std::string>{"--addon", kProbe, "-window-id", Hex(window)},
                                    Env({"RILLORA_PROBE_LOG=" + log}));
    } else {
      p = std::make_unique<Process>(PreviewPath(), std::vector<std::string>{"--addon", kProbe, "--window"},
                                    Env({"RILLORA_PROBE_LOG=" + log}));
      ASSERT_TRUE(WaitFor([&] { return (window = FindPreviewWindow()) != 0; }, std::chrono::seconds(20)));
    }
    ASSERT_TRUE(WaitFor([&] { return Log(log).find("Render 3\n") != std::string::npos; }, std::chrono::seconds(20)));
    XEvent event{};
    switch (end) {
      case End::kDestroyed:
        XDestroyWindow(display_, window);
        break;
      case End::kEscape:
      case End::kQ:
        event.xkey.type = KeyPress;
        event.xkey.display = display_;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display_);
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(display_, end == End::kEscape ? XK_Escape : XK_q);
        XSendEvent(display_, window, True, KeyPressMask, &event);
        break;
      case End::kCloseButton:
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        XSendEvent(display_, window, False, NoEventMask, &event);
        break;
    }
    XSync(display_, False);
    ProcessResult r = p->Wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> calls = Lines(Log(log));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Stop");
    EXPECT_EQ(calls.back(), "Destroy");
  }
}

TEST_F(VirtualDisplay, NoSuchWindowIsAnError) {
  ProcessResult r = RunProgram(PreviewPath(), {"--addon", kProbe, "-window-id", "0x7ffffff0"}, Env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "rillora-preview: no window 0x7ffffff0 on the X display\n");
}

}  // namespace
}  // namespace previewtest

#endif  // RILLORA_TESTS_HAVE_X11
