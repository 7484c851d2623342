// x11_target.h — the X11 window the frames are shown in: a window of our
// own (optionally covering the screen), the root window, or a window someone
// else made (the screensaver daemon's, -window-id or XSCREENSAVER_WINDOW).
//
// Frames go up as ZPixmap images, through MIT shared memory when the server
// offers it (a local display; --no-shm turns it off) and plain XPutImage
// otherwise. A device that can draw into memory it is lent (the software
// device) draws its frames straight into the shared image, when the window's
// pixel format is the device's; other frames are copied in. The server says
// when it has read a shared image (XShmCompletionEvent), and the next frame
// waits for that before it is drawn into it. The segment is marked for
// removal as soon as both sides have attached it, so it is freed however the
// program ends.
//
// Input: only a window of our own listens to keys (Esc or q closes it) and
// to the window manager's close button; a foreign window is only watched for
// size changes and destruction, never for input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices.h"
#include "options.h"

namespace preview {

struct X11Events {
  bool quit = false;     // Esc, q, the close button, or the window went away
  bool resized = false;  // the size below differs from the last one reported
  int width = 0, height = 0;
};

class X11Target {
 public:
  // Opens the display and the window the options ask for. Null and a one-line
  // reason on failure (no display, no such window, an unusable visual).
  static std::unique_ptr<X11Target> Open(const Options& options, std::string* error);
  virtual ~X11Target() = default;

  // The window's size now: the viewport to hand to Create.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Reads every pending event; sizes come from the last ConfigureNotify.
  virtual X11Events Poll() = 0;
  // Before each frame is drawn: lends the device the shared image to draw
  // into when it can take it (a new one after a change of size), and waits
  // until the server has read the last frame out of it.
  virtual void Prepare(PreviewDevice& device) = 0;
  // Shows the device's frame at the window's top-left, with the overlay's
  // lines of text ('\n' between them) at its bottom left when not empty, in
  // a size that follows the screen's resolution.
  virtual void Show(PreviewDevice& device, const std::string& overlay) = 0;
  // The same for a frame of width x height pixels 0xAARRGGBB, rows `pitch`
  // pixels apart.
  virtual void Show(const uint32_t* pixels, int width, int height, int pitch, const std::string& overlay) = 0;
  // Waits at most milliseconds for an event or a signal.
  virtual void Wait(int milliseconds) = 0;
  // Whether frames go through shared memory.
  virtual bool SharedMemory() const = 0;
  // The window's id (for tests and messages).
  virtual unsigned long WindowId() const = 0;
};

// The window the daemon's XSCREENSAVER_WINDOW names: false when it is not
// set; an error text when it is set but not a window id.
bool DaemonWindow(unsigned long* id, std::string* error);

}  // namespace preview
