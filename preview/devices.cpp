// devices.cpp — the devices behind one small interface.

#include "devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "runs.h"
#include "stop_signal.h"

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
// The trace's bytes on a file descriptor, buffered, each write checked: the
// first failure is kept (with its errno) and ends the stream, so the run can
// stop at the next frame instead of finding out at its end.
class FdOutBuf final : public std::streambuf {
 public:
  FdOutBuf(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(kSize) { setp(buffer_.data(), buffer_.data() + kSize); }
  ~FdOutBuf() override {
    Drain();
    if (owned_) close(fd_);
  }
  int Error() const { return error_; }
  // Writes what is buffered; false once a write has failed.
  bool Drain() {
    if (error_ != 0) return false;
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0) {
      const ssize_t n = write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR && !StopRequested()) continue;
        error_ = errno;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    setp(buffer_.data(), buffer_.data() + kSize);
    return true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  static constexpr size_t kSize = 64 * 1024;
  int fd_;
  bool owned_;
  std::vector<char> buffer_;
  int error_ = 0;
};

class TracePreviewDevice final : public PreviewDevice {
 public:
  TracePreviewDevice(trace::TraceDevice* device, int fd, bool owned, std::string name, int width, int height)
      : device_(device), buffer_(fd, owned), out_(&buffer_), name_(std::move(name)), width_(width), height_(height) {
    // A long run would otherwise keep every call in memory as well.
    device_->SetKeepCalls(false);
    device_->SetJsonOutput(&out_);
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
  bool CheckOutput(std::string* error) override {
    const int err = buffer_.Error();
    if (err == 0 || (err == EINTR && StopRequested())) return true;
    if (err == EPIPE) {
      // The reader has gone (| head): end quietly, as command-line tools do.
      NoteBrokenPipe();
      *error = "";
    } else {
      *error = "cannot write the trace " + name_ + ": " + std::strerror(err);
    }
    return false;
  }
  bool Finish(std::string* error) override {
    out_.flush();
    buffer_.Drain();
    return CheckOutput(error);
  }

 private:
  trace::TraceDevice* device_;
  FdOutBuf buffer_;
  std::ostream out_;
  std::string name_;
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
// The software device can draw straight into a window's image.
class SoftPreviewDevice final : public PixelPreviewDevice<soft::SoftwareDevice> {
 public:
  using PixelPreviewDevice::PixelPreviewDevice;
  void Present() override { device_->Present(); }
  // The device may outlive this holder (a reference the add-on kept): it
  // goes back to its own memory before the lent memory may go.
  ~SoftPreviewDevice() override { device_->DrawColourInto(nullptr); }
  const uint32_t* Rows(int* pitch) const override {
    *pitch = device_->ColourPitch();
    return device_->ColourRows();
  }
  int CanvasPitch() const override { return device_->ColourPitch(); }
  bool DrawInto(uint32_t* rows, std::shared_ptr<void> keeper) override {
    if (!device_->DrawColourInto(rows)) return false;
    canvas_ = rows;
    keeper_ = rows != nullptr ? std::move(keeper) : nullptr;
    return true;
  }
  const uint32_t* Canvas() const override { return canvas_; }
  int Threads() const override { return device_->ThreadCount(); }
  bool SetThreads(int threads) override {
    if (threads != device_->ThreadCount()) device_->SetThreadCount(threads);
    return true;
  }

 private:
  uint32_t* canvas_ = nullptr;
  std::shared_ptr<void> keeper_;
};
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

std::unique_ptr<PreviewDevice> MakeGlDevice(int width, int height, int threads, std::string* error) {
#if RILLORA_PREVIEW_HAVE_GL
  // llvmpipe reads its thread count when its display is first opened; 0 is
  // drawing on the calling thread alone.
  if (threads > 0) setenv("LP_NUM_THREADS", std::to_string(threads == 1 ? 0 : threads).c_str(), 1);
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
  (void)threads;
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
                                          int threads, std::string* error) {
  if (kind == DeviceKind::kTrace) {
#if RILLORA_PREVIEW_HAVE_TRACE
    // A stream, written as the run goes (to a reader perhaps), so written
    // directly: an existing file is overwritten from its start.
    int fd = STDOUT_FILENO;
    const bool toFile = !traceFile.empty() && traceFile != "-";
    if (toFile) {
      fd = open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) {
        *error = "cannot write the trace " + traceFile + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    return std::make_unique<TracePreviewDevice>(trace::TraceDevice::Create(), fd, toFile,
                                                toFile ? traceFile : "on standard output", width, height);
#else
    (void)traceFile;
    *error = "this build has no trace device";
    return nullptr;
#endif
  }
  if (kind == DeviceKind::kGl) return MakeGlDevice(width, height, threads, error);
#if RILLORA_PREVIEW_HAVE_SOFT
  soft::SoftwareDevice* device = nullptr;
  try {
    // Made as a media-centre host commonly makes its device: depth is
    // discarded at each Present (no reader of the preview's frames wants
    // it, and the add-on clears it before it draws), which spares the
    // device writing a frame's depth out to memory.
    device = new soft::SoftwareDevice(width, height, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
    soft::SoftwareDevice* raw = device;
    auto preview = std::make_unique<SoftPreviewDevice>(raw);
    device = nullptr;  // the preview device holds the reference now
    if (threads > 0) raw->SetThreadCount(threads);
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
  (void)threads;
  *error = "this build has no software device yet; use --device trace";
  return nullptr;
#endif
}

}  // namespace preview
