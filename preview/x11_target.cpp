// x11_target.cpp — Xlib window, shared-memory images, events.
//
// [SECTION] Errors from the server
// [SECTION] Images
// [SECTION] The frame-rate overlay
// [SECTION] The target

#include "x11_target.h"

#include "stop_signal.h"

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

#include <bit>
#include <chrono>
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

// The temporary handler that traps the server's answer to XShmAttach: a
// remote server, or one that may not read our memory, refuses it.
int attachError = 0;

int OnAttachError(Display*, XErrorEvent* event) {
  attachError = event->error_code;
  return 0;
}

// A System V shared-memory segment mapped into this process. It is marked
// for removal as soon as the server has attached it too, so the system frees
// it however the process ends; the mapping goes when the last holder (the
// image, a device drawing into it) lets go.
struct SharedSegment {
  int id = -1;
  char* address = nullptr;
  ~SharedSegment() {
    if (address != nullptr) shmdt(address);
  }
};

// An image the window's frames go up in: through shared memory when it
// could be made so, else a plain one sent over the connection. Rows are
// `imageWidth` pixels apart; frames of a smaller width are shown from its
// left columns.
class FrameImage {
 public:
  FrameImage(Display* display, Visual* visual, int depth) : display_(display), visual_(visual), depth_(depth) {}
  ~FrameImage() { Release(); }
  FrameImage(const FrameImage&) = delete;
  FrameImage& operator=(const FrameImage&) = delete;

  bool Make(int imageWidth, int height, bool tryShm) {
    Release();
    if (tryShm && MakeShared(imageWidth, height)) return true;
    image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, imageWidth, height, 32, 0);
    if (image_ == nullptr) return false;
    image_->data = static_cast<char*>(std::malloc(static_cast<size_t>(image_->bytes_per_line) * height));
    if (image_->data == nullptr) {
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    return true;
  }

  // Converts width x height pixels (0xAARRGGBB, rows `pitch` apart) into
  // the image's pixel format, opaque.
  void Fill(const uint32_t* pixels, int width, int height, int pitch) {
    const int w = std::min(width, image_->width);
    const int h = std::min(height, image_->height);
    const bool direct = image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
                        std::endian::native == std::endian::little && image_->red_mask == 0xFF0000 &&
                        image_->green_mask == 0xFF00 && image_->blue_mask == 0xFF;
    Channel r = ChannelOf(image_->red_mask), g = ChannelOf(image_->green_mask), b = ChannelOf(image_->blue_mask);
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = pixels + static_cast<size_t>(y) * pitch;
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

  // Sends the image's top-left width x height pixels to the window. Through
  // shared memory the server says when it has read them (an
  // XShmCompletionEvent); until then the image must not be written.
  void Put(Drawable window, GC gc, int width, int height) {
    width = std::min(width, image_->width);
    height = std::min(height, image_->height);
    if (shared_) {
      XShmPutImage(display_, window, gc, image_, 0, 0, 0, 0, width, height, True);
    } else {
      XPutImage(display_, window, gc, image_, 0, 0, 0, 0, width, height);
    }
  }

  bool Valid() const { return image_ != nullptr; }
  int ImageWidth() const { return image_ != nullptr ? image_->width : 0; }
  int Height() const { return image_ != nullptr ? image_->height : 0; }
  bool Shared() const { return shared_; }
  ShmSeg Segment() const { return info_.shmseg; }
  uint32_t* Data() const { return image_ != nullptr ? reinterpret_cast<uint32_t*>(image_->data) : nullptr; }
  // What keeps the shared memory mapped for a device drawing into it.
  std::shared_ptr<void> Keeper() const { return segment_; }
  // Rows of 4-byte pixels exactly imageWidth apart.
  bool PacksRows() const { return image_ != nullptr && image_->bytes_per_line == image_->width * 4; }

  // Whether a device was given the image to draw into: it is then not
  // written by Fill, since the device may draw into it again.
  bool lent = false;

 private:
  bool MakeShared(int width, int height) {
    image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &info_, width, height);
    if (image_ == nullptr) return false;
    auto segment = std::make_shared<SharedSegment>();
    segment->id = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment->id >= 0) {
      void* address = shmat(segment->id, nullptr, 0);
      if (address != reinterpret_cast<void*>(-1)) segment->address = static_cast<char*>(address);
    }
    bool attached = false;
    if (segment->address != nullptr) {
      info_.shmid = segment->id;
      info_.shmaddr = image_->data = segment->address;
      info_.readOnly = False;
      // Errors of earlier requests are not this one's.
      XSync(display_, False);
      attachError = 0;
      XErrorHandler previous = XSetErrorHandler(OnAttachError);
      XShmAttach(display_, &info_);
      XSync(display_, False);
      XSetErrorHandler(previous);
      attached = attachError == 0;
    }
    // Both sides hold it now (or the server never will): the segment goes
    // when the last one detaches.
    if (segment->id >= 0) shmctl(segment->id, IPC_RMID, nullptr);
    if (!attached) {
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    segment_ = std::move(segment);
    shared_ = true;
    return true;
  }

