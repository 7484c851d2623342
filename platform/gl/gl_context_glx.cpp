// gl_context_glx.cpp — a GLX context on an X11 window, for devices that show
// their frames in it. Built only when the build found X11 and GLX
// (RILLORA_GL_HAVE_GLX); otherwise CreateGlxContext reports that.
//
// The context is made with a frame-buffer configuration whose visual is the
// window's own, double-buffered, so glXMakeCurrent accepts the window and
// swapping does not tear mid-frame. Drawing still goes to the device's
// framebuffer object; only Present touches the window's buffers.
#include "gl/gl_context.h"

#if RILLORA_GL_HAVE_GLX

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace gl {
namespace {

class GlxContext final : public Context {
 public:
  GlxContext(Display* display, Window window, GLXContext context)
      : display_(display), window_(window), context_(context) {}

  ~GlxContext() override {
    ForgetIfCurrent();
    if (glXGetCurrentContext() == context_) glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, context_);
  }

  bool HasWindow() const override { return true; }

  bool WindowSize(int* width, int* height) override {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window_, &attributes) == 0) return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
  }

  void SwapBuffers() override { glXSwapBuffers(display_, window_); }

 private:
  bool MakeCurrentNow() override { return glXMakeCurrent(display_, window_, context_) == True; }

  Display* display_;
  Window window_;
  GLXContext context_;
};

// The double-buffered RGBA configuration whose visual is the window's.
GLXFBConfig FindConfig(Display* display, int screen, VisualID visual) {
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_DOUBLEBUFFER,  True,           None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  GLXFBConfig found = nullptr;
  for (int k = 0; k < count && found == nullptr; ++k) {
    XVisualInfo* info = glXGetVisualFromFBConfig(display, configs[k]);
    if (info != nullptr && info->visualid == visual) found = configs[k];
    if (info != nullptr) XFree(info);
  }
  if (configs != nullptr) XFree(configs);
  return found;
}

}  // namespace

std::shared_ptr<Context> CreateGlxContext(void* x11Display, unsigned long window, std::string* error) {
  Display* display = static_cast<Display*>(x11Display);
  if (display == nullptr || window == 0) {
    *error = "no X11 display or window";
    return nullptr;
  }
  int errorBase = 0;
  int eventBase = 0;
  if (!glXQueryExtension(display, &errorBase, &eventBase)) {
    *error = "the X server has no GLX extension";
    return nullptr;
  }
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) {
    *error = "cannot read the window's attributes";
    return nullptr;
  }
  const int screen = XScreenNumberOfScreen(attributes.screen);
  GLXFBConfig config = FindConfig(display, screen, XVisualIDFromVisual(attributes.visual));
  if (config == nullptr) {
    *error = "GLX offers no double-buffered configuration for the window's visual";
    return nullptr;
  }
  // glXCreateNewContext gives a legacy context, which is the compatibility
  // profile: exactly what the fixed-function pipeline needs.
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    *error = "glXCreateNewContext failed";
    return nullptr;
  }
  auto result = std::make_shared<GlxContext>(display, window, context);
  if (!result->MakeCurrent()) {
    *error = "glXMakeCurrent on the window failed";
    return nullptr;
  }
  return result;
}

}  // namespace gl

#else  // !RILLORA_GL_HAVE_GLX

namespace gl {

std::shared_ptr<Context> CreateGlxContext(void*, unsigned long, std::string* error) {
  *error = "this build has no GLX (X11 or the GLX library was not found)";
  return nullptr;
}

}  // namespace gl

#endif
