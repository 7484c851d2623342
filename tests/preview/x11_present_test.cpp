// The window's presentation under a virtual X server (Xvfb): what the window
// shows, read back with XGetImage, is the frame the software device drew,
// bit for bit, whether the device draws straight into the window's shared
// image, the frame is copied in, or it goes over the connection (--no-shm,
// a server without the MIT-SHM extension, or one that refuses to attach our
// segment, as a remote one does); and again after the window is
// resized and the device replaced, as a host does. Rows of these widths are
// padded in the device (250 and 170 are not multiples of 16).
//
// Skipped when Xvfb is not installed.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices.h"
#include "options.h"
#include "preview_process.h"
#include "x11_target.h"
#include "xvfb_server.h"

#if RILLORA_TESTS_HAVE_X11 && RILLORA_PREVIEW_HAVE_X11 && RILLORA_PREVIEW_HAVE_SOFT
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace previewtest {
namespace {

// A picture with an edge at every few pixels: rectangles of random colours
// and alpha, so rows shifted by a pitch, swapped channels, a missing column
// or a see-through pixel show.
void DrawPattern(preview::PreviewDevice& device, uint32_t seed) {
  IDirect3DDevice9* d = device.Device();
  std::mt19937 random(seed);
  device.ClearTarget();
  const int w = device.Width(), h = device.Height();
  for (int k = 0; k < 300; ++k) {
    D3DRECT r;
    r.x1 = static_cast<LONG>(random() % w);
    r.y1 = static_cast<LONG>(random() % h);
    r.x2 = r.x1 + 1 + static_cast<LONG>(random() % 40);
    r.y2 = r.y1 + 1 + static_cast<LONG>(random() % 30);
    d->Clear(1, &r, D3DCLEAR_TARGET, static_cast<uint32_t>(random()), 1.0f, 0);  // any alpha too
  }
  // The last column and row, where a pitch or a size goes wrong first.
  D3DRECT column{w - 1, 0, w, h}, row{0, h - 1, w, h};
  d->Clear(1, &column, D3DCLEAR_TARGET, 0xFF12FE34u, 1.0f, 0);
  d->Clear(1, &row, D3DCLEAR_TARGET, 0xFFFE3412u, 1.0f, 0);
}

struct Server {
  xvfb_test::XvfbServer xvfb;
  std::string name;
  Display* display = nullptr;

  // overTcp: the server also listens on TCP, and `name` reaches it there,
  // on the loopback address (its access list lets this machine in).
  bool Start(bool withShm, bool overTcp = false) {
    std::vector<std::string> extra;
    if (!withShm) extra = {"-extension", "MIT-SHM"};
    if (overTcp) extra.insert(extra.end(), {"-listen", "tcp"});
    name = xvfb.Start("640x480x24", 0, extra);
    if (!name.empty()) display = XOpenDisplay(name.c_str());
    if (overTcp && display != nullptr) name = "127.0.0.1" + name;
    return display != nullptr;
  }
  ~Server() {
    if (display != nullptr) XCloseDisplay(display);
    xvfb.Stop();
  }
};

// The mismatching pixels between the window's top-left width x height and
// the device's frame (RGB; the window has no alpha), with the first one
// described.
size_t Mismatches(Display* display, Window window, const preview::PreviewDevice& device, std::string* first) {
  const int w = device.Width(), h = device.Height();
  XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
  if (image == nullptr) {
    *first = "XGetImage failed";
    return static_cast<size_t>(w) * h;
  }
  const uint32_t* frame = device.Pixels();
  size_t bad = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t want = frame[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
      const uint32_t got = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
      if (want != got && bad++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d): window %06x, frame %06x", x, y, got, want);
        *first = text;
      }
    }
  }
  XDestroyImage(image);
  return bad;
}

