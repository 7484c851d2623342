// soft_device.cpp — the device object: what the front end leaves to it
// (resources, Clear, DrawPrimitive), the flush that turns the queued work
// into pixels, and the settings for tests and measurements. The work itself
// is the stages': derived state (draw_state), the queue of draws and its
// stream (draw_stream), the tiles (tile_queue) and the render target.
//
// [SECTION] Impl; lifetime; resources; Clear; DrawPrimitive; pixels and
// threads.

#include "soft/soft_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "soft/draw_state.h"
#include "soft/draw_stream.h"
#include "soft/kernels.h"
#include "soft/render_target.h"
#include "soft/resources.h"
#include "soft/thread_pool.h"
#include "soft/tile_queue.h"

namespace soft {
namespace {

// Queued primitives (or vertex bytes) beyond these are drawn before more are
// taken, which bounds the queue's memory for any amount of drawing between
// reads.
constexpr size_t kFlushThreshold = 1u << 18;
// Even, so every piece of a strip starts on an even triangle.
constexpr UINT kPrimitivesPerPiece = 1u << 14;
static_assert(kPrimitivesPerPiece % 2 == 0);
constexpr size_t kFlushBytes = 64u << 20;

// The threads a new device draws on: RILLORA_SOFT_THREADS when it holds a
// whole number from 1 to kMaxThreads (a host that only sees the device's
// Direct3D interface chooses this way), else one per core.
constexpr int kMaxThreads = 256;

int DefaultThreads() {
  if (const char* text = std::getenv("RILLORA_SOFT_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

}  // namespace

// [SECTION] Impl

struct SoftwareDevice::Impl {
  explicit Impl(SoftwareDevice* owner) : device(owner) {}
  SoftwareDevice* device;  // its front end holds the state and bindings
  TargetBuffers target;

  std::shared_ptr<DeviceLink> link = std::make_shared<DeviceLink>();
  TileQueue queue;
  std::unique_ptr<ThreadPool> pool;
  // Declared after the queue it bins into and the pool it runs on, so it is
  // destroyed (its stream stopped) before them.
  DrawStream stream{queue};
  bool reference = false;
  // D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL: depth is undefined after Present.
  bool discardDepth = false;
  // The one choice of instruction set, made when the device is made.
  const Kernels* kernels = &BestKernels();

  // The flush that saw a geometry job run out of memory drew without that
  // draw, and the next Clear or draw returns E_OUTOFMEMORY.
  bool flushFailed = false;
  StageTimes times;
  // Processor time per queued primitive the last flush with primitives took
  // for its geometry and for its tiles, summed over its threads (0: no
  // flush yet on this pool); the next flush's threads are chosen from it.
  double secondsPerPrimitive = 0.0;
  // The geometry state of the next draw is rebuilt after any state change
  // or flush.
  bool dirty = true;

  // Builds the draw state and geometry state the next primitives use.
  void Prepare(const VertexLayout& layout);
  // keepDepth false: the frame's depth is not read again (Present).
  void Flush(bool keepDepth = true);
  // The threads a flush of this many primitives draws on.
  int FlushThreads(size_t primitives) const;
  // Whether a flush failed since the last call that asked; asking clears it.
  bool TakeFailure() { return std::exchange(flushFailed, false); }
};

void SoftwareDevice::Impl::Prepare(const VertexLayout& layout) {
  // Every Set* call marks the state dirty; a flush empties the queue of
  // draw states.
  if (!dirty && stream.HasGeometry()) return;
  const DeviceState& state = device->State();
  // Every texture bound here was made by this device.
  SoftTexture* texture = static_cast<SoftTexture*>(device->BoundTexture(0));
  const DrawState ds = CompileDrawState(state, texture);
  DrawGeometry& g = stream.NewGeometry();
  CompileGeometry(state, layout, ds, target.Width(), target.Height(), *kernels, &g);
  g.assembly.drawState = queue.AddDrawState(ds);
  dirty = false;
}

int SoftwareDevice::Impl::FlushThreads(size_t primitives) const {
  // A thread joins a flush only for kWorkPerThread of its work (geometry
  // and tiles, at the last flush's pace per primitive): each one costs a
  // wake-up (tens of microseconds of processor time on the waker and the
  // woken), cold caches and the set-up triangles fetched from the cores
  // that made them, measured at some 100-200 us a thread on a virtual
  // machine; at this much work a thread that joins spends about a tenth
  // of it on joining. The pictures do not depend on the count.
  constexpr double kWorkPerThread = 1.5e-3;
  if (secondsPerPrimitive <= 0.0) return pool->Size();
  const double work = secondsPerPrimitive * static_cast<double>(primitives);
  return static_cast<int>(std::clamp(std::ceil(work / kWorkPerThread), 1.0, static_cast<double>(pool->Size())));
}

void SoftwareDevice::Impl::Flush(bool keepDepth) {
  const auto start = std::chrono::steady_clock::now();
  const size_t primitives = stream.PendingPrimitives();
  const int threads = FlushThreads(primitives);
  if (!stream.RunAll(threads)) flushFailed = true;
  times.geometrySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!stream.Empty()) ++times.flushes;
  stream.HandTo();
  if (reference) {
    queue.FlushReference(target.View());
  } else {
    queue.Flush(*pool, target.View(), keepDepth, &times.binningSeconds, &times.tileSeconds, threads, stream.Order());
  }
  stream.Recycle();
  const double geometry = stream.TakeGeometrySeconds();
  if (primitives > 0 && !reference) {
    secondsPerPrimitive = (geometry + queue.LastDrawSeconds()) / static_cast<double>(primitives);
  }
}

// [SECTION] Lifetime

SoftwareDevice::SoftwareDevice(int width, int height, DWORD presentFlags) : impl_(std::make_unique<Impl>(this)) {
  Impl& d = *impl_;
  d.discardDepth = (presentFlags & D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL) != 0;
  SetOwnerToken(d.link.get());
  if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) width = height = 0;
  d.target.Resize(width, height);
  d.queue.Resize(width, height);
  d.pool = std::make_unique<ThreadPool>(DefaultThreads());
  d.stream.SetPool(d.pool.get());
  d.link->flush = [this] { impl_->Flush(); };
}

SoftwareDevice::~SoftwareDevice() {
  Impl& d = *impl_;
  d.stream.StopStream();
  d.link->flush = nullptr;
  d.queue.Resize(0, 0);  // drops queued work and its texture references
}

void SoftwareDevice::StateChanged() { impl_->dirty = true; }

// [SECTION] Resources

d3d9state::VertexBuffer* SoftwareDevice::NewVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL) {
  return new SoftVertexBuffer(impl_->link, length, fvf);
}

d3d9state::Texture* SoftwareDevice::NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                               D3DPOOL pool) {
  return new SoftTexture(impl_->link, std::move(levels), format, usage, pool);
}

