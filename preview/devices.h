// devices.h — the Direct3D 9 device the preview hands to the add-on: the
// software device or the OpenGL device (pixels), or the trace device (a
// record of every call).
//
// The preview owns one reference on the device; the add-on never releases
// it. A run's resources (vertex buffers, textures) are released by the
// add-on's Stop, so a device is replaced only between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "d3d9/d3d9.h"
#include "options.h"

namespace preview {

class PreviewDevice {
 public:
  virtual ~PreviewDevice() = default;
  virtual IDirect3DDevice9* Device() = 0;
  // Frame 0 for the calls during Start, n during the n-th Render.
  virtual void SetFrame(int frame) = 0;
  // What a host does before each Render: the render target goes black, since
  // the add-on clears only depth.
  virtual void ClearTarget() = 0;
  // What a host does after each Render: the frame is finished and shown
  // (Direct3D 9's Present); the readers below take it from here.
  virtual void Present() {}
  // 0xAARRGGBB, row-major, top row first, Width() per row; null for a device
  // that draws no pixels.
  virtual const uint32_t* Pixels() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The frame as rows *pitch pixels apart (at least Width()): the device's
  // own rows where it has them, without the compact copy Pixels() may make.
  virtual const uint32_t* Rows(int* pitch) const {
    *pitch = Width();
    return Pixels();
  }
  // The pitch, in pixels, of memory the device can draw its frames into
  // (DrawInto); 0 when it cannot.
  virtual int CanvasPitch() const { return 0; }
  // Draws the frames into `rows` from now on: Height() rows of CanvasPitch()
  // pixels on a 64-byte boundary, kept alive by `keeper` for as long as the
  // device uses them. Null rows: back to the device's own memory. False
  // when the device cannot.
  virtual bool DrawInto(uint32_t* /*rows*/, std::shared_ptr<void> /*keeper*/) { return false; }
  // The memory DrawInto lent, null when the device draws into its own.
  virtual const uint32_t* Canvas() const { return nullptr; }
  // After each frame: false once the device's output (the trace) has
  // failed, with a reason; an empty reason when its reader has gone (the
  // run then ends quietly, see NoteBrokenPipe).
  virtual bool CheckOutput(std::string* /*error*/) { return true; }
  // Flushes what the device wrote (the trace); false with a reason on failure.
  virtual bool Finish(std::string* error) = 0;
  // What draws, when it is worth telling (which OpenGL renderer: a GPU or
  // llvmpipe); empty otherwise.
  virtual std::string Describe() const { return ""; }
  // The threads that draw, for a device that can change them between
  // frames (the software device); 0 and false for the others.
  virtual int Threads() const { return 0; }
  virtual bool SetThreads(int /*threads*/) { return false; }
};

// Whether this build has the device at all.
bool HasDevice(DeviceKind kind);

// A device of the given size. traceFile: where the trace device writes its
// JSON Lines ("-" or empty: standard output). threads: how many threads
// draw, 0 for the device's default (the software device: one per core, or
// RILLORA_SOFT_THREADS; the OpenGL device: llvmpipe's, or LP_NUM_THREADS,
// which a count given here replaces). Null and a one-line reason on failure.
std::unique_ptr<PreviewDevice> MakeDevice(DeviceKind kind, int width, int height, const std::string& traceFile,
                                          int threads, std::string* error);
// The same on the device's default threads.
inline std::unique_ptr<PreviewDevice> MakeDevice(DeviceKind kind, int width, int height, const std::string& traceFile,
                                                 std::string* error) {
  return MakeDevice(kind, width, height, traceFile, 0, error);
}

}  // namespace preview
