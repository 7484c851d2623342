// soft_device.h — SoftwareDevice: Direct3D 9's fixed-function pipeline on the
// CPU, drawing into a W x H render target of 32-bit ARGB pixels with a depth
// buffer of its own.
//
// What it does: the device operations the plug-in uses (states, lights,
// material, transforms, vertex buffers, textures, Clear, DrawPrimitive), with
// every render, texture-stage and sampler state starting at its documented
// Direct3D 9 default. Lighting is per vertex in camera space; rasterization
// follows Direct3D 9's integer pixel centres and top-left fill rule.
//
// The calls' rules, the recorded state and the bindings are the platform's
// front end (d3d9/front_end.h); this device queues and draws.
//
// How it draws: DrawPrimitive keeps a copy of the
// vertices it reads (the caller may rewrite the buffer right after the call);
// Clear is queued the same way. While the caller goes on, the pool's workers
// take the queued draws one by one: transform, lighting, clipping, set-up,
// and the sorting of the draw's primitives into 64 x 64 screen tiles. The
// pixels are drawn when they are read (Pixels, Depth), when a texture is
// locked for writing, or when the queue grows large: the draws no worker
// has taken yet are run, then the tiles are drawn in parallel, each
// replaying its own commands in call order, so the picture is the same for
// any number of threads.
//
// Memory: the pool's jobs never throw. The tile jobs allocate nothing; a
// geometry job whose lists cannot grow leaves its draw out of the picture,
// and the next Clear or DrawPrimitive returns E_OUTOFMEMORY (and does
// nothing), once.
//
// Limits: one render target, the viewport is the whole target; alpha
// blending, alpha test, fog, stencil and point sprites are not drawn (their
// defaults are "off"); textures are sampled on stage 0 only, from level 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "d3d9/d3d9.h"
#include "d3d9/front_end.h"

namespace soft {

struct Kernels;

class SoftwareDevice final : public d3d9state::DeviceFrontEnd {
 public:
  // The largest width or height accepted; larger or negative sizes give an
  // empty (0 x 0) target that draws nothing.
  static constexpr int kMaxSize = 8192;

  // Reference count 1; Release at 0 deletes the device. Draws on
  // std::thread::hardware_concurrency() threads (see SetThreadCount).
  // presentFlags are what a host passes in D3DPRESENT_PARAMETERS::Flags; the
  // device heeds D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL (see Present).
  explicit SoftwareDevice(int width, int height, DWORD presentFlags = 0);
  SoftwareDevice(const SoftwareDevice&) = delete;
  SoftwareDevice& operator=(const SoftwareDevice&) = delete;

  // The render target: Width() x Height() pixels 0xAARRGGBB, row-major, top
  // row first. Draws everything queued before returning; the pointer stays
  // valid until the device is freed, its contents until the next draw.
  const uint32_t* Pixels() const;
  // The depth buffer (0 near, 1 far), laid out like Pixels().
  const float* Depth() const;
  int Width() const;
  int Height() const;

  // The render target as drawn, for a presenter that takes rows with any
  // pitch: Height() rows of ColourPitch() pixels (at least Width()), with no
  // compact copy. Draws everything queued before returning; valid like
  // Pixels().
  const uint32_t* ColourRows() const;
  int ColourPitch() const;
  // Draws the render target into memory the caller lends, so a window can
  // show frames where they were drawn: Height() rows of ColourPitch()
  // pixels, starting on a 64-byte boundary, that must stay valid until the
  // device is given other memory (or null: its own again) or is freed. What
  // is queued is drawn first, where it was meant to go; the lent memory is
  // taken as it is (a host clears the target before each frame). The caller
  // only reads it while it is lent: the device counts on what it drew
  // staying there (to leave out clears that would write the same again);
  // lending the same memory again after writing into it is allowed. False,
  // and nothing changes, when the memory is not aligned so.
  bool DrawColourInto(uint32_t* rows);

  // Fills the whole render target with one colour, as a host does before
  // each frame; the depth buffer is left alone.
  void ClearTarget(uint32_t argb);

  // The end of a frame, as the host's Present: draws everything queued,
  // after which Pixels(), ColourRows() and a lent canvas hold the frame.
  // On a device made with D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL the depth
  // buffer is undefined afterwards, until depth is cleared (what Depth()
  // shows then is of no use), which spares the device writing it out; on
  // any other device depth stays as drawn.
  void Present();

  // Number of threads that draw the tiles (1 = draw on the caller's thread
  // only); values below 1 mean 1. The picture does not depend on it.
  void SetThreadCount(int threads);
  int ThreadCount() const;
  // Whether the threads may poll for work due within microseconds, or
  // always sleep at once (the default); for measuring what polling costs.
  void SetSpinning(bool on);
  // Why the device draws on fewer threads than it asked for (the system
  // would not start them); empty when it got them all.
  std::string ThreadShortfall() const;

  // Draws every queued triangle with the plain per-pixel rasterizer, one at
  // a time on the caller's thread, instead of the tile loops. Slow; it exists
  // so tests can hold the fast path to the same pixels.
  void SetReferenceRasterizer(bool on);

  // For tests: the next `jobs` geometry jobs fail as if memory ran out
  // (see Draw's E_OUTOFMEMORY); 0 stops it.
  void FailNextJobsForTesting(int jobs);

  // Draws with the widest vector loops the processor runs (the default) or
  // with the baseline ones. The picture is the same; this is for tests and
  // measurements.
  void SetWideVectors(bool on);
  // Draws with the given table of vector loops (one that ListKernels gives
  // for this processor). For tests and measurements.
  void SetKernels(const Kernels& kernels);

  // Wall time spent drawing queued work since the last ResetStageTimes, by
  // stage: transform, lighting and set-up of the draws; sorting into tiles;
  // drawing the tiles. For measurements.
  struct StageTimes {
    double geometrySeconds = 0.0;
    double binningSeconds = 0.0;
    double tileSeconds = 0.0;
    uint64_t flushes = 0;
  };
  StageTimes GetStageTimes() const;
  void ResetStageTimes();

 private:
  ~SoftwareDevice() override;

  // What the front end leaves to the device.
  void StateChanged() override;
  HRESULT ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) override;
  HRESULT Draw(const d3d9state::DrawRequest& request) override;
  d3d9state::VertexBuffer* NewVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) override;
  d3d9state::Texture* NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace soft
