// rillora-host --window under Wine: the window shows the water live, and
// the close button (the window manager's WM_DELETE_WINDOW, which Wine turns
// into WM_CLOSE) or the Esc key ends the run with status 0 after the
// add-on's Stop.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "agreement_support.h"
#include "wine_support.h"

namespace {

using namespace wine_test;

// The top-level window called name, or 0.
Window FindWindow(::Display* display, const char* name) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
      if (std::string(title) == name) found = children[i];
      XFree(title);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The window's pixels as 0xFFRRGGBB.
Frame Capture(::Display* display, Window window, int width, int height) {
  Frame frame;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return frame;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.push_back(0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu));
  }
  XDestroyImage(image);
  return frame;
}

// The close button, as a window manager sends it.
void SendClose(::Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Esc pressed and released in the window.
void SendEscape(::Display* display, Window window) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, XK_Escape);
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display);
}

class WineWindow : public testing::TestWithParam<bool> {};  // true: closed with Esc

TEST_P(WineWindow, ShowsTheWaterUntilTheWindowIsClosed) {
  WINE_OR_SKIP(x64, "x64");
  ::Display* display = XOpenDisplay(Wine::Get().Display().c_str());
  ASSERT_NE(display, nullptr) << "cannot open " << Wine::Get().Display();
  auto host = Wine::Get().Start(x64.HostExe(), {"--window", "--preset", "Pebbles", "--seed", "9", "--size", "640x360"});
  Window window = 0;
  Frame shown;
  // Wait for the window and for the water in it (the first start of a
  // program in the prefix takes a few seconds).
  for (int tries = 0; tries < 300 && host->Running(); ++tries) {
    if (window == 0) window = FindWindow(display, "Rillora");
    if (window != 0) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable && a.width == 640 &&
          a.height == 360) {
        shown = Capture(display, window, 640, 360);
        if (LitShare(shown) > 0.5) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(window, 0u) << "no window called Rillora appeared";
  EXPECT_GT(LitShare(shown), 0.5) << "the window does not show the textured pool";
  Dump("window_pebbles", shown);
  if (GetParam()) {
    SendEscape(display, window);
  } else {
    SendClose(display, window);
  }
  const previewtest::ProcessResult result = host->Wait(std::chrono::seconds(30));
  XCloseDisplay(display);
  EXPECT_FALSE(result.timedOut) << "the host went on after its window was closed";
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(EndedBy, WineWindow, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Esc" : "CloseButton");
                         });

}  // namespace