// [SECTION] Clear

HRESULT SoftwareDevice::ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) {
  Impl& d = *impl_;
  if (d.TakeFailure()) return E_OUTOFMEMORY;
  auto queue = [&d](const ClearCommand& c) { d.stream.QueueClear(c); };
  try {
    const ClearCommand whole{flags, color, z, 0, 0, d.target.Width(), d.target.Height()};
    if (rects == nullptr) {
      queue(whole);
      return D3D_OK;
    }
    for (DWORD k = 0; k < count; ++k) {
      D3DRECT r;
      if (!ClipRect(rects[k], d.target.Width(), d.target.Height(), &r)) continue;
      ClearCommand part = whole;
      part.x0 = r.x1;
      part.y0 = r.y1;
      part.x1 = r.x2;
      part.y1 = r.y2;
      queue(part);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

void SoftwareDevice::ClearTarget(uint32_t argb) {
  Impl& d = *impl_;
  d.stream.QueueClear(ClearCommand{D3DCLEAR_TARGET, argb, 1.0f, 0, 0, d.target.Width(), d.target.Height()});
}

void SoftwareDevice::Present() { impl_->Flush(!impl_->discardDepth); }

// [SECTION] DrawPrimitive

HRESULT SoftwareDevice::Draw(const d3d9state::DrawRequest& r) {
  Impl& d = *impl_;
  if (d.TakeFailure()) return E_OUTOFMEMORY;
  if (d.target.Width() == 0) return D3D_OK;
  // Long draws are queued in pieces, so the queue's memory stays bounded
  // however much is drawn between reads. Pieces of strips start on an even
  // triangle, which keeps the winding rule.
  const uint8_t* base = r.buffer->Data() + r.offset;
  for (UINT done = 0; done < r.primitives;) {
    const UINT n = std::min(kPrimitivesPerPiece, r.primitives - done);
    if (d.stream.PendingPrimitives() + n > kFlushThreshold || d.stream.PendingBytes() > kFlushBytes) d.Flush();
    d.Prepare(r.layout);
    if (!d.stream.QueueDraw(r.type, base, r.startVertex, done, n, r.stride, r.layout.size)) return E_OUTOFMEMORY;
    done += n;
  }
  return D3D_OK;
}

// [SECTION] Pixels and threads

const uint32_t* SoftwareDevice::Pixels() const {
  impl_->Flush();
  return impl_->target.CompactColour();
}

const float* SoftwareDevice::Depth() const {
  impl_->Flush();
  return impl_->target.CompactDepth();
}

const uint32_t* SoftwareDevice::ColourRows() const {
  impl_->Flush();
  return impl_->target.ColourRows();
}

int SoftwareDevice::ColourPitch() const { return impl_->target.Pitch(); }

bool SoftwareDevice::DrawColourInto(uint32_t* rows) {
  impl_->Flush();
  if (!impl_->target.LendColour(rows)) return false;
  impl_->queue.ForgetContents();
  return true;
}

int SoftwareDevice::Width() const { return impl_->target.Width(); }
int SoftwareDevice::Height() const { return impl_->target.Height(); }

void SoftwareDevice::SetThreadCount(int threads) {
  Impl& d = *impl_;
  d.Flush();
  const bool spinning = d.pool->Spinning();
  d.pool = std::make_unique<ThreadPool>(std::clamp(threads, 1, kMaxThreads));
  d.pool->SetSpinning(spinning);
  d.secondsPerPrimitive = 0.0;
  d.stream.SetPool(d.pool.get());
}

void SoftwareDevice::SetSpinning(bool on) { impl_->pool->SetSpinning(on); }

int SoftwareDevice::ThreadCount() const { return impl_->pool->Size(); }

std::string SoftwareDevice::ThreadShortfall() const {
  const ThreadPool& pool = *impl_->pool;
  if (pool.StartFailure().empty()) return "";
  return "drawing on " + std::to_string(pool.Size()) + " of " + std::to_string(pool.Requested()) +
         " threads: the system would not start more (" + pool.StartFailure() + ")";
}

void SoftwareDevice::SetWideVectors(bool on) { SetKernels(on ? BestKernels() : BaselineKernels()); }

void SoftwareDevice::SetKernels(const Kernels& kernels) {
  Impl& d = *impl_;
  d.Flush();
  d.kernels = &kernels;
  d.queue.SetKernels(*d.kernels);
  d.dirty = true;
}

SoftwareDevice::StageTimes SoftwareDevice::GetStageTimes() const { return impl_->times; }

void SoftwareDevice::ResetStageTimes() { impl_->times = StageTimes{}; }

void SoftwareDevice::FailNextJobsForTesting(int jobs) {
  impl_->stream.FailNextJobsForTesting(std::max(jobs, 0));
}

void SoftwareDevice::SetReferenceRasterizer(bool on) {
  impl_->Flush();
  impl_->reference = on;
}

}  // namespace soft
