// gl_available.h — whether this machine can draw with the OpenGL device, for
// the tests of --device gl, which skip (saying why) where it cannot.
#pragma once

#include <string>

namespace previewtest {

// Empty when a headless OpenGL device can be created here; otherwise the
// reason (no OpenGL in the build, no EGL, no context).
std::string GlUnavailableReason();

// Environment entries that hide EGL's implementations from glvnd's loader,
// so the OpenGL device cannot be created (the machine without Mesa).
inline const char* const kHideEglVendors[] = {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json",
                                               "__EGL_VENDOR_LIBRARY_DIRS=/nonexistent"};

// Empty when kHideEglVendors does keep a device from being created here;
// otherwise why the tests of that failure cannot run (an EGL that is not
// glvnd's ignores them).
std::string EglCannotBeHiddenReason();

}  // namespace previewtest
