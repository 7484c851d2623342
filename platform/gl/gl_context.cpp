// gl_context.cpp — the record of the current context per thread, and the
// headless EGL context.
//
// [SECTION] Current context
// [SECTION] EGL displays
// [SECTION] EGL context
//
// One EGL display per backend is shared by all devices of that backend and
// terminated when the last of their contexts goes: Mesa reads settings such
// as LP_NUM_THREADS when a display is initialised, so a benchmark can change
// them between devices.
#include "gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace gl {

// [SECTION] Current context

namespace {
// Non-owning, and separate for each thread because EGL and GLX also keep their current context per
// thread.
thread_local Context* currentContext = nullptr;
}  // namespace

// The record spares the driver call when this context is already current. It is right only while
// every switch on the thread goes through here. A failed switch leaves the record unchanged.
bool Context::MakeCurrent() {
  if (currentContext == this) return true;
  if (!MakeCurrentNow()) return false;
  currentContext = this;
  return true;
}

// Clears a pointer that would dangle: a later Context allocated at the same address would match
// it, and MakeCurrent would return true without switching. Only the calling thread's record is
// reached.
void Context::ForgetIfCurrent() {
  if (currentContext == this) currentContext = nullptr;
}

// [SECTION] EGL displays

namespace {

// Outside the lock, `display` is open exactly while `users` is above zero.
struct SharedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  int users = 0;
};

// Guards both entries, and stays held while a display is opened or terminated, so no thread can
// acquire one that is half open or closing.
std::mutex displayMutex;
SharedDisplay sharedDisplays[2];  // indexed by GlBackend

// eglGetError also resets the error, and later EGL calls overwrite it, so call this straight after
// the failure and before any cleanup.
std::string EglErrorText(const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(what) + " failed (EGL error " + code + ")";
}

// Matches whole names in a space-separated list. Searching for "EGL_EXT_platform_base" in
// "EGL_EXT_platform_base2 EGL_EXT_platform_base" rejects the first hit, which is followed by '2',
// and accepts the second. A null list counts as empty.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[length] == ' ' || p[length] == '\0';
    if (startOk && endOk) return true;
  }
  return false;
}

// The EGL device Mesa marks as software, or EGL_NO_DEVICE_EXT.
EGLDeviceEXT FindSoftwareDevice(std::string* error) {
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto queryString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (queryDevices == nullptr || queryString == nullptr) {
    *error = "EGL cannot list its devices (no EGL_EXT_device_enumeration)";
    return EGL_NO_DEVICE_EXT;
  }
  // At most 16 devices are examined; EGL sets `count` to the number it stored.
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!queryDevices(16, devices, &count)) {
    *error = EglErrorText("eglQueryDevicesEXT");
    return EGL_NO_DEVICE_EXT;
  }
  for (EGLint k = 0; k < count; ++k) {
    if (HasExtension(queryString(devices[k], EGL_EXTENSIONS), "EGL_MESA_device_software")) return devices[k];
  }
  *error = "EGL offers no software device (EGL_MESA_device_software)";
  return EGL_NO_DEVICE_EXT;
}

EGLDisplay OpenDisplay(GlBackend backend, std::string* error) {
  // Without a display this asks for the client extensions. The result can be null, which the
  // checks below treat as having none.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // A non-null address alone does not prove support, since eglGetProcAddress may return one for an
  // unsupported function.
  if (getPlatformDisplay == nullptr || !HasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    *error = "EGL has no eglGetPlatformDisplayEXT";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay display = EGL_NO_DISPLAY;
  if (backend == GlBackend::kSoftware) {
    if (!HasExtension(clientExtensions, "EGL_EXT_platform_device")) {
      *error = "EGL has no device platform (EGL_EXT_platform_device)";
      return EGL_NO_DISPLAY;
    }
    EGLDeviceEXT device = FindSoftwareDevice(error);
    if (device == EGL_NO_DEVICE_EXT) return EGL_NO_DISPLAY;
    display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  } else {
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      *error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
      return EGL_NO_DISPLAY;
    }
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) {
    *error = EglErrorText("eglGetPlatformDisplayEXT");
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    *error = EglErrorText("eglInitialize");
    return EGL_NO_DISPLAY;
  }
  return display;
}