  void Release() {
    if (image_ == nullptr) return;
    if (shared_) {
      // The server lets go of the segment; our mapping stays while a device
      // still holds it.
      XShmDetach(display_, &info_);
      XSync(display_, False);
      image_->data = nullptr;
      segment_.reset();
    }
    XDestroyImage(image_);  // frees the malloc'd data of a plain image
    image_ = nullptr;
    shared_ = false;
    lent = false;
  }

  Display* display_;
  Visual* visual_;
  int depth_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  std::shared_ptr<SharedSegment> segment_;
  bool shared_ = false;
};

// Sends rows the caller holds (0x00RRGGBB in the server's own 32-bit
// layout, `pitch` pixels apart) with XPutImage, without copying them into an
// image first: a plain image header over the rows.
void PutRows(Display* display, Visual* visual, int depth, Drawable window, GC gc, const uint32_t* rows, int width,
             int height, int pitch) {
  XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint32_t*>(rows)), pitch, height, 32, pitch * 4);
  if (image == nullptr) return;
  XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the rows are the caller's
  XDestroyImage(image);
}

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
    t->useShm_ = o.shm;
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

  void Prepare(PreviewDevice& device) override {
    if (gone_) return;
    const int pitch = device.CanvasPitch();
    const int height = device.Height();
    if (!tryShm_ || !direct_ || pitch <= 0 || height <= 0 || device.Width() <= 0) {
      AwaitCompletion();
      return;
    }
    if (image_ && image_->Shared() && image_->Data() == device.Canvas()) {
      AwaitCompletion();  // the device draws into the image already
      return;
    }
    if (!image_ || !image_->Shared() || image_->ImageWidth() != pitch || image_->Height() != height ||
        !image_->PacksRows()) {
      // A fresh image; the old one's memory stays mapped while a device
      // still holds it, and the server has let go of it.
      if (!MakeImage(pitch, height)) return;
      if (!image_->Shared() || !image_->PacksRows()) return;  // frames are copied in
    } else {
      AwaitCompletion();
    }
    if (device.DrawInto(image_->Data(), image_->Keeper())) image_->lent = true;
  }

  void Show(PreviewDevice& device, const std::string& overlay) override {
    int pitch = 0;
    const uint32_t* rows = device.Rows(&pitch);
    Show(rows, device.Width(), device.Height(), pitch, overlay);
  }

  void Show(const uint32_t* pixels, int width, int height, int pitch, const std::string& overlay) override {
    if (gone_ || pixels == nullptr || width <= 0 || height <= 0 || pitch < width) return;
    if (image_ && image_->Shared() && pixels == image_->Data() && width <= image_->ImageWidth() &&
        height == image_->Height()) {
      // Drawn where it is shown: nothing to copy.
      image_->Put(window_, gc_, width, height);
      pending_ = true;
    } else if (direct_ && !tryShm_) {
      // Without shared memory the rows go over the connection as they are.
      PutRows(display_, visual_, depth_, window_, gc_, pixels, width, height, pitch);
    } else {
      if (!image_ || image_->lent || image_->ImageWidth() != width || image_->Height() != height) {
        if (!MakeImage(width, height)) return;
      }
      AwaitCompletion();
      image_->Fill(pixels, width, height, pitch);
      image_->Put(window_, gc_, width, height);
      pending_ = image_->Shared();
    }
    shownHeight_ = height;
    if (!overlay.empty()) DrawOverlay(overlay);
    XFlush(display_);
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
    tryShm_ = useShm_ && XShmQueryExtension(display_) == True;
    if (tryShm_) shmCompletion_ = XShmGetEventBase(display_) + ShmCompletion;
    direct_ = TakesDevicePixels();
    return true;
  }

  // Whether the window's pixels are the device's 0x..RRGGBB words as they
  // are: 24-bit true colour stored in 32 bits, in this machine's byte order.
  // (A 32-bit visual's top byte is alpha, which the frames must not carry.)
  bool TakesDevicePixels() const {
    if (depth_ != 24 || visual_->red_mask != 0xFF0000 || visual_->green_mask != 0xFF00 ||
        visual_->blue_mask != 0xFF) {
      return false;
    }
    const bool serverLittle = ImageByteOrder(display_) == LSBFirst;
    if (serverLittle != (std::endian::native == std::endian::little)) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display_, &count);
    bool bits32 = false;
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth_) bits32 = formats[i].bits_per_pixel == 32 && formats[i].scanline_pad == 32;
    }
    if (formats != nullptr) XFree(formats);
    return bits32;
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
        // The server has read the shared image (events of an image since
        // replaced say nothing of this one).
        if (IsCompletion(event) && image_ &&
            reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == image_->Segment()) {
          pending_ = false;
        }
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
    overlay_->Draw(window_, gc_, std::min(height_, shownHeight_ > 0 ? shownHeight_ : height_), text);
  }

  // A new image of imageWidth x height for the frames, through shared
  // memory while that works. False (no image) when none can be made.
  bool MakeImage(int imageWidth, int height) {
    image_.reset();
    pending_ = false;  // a completion still to come is for the old segment
    auto image = std::make_unique<FrameImage>(display_, visual_, depth_);
    if (!image->Make(imageWidth, height, tryShm_)) return false;
    tryShm_ = image->Shared();  // a refused attach is not tried again
    image_ = std::move(image);
    return true;
  }

  bool IsCompletion(const XEvent& event) const {
    if (shmCompletion_ < 0 || event.type != shmCompletion_) return false;
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(event);
    return done.drawable == window_;
  }

  static Bool MatchCompletion(Display*, XEvent* event, XPointer self) {
    return reinterpret_cast<XlibTarget*>(self)->IsCompletion(*event) ? True : False;
  }

  // Waits until the server has read the last frame out of the shared image,
  // so the next one may be drawn into it. Other events stay queued for
  // Poll. Bounded: a window destroyed meanwhile sends an error instead, a
  // stop signal ends the wait, and after a second the frame is drawn over
  // anyway (the segment stays mapped either way).
  void AwaitCompletion() {
    if (!pending_) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    XEvent event;
    while (pending_) {
      if (XCheckIfEvent(display_, &event, MatchCompletion, reinterpret_cast<XPointer>(this))) {
        if (reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == image_->Segment()) pending_ = false;
        continue;
      }
      if (lastErrorCode != 0 && lastErrorResource == window_) gone_ = true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (gone_ || StopRequested() || left.count() <= 0) break;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
      XEventsQueued(display_, QueuedAfterReading);
    }
    pending_ = false;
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
  bool useShm_ = true;       // --no-shm turns it off
  bool tryShm_ = false;
  bool direct_ = false;      // the visual takes the device's pixels as they are
  bool pending_ = false;     // the server has not yet read the shared image
  int shmCompletion_ = -1;   // the event type of XShmCompletionEvent
  int shownHeight_ = 0;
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
