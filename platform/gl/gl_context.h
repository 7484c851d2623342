// gl_context.h — the OpenGL context a GlDevice and its resources draw with:
// EGL (headless) or GLX (an X11 window), behind one small interface.
//
// A Context is shared (std::shared_ptr) by the device and every resource it
// created, so a texture or vertex buffer released after its device still
// finds a context to delete its GL objects in. The context is destroyed with
// the last of them.
#pragma once

#include <memory>
#include <string>

#include "gl/gl_device.h"

namespace gl {

struct Context {
  virtual ~Context() = default;

  // Makes the context current on the calling thread; cheap when it already
  // is. False when the windowing layer refuses.
  bool MakeCurrent();

  // Window contexts: the window's size now, and the buffer swap.
  virtual bool HasWindow() const { return false; }
  virtual bool WindowSize(int* width, int* height) {
    (void)width;
    (void)height;
    return false;
  }
  virtual void SwapBuffers() {}

 protected:
  // Forgets the calling thread's record of the current context if it is
  // this one (derived destructors call it before destroying theirs).
  void ForgetIfCurrent();

 private:
  virtual bool MakeCurrentNow() = 0;
};

// A desktop GL compatibility context without a window, current on return.
std::shared_ptr<Context> CreateEglContext(GlBackend backend, std::string* error);

// A compatibility context for the X11 window (Display*, Window), current on
// return; null with a reason when the build has no GLX.
std::shared_ptr<Context> CreateGlxContext(void* x11Display, unsigned long window, std::string* error);

}  // namespace gl
