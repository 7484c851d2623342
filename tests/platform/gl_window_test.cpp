// The OpenGL device on an X11 window through GLX, under a virtual X server
// (Xvfb) of the test's own: Present shows the target the right way up and
// scaled to the window. Skipped when the build has no GLX or Xvfb is not
// installed.

#include <gtest/gtest.h>

#if RILLORA_GL_WINDOW && RILLORA_TESTS_HAVE_X11

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "gl_test_support.h"
#include "xvfb_server.h"

namespace {

using gl_test::GlDevicePtr;

class GlWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string name = server_.Start("320x240x24");
    if (!name.empty()) display_ = XOpenDisplay(name.c_str());
  }

  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    server_.Stop();
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
  }

  Window MakeWindow(int width, int height) {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0,
                                  BlackPixel(display_, screen));
    XMapWindow(display_, window_);
    XSync(display_, False);
    return window_;
  }

  void TearDown() override {
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (display_ != nullptr) XSync(display_, False);
  }

  // The window's pixel as 0xRRGGBB.
  unsigned long WindowPixel(int x, int y) {
    XSync(display_, False);
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
  }

  static inline xvfb_test::XvfbServer server_;
  static inline Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(GlWindow, PresentShowsTheTargetUprightAndScaled) {
  struct Case {
    int windowWidth, windowHeight;
  };
  for (const Case c : {Case{64, 48}, Case{128, 96}}) {
    SCOPED_TRACE(c.windowWidth);
    const Window window = MakeWindow(c.windowWidth, c.windowHeight);
    std::string error;
    GlDevicePtr d(gl::GlDevice::CreateForWindow(display_, window, 64, 48, &error));
    ASSERT_NE(d, nullptr) << error;
    // Red top-left quarter on blue; what the device reads back and what the
    // window shows must agree.
    d->ClearTarget(0xFF0000FFu);
    const D3DRECT quarter = {0, 0, 32, 24};
    d->Clear(1, &quarter, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    EXPECT_EQ(gl_test::PixelAt(*d, 2, 2), 0xFFFF0000u);
    ASSERT_EQ(d->Present(), D3D_OK);
    const int sx = c.windowWidth / 64;
    EXPECT_EQ(WindowPixel(2 * sx, 2 * sx), 0xFF0000ul);
    EXPECT_EQ(WindowPixel(60 * sx, 44 * sx), 0x0000FFul);
    EXPECT_EQ(WindowPixel(60 * sx, 2 * sx), 0x0000FFul);
    d.reset();
    XDestroyWindow(display_, window_);
    window_ = 0;
  }
}

TEST_F(GlWindow, CreateRefusesAMissingWindow) {
  std::string error;
  GlDevicePtr d(gl::GlDevice::CreateForWindow(display_, 0, 64, 48, &error));
  EXPECT_EQ(d, nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace

#else

TEST(GlWindow, NeedsGlxAndX11) { GTEST_SKIP() << "this build has no GLX window support"; }

#endif