// The window shows the frame once the server has done the requests.
void ExpectShown(Display* display, Window window, const preview::PreviewDevice& device) {
  std::string first;
  size_t bad = 0;
  WaitFor([&] { return (bad = Mismatches(display, window, device, &first)) == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(bad, 0u) << "first: " << first;
}

// The software device as a device that cannot draw into lent memory (the
// OpenGL device): its frames are copied into the window's image.
class WithoutCanvas final : public preview::PreviewDevice {
 public:
  explicit WithoutCanvas(preview::PreviewDevice& inner) : inner_(inner) {}
  IDirect3DDevice9* Device() override { return inner_.Device(); }
  void SetFrame(int frame) override { inner_.SetFrame(frame); }
  void ClearTarget() override { inner_.ClearTarget(); }
  const uint32_t* Pixels() const override { return inner_.Pixels(); }
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  bool Finish(std::string* error) override { return inner_.Finish(error); }

 private:
  preview::PreviewDevice& inner_;
};

std::unique_ptr<preview::PreviewDevice> SoftDevice(int width, int height) {
  std::string error;
  auto device = preview::MakeDevice(preview::DeviceKind::kSoft, width, height, "", &error);
  EXPECT_NE(device, nullptr) << error;
  return device;
}

TEST(X11Present, TheWindowShowsTheFrameTheDeviceDrewOnEveryPath) {
  enum class Path { kDrawnInPlace, kCopied, kNoShmOption, kServerWithoutShm, kWindowWithAlpha, kOverTcp };
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {
      {"drawn in the shared image", Path::kDrawnInPlace},
      {"copied into the shared image", Path::kCopied},
      {"--no-shm", Path::kNoShmOption},
      {"server without MIT-SHM", Path::kServerWithoutShm},
      // A 32-bit visual's top byte is alpha: the frame is copied in, opaque.
      {"32-bit window with alpha", Path::kWindowWithAlpha},
      // Over TCP the server cannot tell who we are, so it refuses to attach
      // our segment (made for our user alone), as a remote server does.
      {"connected over TCP", Path::kOverTcp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    if (!server.Start(c.path != Path::kServerWithoutShm, c.path == Path::kOverTcp)) {
      GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    }
    const int screen = DefaultScreen(server.display);
    Window window = 0;
    Colormap colormap = 0;
    if (c.path == Path::kWindowWithAlpha) {
      XVisualInfo info;
      ASSERT_TRUE(XMatchVisualInfo(server.display, screen, 32, TrueColor, &info));
      colormap = XCreateColormap(server.display, RootWindow(server.display, screen), info.visual, AllocNone);
      XSetWindowAttributes set{};
      set.colormap = colormap;
      window = XCreateWindow(server.display, RootWindow(server.display, screen), 0, 0, 250, 130, 0, 32, InputOutput,
                             info.visual, CWColormap | CWBorderPixel | CWBackPixel, &set);
    } else {
      window = XCreateSimpleWindow(server.display, RootWindow(server.display, screen), 0, 0, 250, 130, 0, 0,
                                   BlackPixel(server.display, screen));
    }
    XMapWindow(server.display, window);
    XSync(server.display, False);

    preview::Options o;
    o.display = preview::DisplayMode::kWindowId;
    o.windowId = window;
    o.xDisplay = server.name;
    o.shm = c.path != Path::kNoShmOption;
    std::string error;
    std::unique_ptr<preview::X11Target> target = preview::X11Target::Open(o, &error);
    ASSERT_NE(target, nullptr) << error;
    ASSERT_EQ(target->Width(), 250);

    // Two frames at the first size, then the window grows narrower and
    // taller and the run goes on with a device of the new size.
    std::unique_ptr<preview::PreviewDevice> device = SoftDevice(250, 130);
    ASSERT_NE(device, nullptr);
    auto showFrame = [&](uint32_t seed) {
      WithoutCanvas copied(*device);
      preview::PreviewDevice& shown = c.path == Path::kCopied ? copied : *device;
      target->Prepare(shown);
      DrawPattern(shown, seed);
      target->Show(shown, "");
    };
    for (uint32_t seed : {1u, 2u}) {
      showFrame(seed);
      ExpectShown(server.display, window, *device);
    }
    const bool shared =
        c.path != Path::kNoShmOption && c.path != Path::kServerWithoutShm && c.path != Path::kOverTcp;
    const bool inPlace = c.path == Path::kDrawnInPlace;
    EXPECT_EQ(target->SharedMemory(), shared);
    // Drawn in place: the device's target is the window's image.
    EXPECT_EQ(device->Canvas() != nullptr, inPlace);
    if (c.path == Path::kWindowWithAlpha) {
      XImage* image = XGetImage(server.display, window, 0, 0, 250, 130, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      size_t translucent = 0;
      for (int y = 0; y < 130; ++y) {
        for (int x = 0; x < 250; ++x) translucent += (static_cast<uint32_t>(XGetPixel(image, x, y)) >> 24) != 0xFF;
      }
      EXPECT_EQ(translucent, 0u);  // the frame is opaque
      XDestroyImage(image);
    }

    XResizeWindow(server.display, window, 170, 190);
    XSync(server.display, False);
    preview::X11Events events;
    ASSERT_TRUE(WaitFor([&] { return (events = target->Poll()).resized; }, std::chrono::seconds(10)));
    EXPECT_EQ(events.width, 170);
    EXPECT_EQ(events.height, 190);
    device = SoftDevice(170, 190);
    ASSERT_NE(device, nullptr);
    for (uint32_t seed : {3u, 4u}) {
      showFrame(seed);
      ExpectShown(server.display, window, *device);
    }
    EXPECT_EQ(target->SharedMemory(), shared);
    EXPECT_EQ(device->Canvas() != nullptr, inPlace);
    device.reset();
    target.reset();
    if (colormap != 0) XFreeColormap(server.display, colormap);
  }
}

// A device drawing into the window's image keeps the memory it was lent
// when the window goes first, and draws on without harm.
TEST(X11Present, ADeviceOutlivesTheWindowItDrewInto) {
  Server server;
  if (!server.Start(true)) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
  preview::Options o;
  o.display = preview::DisplayMode::kWindow;
  o.width = 100;
  o.height = 60;
  o.xDisplay = server.name;
  std::string error;
  std::unique_ptr<preview::X11Target> target = preview::X11Target::Open(o, &error);
  ASSERT_NE(target, nullptr) << error;
  std::unique_ptr<preview::PreviewDevice> device = SoftDevice(100, 60);
  ASSERT_NE(device, nullptr);
  target->Prepare(*device);
  DrawPattern(*device, 7);
  target->Show(*device, "");
  ASSERT_NE(device->Canvas(), nullptr);
  target.reset();

  DrawPattern(*device, 8);
  std::vector<uint32_t> lentFrame(device->Pixels(), device->Pixels() + 100 * 60);
  // The same frame drawn into the device's own memory.
  ASSERT_TRUE(device->DrawInto(nullptr, nullptr));
  EXPECT_EQ(device->Canvas(), nullptr);
  DrawPattern(*device, 8);
  EXPECT_EQ(std::vector<uint32_t>(device->Pixels(), device->Pixels() + 100 * 60), lentFrame);
}

}  // namespace
}  // namespace previewtest

#endif
