// x11_target.cpp — Xlib window, shared-memory images, events.
//
// [SECTION] Errors from the server
// [SECTION] Images
// [SECTION] The frame-rate overlay
// [SECTION] The target

#include "x11_target.h"

#include <algorithm>
#include <cstdlib>

#if RILLORA_PREVIEW_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#if RILLORA_PREVIEW_HAVE_XFT
#include <X11/Xft/Xft.h>
#endif
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace preview {
namespace {

// [SECTION] Errors from the server

// Xlib reports protocol errors asynchronously through one process-wide
// handler; the preview has one display, so one record is enough. Code that
// can fail (attaching shared memory, a foreign window that may be gone)
// clears it, syncs, and looks.
int lastErrorCode = 0;
unsigned long lastErrorResource = 0;

int OnXError(Display*, XErrorEvent* event) {
  lastErrorCode = event->error_code;
  lastErrorResource = event->resourceid;
  return 0;
}

int OnXIoError(Display*) {
  std::fprintf(stderr, "rillora-preview: lost the connection to the X display\n");
  std::_Exit(1);
}

void ClearXError() {
  lastErrorCode = 0;
  lastErrorResource = 0;
}

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// Bit position and width of a colour mask, for visuals that do not lay out
// their pixels as 0x00RRGGBB.
struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel ChannelOf(unsigned long mask) {
  Channel c;
  if (mask == 0) return c;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++c.shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++c.bits;
  }
  return c;
}

uint32_t Place(uint32_t level8, Channel c) {
  if (c.bits >= 8) return level8 << (c.shift + c.bits - 8);
  return (level8 >> (8 - c.bits)) << c.shift;
}

// [SECTION] Images

class FrameImage {
 public:
  FrameImage(Display* display, Visual* visual, int depth) : display_(display), visual_(visual), depth_(depth) {}
  ~FrameImage() { Release(); }

  // An image of width x height, through shared memory when allowed and it works.
  bool Make(int width, int height, bool tryShm) {
    Release();
    if (tryShm && MakeShared(width, height)) return true;
    image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (image_ == nullptr) return false;
    image_->data = static_cast<char*>(std::malloc(static_cast<size_t>(image_->bytes_per_line) * height));
    if (image_->data == nullptr) {
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    return true;
  }

  // Converts the frame into the image's pixel format.
  void Fill(const uint32_t* pixels, int width, int height) {
    const int w = std::min(width, image_->width);
    const int h = std::min(height, image_->height);
    const bool direct = image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
                        image_->red_mask == 0xFF0000 && image_->green_mask == 0xFF00 && image_->blue_mask == 0xFF;
    Channel r = ChannelOf(image_->red_mask), g = ChannelOf(image_->green_mask), b = ChannelOf(image_->blue_mask);
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = pixels + static_cast<size_t>(y) * width;
      char* rowBytes = image_->data + static_cast<size_t>(y) * image_->bytes_per_line;
      if (direct) {
        // Opaque: on a 32-bit visual with alpha the top byte is alpha.
        uint32_t* dst = reinterpret_cast<uint32_t*>(rowBytes);
        for (int x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000u;
      } else {
        for (int x = 0; x < w; ++x) {
          uint32_t p = src[x];
          XPutPixel(image_, x, y, Place((p >> 16) & 0xFF, r) | Place((p >> 8) & 0xFF, g) | Place(p & 0xFF, b));
        }
      }
    }
  }

  void Put(Drawable window, GC gc) {
    if (shared_) {
      XShmPutImage(display_, window, gc, image_, 0, 0, 0, 0, image_->width, image_->height, False);
    } else {
      XPutImage(display_, window, gc, image_, 0, 0, 0, 0, image_->width, image_->height);
    }
  }

  bool Valid() const { return image_ != nullptr; }
  int Width() const { return image_ != nullptr ? image_->width : 0; }
  int Height() const { return image_ != nullptr ? image_->height : 0; }
  bool Shared() const { return shared_; }

 private:
  bool MakeShared(int width, int height) {
    image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &info_, width, height);
    if (image_ == nullptr) return false;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    bool attached = info_.shmaddr != reinterpret_cast<char*>(-1);
    if (attached) {
      ClearXError();
      XShmAttach(display_, &info_);
      XSync(display_, False);
      attached = lastErrorCode == 0;  // a remote server cannot attach
    }
    // Both sides hold it now (or never will): the segment goes when they detach.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    shared_ = true;
    return true;
  }

  void Release() {
    if (image_ == nullptr) return;
    if (shared_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
    }
    XDestroyImage(image_);  // frees the malloc'd data of a plain image
    image_ = nullptr;
    shared_ = false;
  }

  Display* display_;
  Visual* visual_;
  int depth_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool shared_ = false;
};

// [SECTION] The frame-rate overlay

// The overlay as XScreenSaver's display modes draw it: lines of bold
// monospaced text at the bottom left, in the modes' warm yellow, over the
// picture. Its size is given in points, so Xft turns it into pixels with the
// screen's resolution (the Xft.dpi resource, else the size the X server
// reports for the screen): the same size to the eye on any monitor.
// Without Xft, or when no font opens, the server's "fixed" font is used.
class Overlay {
 public:
  static constexpr double kPoints = 18.0;
  static constexpr unsigned short kRed = 0xFF, kGreen = 0xAF, kBlue = 0x5F;

  Overlay(Display* display, Visual* visual, Colormap colormap, int screen)
      : display_(display), visual_(visual), colormap_(colormap), screen_(screen) {}
  ~Overlay() {
#if RILLORA_PREVIEW_HAVE_XFT
    if (draw_ != nullptr) XftDrawDestroy(draw_);
    if (colourReady_) XftColorFree(display_, visual_, colormap_, &colour_);
    if (font_ != nullptr) XftFontClose(display_, font_);
#endif
    if (core_ != nullptr) XFreeFont(display_, core_);
  }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Draws the lines of text ('\n' between them) on the window, the last one
  // at the bottom left.
  void Draw(Window window, GC gc, int windowHeight, const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
#if RILLORA_PREVIEW_HAVE_XFT
    if (OpenXft(window)) {
      const int pitch = font_->ascent + font_->descent;
      const int margin = std::max(2, pitch / 4);
      int baseline = windowHeight - margin - font_->descent - pitch * static_cast<int>(lines.size() - 1);
      for (const std::string& line : lines) {
        XftDrawStringUtf8(draw_, &colour_, font_, margin, baseline, reinterpret_cast<const FcChar8*>(line.data()),
                          static_cast<int>(line.size()));
        baseline += pitch;
      }
      return;
    }
#endif
    if (core_ == nullptr && !coreTried_) {
      coreTried_ = true;
      core_ = XLoadQueryFont(display_, "fixed");
    }
    if (!corePixel_) {
      XColor colour{};
      colour.red = kRed * 257;
      colour.green = kGreen * 257;
      colour.blue = kBlue * 257;
      corePixel_ = XAllocColor(display_, colormap_, &colour) != 0 ? colour.pixel : WhitePixel(display_, screen_);
    }
    XSetForeground(display_, gc, *corePixel_);
    const int ascent = core_ != nullptr ? core_->ascent : 10;
    const int pitch = ascent + (core_ != nullptr ? core_->descent : 3);
    if (core_ != nullptr) XSetFont(display_, gc, core_->fid);
    int baseline = windowHeight - 4 - (pitch - ascent) - pitch * static_cast<int>(lines.size() - 1);
    for (const std::string& line : lines) {
      XDrawString(display_, window, gc, 4, baseline, line.c_str(), static_cast<int>(line.size()));
      baseline += pitch;
    }
  }

 private:
#if RILLORA_PREVIEW_HAVE_XFT
  bool OpenXft(Window window) {
    if (xftTried_) return draw_ != nullptr;
    xftTried_ = true;
    font_ = XftFontOpen(display_, screen_, XFT_FAMILY, XftTypeString, "monospace", XFT_WEIGHT, XftTypeInteger,
                        XFT_WEIGHT_BOLD, XFT_SIZE, XftTypeDouble, kPoints, nullptr);
    if (font_ == nullptr) return false;
    XRenderColor render{static_cast<unsigned short>(kRed * 257), static_cast<unsigned short>(kGreen * 257),
                        static_cast<unsigned short>(kBlue * 257), 0xFFFF};
    colourReady_ = XftColorAllocValue(display_, visual_, colormap_, &render, &colour_) != 0;
    if (colourReady_) draw_ = XftDrawCreate(display_, window, visual_, colormap_);
    return draw_ != nullptr;
  }

  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor colour_{};
  bool colourReady_ = false;
  bool xftTried_ = false;
#endif
  Display* display_;
  Visual* visual_;
  Colormap colormap_;
  int screen_;
  XFontStruct* core_ = nullptr;
  bool coreTried_ = false;
  std::optional<unsigned long> corePixel_;
};

// [SECTION] The target

class XlibTarget final : public X11Target {
 public:
  ~XlibTarget() override {
    image_.reset();
    overlay_.reset();
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (own_ && !gone_ && window_ != 0) XDestroyWindow(display_, window_);
    if (cursor_ != 0) XFreeCursor(display_, cursor_);
    XCloseDisplay(display_);  // also frees what Xft kept for the display
#if RILLORA_PREVIEW_HAVE_XFT
    // Fontconfig's configuration and caches, loaded for the overlay's font,
    // live until released; this program opens no other display.
    if (fontsLoaded_) FcFini();
#endif
  }

  static std::unique_ptr<XlibTarget> Open(const Options& o, std::string* error) {
    const char* name = o.xDisplay.empty() ? nullptr : o.xDisplay.c_str();
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
      std::string shown = name != nullptr ? name : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
      *error = shown.empty() ? "no X display: DISPLAY is not set (headless runs need no display: leave out the "
                               "window options)"
                             : "cannot open the X display \"" + shown + "\"";
      return nullptr;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
    std::unique_ptr<XlibTarget> t(new XlibTarget(display));
    if (!t->Choose(o, error)) return nullptr;
    return t;
  }

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool SharedMemory() const override { return image_ && image_->Shared(); }
  unsigned long WindowId() const override { return window_; }

  X11Events Poll() override {
    X11Events result;
    while (!gone_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event, &result);
    }
    if (lastErrorCode != 0 && lastErrorResource == window_) gone_ = true;  // BadWindow: it was destroyed
    if (gone_) result.quit = true;
    result.width = width_;
    result.height = height_;
    if (width_ != reportedWidth_ || height_ != reportedHeight_) {
      result.resized = true;
      reportedWidth_ = width_;
      reportedHeight_ = height_;
    }
    return result;
  }

  void Show(const uint32_t* pixels, int width, int height, const std::string& overlay) override {
    if (gone_ || pixels == nullptr) return;
    if (!image_ || image_->Width() != width || image_->Height() != height) {
      image_ = std::make_unique<FrameImage>(display_, visual_, depth_);
      if (!image_->Make(width, height, tryShm_)) {
        image_.reset();
        return;
      }
      tryShm_ = image_->Shared();  // a failed attach is not tried again
    }
    image_->Fill(pixels, width, height);
    image_->Put(window_, gc_);
    if (!overlay.empty()) DrawOverlay(overlay);
    // The server has read the shared segment once this returns, so the next
    // frame may overwrite it.
    XSync(display_, False);
  }

  void Wait(int milliseconds) override {
    if (gone_ || XPending(display_) > 0) return;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, milliseconds);  // a signal ends it early (EINTR), as it should
  }

 private:
  explicit XlibTarget(Display* display) : display_(display) {}

  bool Choose(const Options& o, std::string* error) {
    int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    unsigned long foreign = 0;
    if (o.display == DisplayMode::kWindowId) {
      foreign = o.windowId;
    } else if (o.display == DisplayMode::kRoot) {
      unsigned long daemon = 0;
      if (!DaemonWindow(&daemon, error)) {
        if (!error->empty()) return false;
        foreign = root;
      } else {
        foreign = daemon;
      }
    }
    if (foreign != 0) return UseForeign(foreign, error);
    return CreateOwn(o, screen, root, error);
  }

  bool CheckVisual(Visual* visual, int depth, std::string* error) {
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) {
      *error = "the window's visual is not 24- or 32-bit true colour (depth " + std::to_string(depth) + ")";
      return false;
    }
    visual_ = visual;
    depth_ = depth;
    return true;
  }

  bool UseForeign(unsigned long id, std::string* error) {
    window_ = id;
    XWindowAttributes attributes;
    ClearXError();
    Status ok = XGetWindowAttributes(display_, window_, &attributes);
    XSync(display_, False);
    if (ok == 0 || lastErrorCode != 0) {
      *error = "no window " + Hex(id) + " on the X display";
      return false;
    }
    if (!CheckVisual(attributes.visual, attributes.depth, error)) return false;
    colormap_ = attributes.colormap != 0 ? attributes.colormap : DefaultColormap(display_, DefaultScreen(display_));
    screen_ = XScreenNumberOfScreen(attributes.screen);
    width_ = attributes.width;
    height_ = attributes.height;
    // Size changes and destruction only: the window's owner keeps the input.
    XSelectInput(display_, window_, StructureNotifyMask);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    return FinishOpen(error);
  }

  bool CreateOwn(const Options& o, int screen, Window root, std::string* error) {
    own_ = true;
    if (!CheckVisual(DefaultVisual(display_, screen), DefaultDepth(display_, screen), error)) return false;
    colormap_ = DefaultColormap(display_, screen);
    screen_ = screen;
    const bool full = o.display == DisplayMode::kFullscreen;
    width_ = full ? DisplayWidth(display_, screen) : o.width.value_or(kDefaultWindowWidth);
    height_ = full ? DisplayHeight(display_, screen) : o.height.value_or(kDefaultWindowHeight);
    XSetWindowAttributes set{};
    set.background_pixel = BlackPixel(display_, screen);
    set.event_mask = StructureNotifyMask | KeyPressMask;
    window_ = XCreateWindow(display_, root, 0, 0, width_, height_, 0, depth_, InputOutput, visual_,
                            CWBackPixel | CWEventMask, &set);
    XStoreName(display_, window_, "Rillora");
    XClassHint hint{const_cast<char*>("rillora-preview"), const_cast<char*>("Rillora")};
    XSetClassHint(display_, window_, &hint);
    deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &deleteAtom_, 1);
    if (full) {
      Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
      Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
      XChangeProperty(display_, window_, state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&fullscreen), 1);
      HideCursor();
    }
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapWindow(display_, window_);
    WaitForMap();
    return FinishOpen(error);
  }

  bool FinishOpen(std::string* error) {
    if (width_ <= 0 || height_ <= 0) {
      *error = "the window has no area";
      return false;
    }
    reportedWidth_ = width_;
    reportedHeight_ = height_;
    tryShm_ = XShmQueryExtension(display_) == True;
    return true;
  }

  // Frames drawn before the server maps the window would be lost.
  void WaitForMap() {
    for (int i = 0; i < 200; ++i) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, window_, MapNotify, &event)) return;
      XFlush(display_);
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
  }

  void HideCursor() {
    static char empty[1] = {0};
    Pixmap blank = XCreateBitmapFromData(display_, window_, empty, 1, 1);
    XColor black{};
    cursor_ = XCreatePixmapCursor(display_, blank, blank, &black, &black, 0, 0);
    XDefineCursor(display_, window_, cursor_);
    XFreePixmap(display_, blank);
  }

  void Handle(const XEvent& event, X11Events* result) {
    switch (event.type) {
      case ConfigureNotify:
        if (event.xconfigure.window == window_) {
          width_ = event.xconfigure.width;
          height_ = event.xconfigure.height;
        }
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == window_) gone_ = true;
        break;
      case KeyPress: {
        KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
        if (own_ && (key == XK_Escape || key == XK_q || key == XK_Q)) result->quit = true;
        break;
      }
      case ClientMessage:
        if (own_ && static_cast<Atom>(event.xclient.data.l[0]) == deleteAtom_) result->quit = true;
        break;
      default:
        break;
    }
  }

  void DrawOverlay(const std::string& text) {
    if (!overlay_) {
      overlay_ = std::make_unique<Overlay>(display_, visual_, colormap_, screen_);
      fontsLoaded_ = true;
    }
    // At the bottom of what was drawn: the frame, or the window when the
    // window is the smaller (between a resize and the next frame).
    overlay_->Draw(window_, gc_, std::min(height_, image_ ? image_->Height() : height_), text);
  }

  Display* display_;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  Atom deleteAtom_ = 0;
  bool own_ = false;
  bool gone_ = false;
  bool tryShm_ = false;
  int width_ = 0, height_ = 0;
  int reportedWidth_ = 0, reportedHeight_ = 0;
  Colormap colormap_ = 0;
  int screen_ = 0;
  std::unique_ptr<FrameImage> image_;
  std::unique_ptr<Overlay> overlay_;
  bool fontsLoaded_ = false;
};

}  // namespace

std::unique_ptr<X11Target> X11Target::Open(const Options& options, std::string* error) {
  return XlibTarget::Open(options, error);
}

}  // namespace preview

#else  // no X11 in this build

namespace preview {

std::unique_ptr<X11Target> X11Target::Open(const Options&, std::string* error) {
  *error = "this build has no X11 support (install libx11-dev and libxext-dev, then rebuild)";
  return nullptr;
}

}  // namespace preview

#endif

namespace preview {

bool DaemonWindow(unsigned long* id, std::string* error) {
  error->clear();
  const char* value = std::getenv("XSCREENSAVER_WINDOW");
  if (value == nullptr || *value == '\0') return false;
  // The daemon writes hexadecimal (0x2a00007) or decimal; allow blanks around it.
  std::string text = value;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!ParseWindowId(text, id)) {
    *error = "XSCREENSAVER_WINDOW is not a window id: \"" + std::string(value) + "\"";
    return false;
  }
  return true;
}

}  // namespace preview