// EGL does not count eglInitialize calls, so one eglTerminate would end the display for all its
// contexts; hence the count here. A failed open leaves it at zero, and the next call tries again.
EGLDisplay AcquireDisplay(GlBackend backend, std::string* error) {
  std::lock_guard<std::mutex> lock(displayMutex);
  SharedDisplay& shared = sharedDisplays[static_cast<int>(backend)];
  if (shared.users == 0) {
    shared.display = OpenDisplay(backend, error);
    if (shared.display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  }
  ++shared.users;
  return shared.display;
}

// Call once for each successful AcquireDisplay. With two contexts the count goes 2, 1, 0, and only
// the last step terminates.
void ReleaseDisplay(GlBackend backend) {
  std::lock_guard<std::mutex> lock(displayMutex);
  SharedDisplay& shared = sharedDisplays[static_cast<int>(backend)];
  if (--shared.users == 0) {
    eglTerminate(shared.display);
    shared.display = EGL_NO_DISPLAY;
  }
}

// [SECTION] EGL context

class EglContext final : public Context {
 public:
  EglContext(GlBackend backend, EGLDisplay display, EGLContext context)
      : backend_(backend), display_(display), context_(context) {}

  // The order matters: EGL puts off destroying a context that is still current, so it is unbound
  // first, and the display is released last because that may terminate it.
  ~EglContext() override {
    ForgetIfCurrent();
    if (eglGetCurrentContext() == context_) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, context_);
    ReleaseDisplay(backend_);
  }

 private:
  bool MakeCurrentNow() override {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }

  GlBackend backend_;
  EGLDisplay display_;
  EGLContext context_;
};

}  // namespace

// `error` must not be null. Until the EglContext exists, each failure after AcquireDisplay has to
// give the display back itself.
std::shared_ptr<Context> CreateEglContext(GlBackend backend, std::string* error) {
  EGLDisplay display = AcquireDisplay(backend, error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const char* missing = nullptr;
  if (!HasExtension(extensions, "EGL_KHR_surfaceless_context")) missing = "EGL_KHR_surfaceless_context";
  if (!HasExtension(extensions, "EGL_KHR_create_context")) missing = "EGL_KHR_create_context";
  if (missing != nullptr) {
    *error = std::string("the EGL display lacks ") + missing;
    ReleaseDisplay(backend);
    return nullptr;
  }
  // The binding is per thread and starts as OpenGL ES, so it must precede eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = EglErrorText("eglBindAPI(EGL_OPENGL_API)");
    ReleaseDisplay(backend);
    return nullptr;
  }
  // A configuration is only needed to say "desktop GL"; there is no surface.
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configCount = 0;
  // The surface type of 0 lifts the default demand for window support. The call can succeed with
  // no match, so the count is checked too.
  if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount == 0) {
    if (!HasExtension(extensions, "EGL_KHR_no_config_context")) {
      *error = "the EGL display has no desktop GL configuration";
      ReleaseDisplay(backend);
      return nullptr;
    }
    config = nullptr;  // EGL_NO_CONFIG_KHR
  }
  // No version is requested; GlDevice::Init later refuses anything below 3.3.
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    *error = EglErrorText("eglCreateContext (desktop GL, compatibility profile)");
    ReleaseDisplay(backend);
    return nullptr;
  }
  // From here the object owns the context and the display count. If MakeCurrent fails, its
  // destructor releases both, so another ReleaseDisplay would count twice.
  auto result = std::make_shared<EglContext>(backend, display, context);
  if (!result->MakeCurrent()) {
    *error = EglErrorText("eglMakeCurrent");
    return nullptr;
  }
  return result;
}

}  // namespace gl
