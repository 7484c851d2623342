// devices.cpp — the devices behind one small interface.

#include "devices.h"

#include <cstring>
#include <iostream>

#include "runs.h"

#if RILLORA_PREVIEW_HAVE_TRACE
#include "trace/trace_device.h"
#endif
#if RILLORA_PREVIEW_HAVE_SOFT
#include "soft/soft_device.h"
#endif
#if RILLORA_PREVIEW_HAVE_GL
#include "gl/gl_device.h"
#endif

namespace preview {
namespace {

#if RILLORA_PREVIEW_HAVE_TRACE
class TracePreviewDevice final : public PreviewDevice {
 public:
  TracePreviewDevice(trace::TraceDevice* device, std::unique_ptr<std::ofstream> file, int width, int height)
      : device_(device), file_(std::move(file)), width_(width), height_(height) {
    out_ = file_ ? static_cast<std::ostream*>(file_.get()) : &std::cout;
    // A long run would otherwise keep every call in memory as well.
    device_->SetKeepCalls(false);
    device_->SetJsonOutput(out_);
  }
  ~TracePreviewDevice() override {
    device_->SetJsonOutput(nullptr);
    device_->Release();
  }
  IDirect3DDevice9* Device() override { return device_; }
  void SetFrame(int frame) override { device_->SetFrame(frame); }
  void ClearTarget() override {}  // no picture to clear; the record holds only the add-on's calls
  const uint32_t* Pixels() const override { return nullptr; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Finish(std::string* error) override {
    out_->flush();
    if (!*out_) {
      *error = "writing the trace failed";
      return false;
    }
    return true;
  }

 private:
  trace::TraceDevice* device_;
  std::unique_ptr<std::ofstream> file_;
  std::ostream* out_;
  int width_, height_;
};
#endif

#if RILLORA_PREVIEW_HAVE_SOFT || RILLORA_PREVIEW_HAVE_GL
// A device that draws real pixels, held by one reference: what the host
// clears before each frame and the frame sinks read afterwards.
template <class PixelDevice>
class PixelPreviewDevice : public PreviewDevice {
 public:
  explicit PixelPreviewDevice(PixelDevice* device) : device_(device) {}
  ~PixelPreviewDevice() override { device_->Release(); }
  IDirect3DDevice9* Device() override { return device_; }
  void SetFrame(int) override {}
  void ClearTarget() override { device_->ClearTarget(0xFF000000u); }
  const uint32_t* Pixels() const override { return device_->Pixels(); }
  int Width() const override { return device_->Width(); }
  int Height() const override { return device_->Height(); }
  bool Finish(std::string*) override { return true; }

 protected:
  PixelDevice* device_;
};
#endif

#if RILLORA_PREVIEW_HAVE_SOFT
using SoftPreviewDevice = PixelPreviewDevice<soft::SoftwareDevice>;
#endif

#if RILLORA_PREVIEW_HAVE_GL
// Headless: the frame is drawn into the device's own framebuffer and read
// back by Pixels(), so the window modes show it like the software device's.
// The preview is single-threaded, so the device stays on the thread that
// created it, as GL's context needs.
class GlPreviewDevice final : public PixelPreviewDevice<gl::GlDevice> {
 public:
  using PixelPreviewDevice::PixelPreviewDevice;
  std::string Describe() const override { return "OpenGL: " + device_->Renderer() + ", " + device_->Version(); }
};
#endif

std::unique_ptr<PreviewDevice> MakeGlDevice(int width, int height, std::string* error) {
#if RILLORA_PREVIEW_HAVE_GL
  std::string reason;
  gl::GlDevice* device = gl::GlDevice::Create(width, height, &reason);
  if (device == nullptr) {
    *error = "no OpenGL device: " + (reason.empty() ? std::string("the device could not be created") : reason);
    return nullptr;
  }
  return std::make_unique<GlPreviewDevice>(device);
#else
  (void)width;
  (void)height;
  *error = "this build has no OpenGL device (OpenGL and EGL were not found); use --device soft";
  return nullptr;
#endif
}

}  // namespace

bool HasDevice(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kSoft:
      return RILLORA_PREVIEW_HAVE_SOFT != 0;
    case DeviceKind::kGl:
      return RILLORA_PREVIEW_HAVE_GL != 0;
    case DeviceKind::kTrace:
      return RILLORA_PREVIEW_HAVE_TRACE != 0;
  }
  return false;
}

std::unique_ptr<PreviewDevice> MakeDevice(DeviceKind kind, int width, int height, const std::string& traceFile,
                                          std::string* error) {
  if (kind == DeviceKind::kTrace) {
#if RILLORA_PREVIEW_HAVE_TRACE
    std::unique_ptr<std::ofstream> file;
    if (!traceFile.empty() && traceFile != "-") {
      file = std::make_unique<std::ofstream>(traceFile, std::ios::binary | std::ios::trunc);
      if (!*file) {
        *error = "cannot write the trace " + traceFile + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    return std::make_unique<TracePreviewDevice>(trace::TraceDevice::Create(), std::move(file), width, height);
#else
    (void)traceFile;
    *error = "this build has no trace device";
    return nullptr;
#endif
  }
  if (kind == DeviceKind::kGl) return MakeGlDevice(width, height, error);
#if RILLORA_PREVIEW_HAVE_SOFT
  soft::SoftwareDevice* device = nullptr;
  try {
    device = new soft::SoftwareDevice(width, height);
    soft::SoftwareDevice* raw = device;
    auto preview = std::make_unique<SoftPreviewDevice>(raw);
    device = nullptr;  // the preview device holds the reference now
    // Fewer threads only make the run slower; it goes on, and says so.
    const std::string shortfall = raw->ThreadShortfall();
    if (!shortfall.empty()) PrintError("warning: " + shortfall);
    return preview;
  } catch (const std::exception& e) {
    if (device != nullptr) device->Release();
    *error = "cannot make the software device: " + ExceptionReason(e);
    return nullptr;
  }
#else
  (void)width;
  (void)height;
  *error = "this build has no software device yet; use --device trace";
  return nullptr;
#endif
}

}  // namespace preview
