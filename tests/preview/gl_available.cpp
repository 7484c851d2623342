// gl_available.cpp — one trial device, created once per test program.

#include "gl_available.h"

#if RILLORA_PREVIEW_HAVE_GL
#include "gl/gl_device.h"
#endif

namespace previewtest {

std::string GlUnavailableReason() {
#if RILLORA_PREVIEW_HAVE_GL
  static const std::string reason = [] {
    std::string error;
    gl::GlDevice* device = gl::GlDevice::Create(16, 16, &error);
    if (device == nullptr) return "no OpenGL device on this machine: " + error;
    device->Release();
    return std::string();
  }();
  return reason;
#else
  return "this build has no OpenGL device (OpenGL or EGL not found)";
#endif
}

}  // namespace previewtest
