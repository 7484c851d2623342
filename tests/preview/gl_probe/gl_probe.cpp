// gl_probe — creates one headless OpenGL device and says whether it could:
// exit 0 and the renderer, or exit 1 and the reason. The preview's tests run
// it to learn whether this machine (under a given environment) has an
// OpenGL device, without tying EGL to the test process itself.

#include <cstdio>
#include <string>

#include "gl/gl_device.h"

int main() {
  std::string error;
  gl::GlDevice* device = gl::GlDevice::Create(16, 16, &error);
  if (device == nullptr) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", device->Renderer().c_str());
  device->Release();
  return 0;
}
