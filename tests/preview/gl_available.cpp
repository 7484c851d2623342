// gl_available.cpp — asks the gl_probe program, once per test program, so
// that the environment of each question is the probe's own.

#include "gl_available.h"

#include "preview_process.h"

namespace previewtest {
namespace {

#if RILLORA_PREVIEW_HAVE_GL
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
#endif

}  // namespace

std::string GlUnavailableReason() {
#if RILLORA_PREVIEW_HAVE_GL
  static const std::string reason = [] {
    ProcessResult r = RunProgram(RILLORA_GL_PROBE_EXE, {});
    return r.exitCode == 0 ? std::string() : "no OpenGL device on this machine: " + FirstLine(r.out + r.err);
  }();
  return reason;
#else
  return "this build has no OpenGL device (OpenGL or EGL not found)";
#endif
}

std::string EglCannotBeHiddenReason() {
#if RILLORA_PREVIEW_HAVE_GL
  static const std::string reason = [] {
    ProcessResult r = RunProgram(RILLORA_GL_PROBE_EXE, {}, {kHideEglVendors[0], kHideEglVendors[1]});
    return r.exitCode == 1 ? std::string()
                           : "this EGL does not load its implementation through glvnd (" + FirstLine(r.out) + ")";
  }();
  return reason;
#else
  return "this build has no OpenGL device";
#endif
}

}  // namespace previewtest
