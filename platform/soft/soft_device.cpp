// soft_device.cpp — the device object behind the platform's front end:
// resources, Clear, DrawPrimitive's queue of draws, and the flush that turns
// the queue into pixels (geometry of the draws in parallel, then tiles in
// parallel).
//
// [SECTION] index: Impl and helpers; lifetime; resources; Clear;
// DrawPrimitive; pixels and threads.

#include "soft/soft_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "soft/resources.h"
#include "soft/setup.h"
#include "soft/shade.h"
#include "soft/thread_pool.h"
#include "soft/tile_queue.h"
#include "soft/vertex_stage.h"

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

bool IsLinear(DWORD filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; }

// Pixel storage starting on a cache line. With rows a whole number of lines
// long, tiles (a multiple of 16 pixels wide) share no cache line, so threads
// drawing neighbouring tiles never write the same line.
template <class T>
class LineAlignedBuffer {
 public:
  static constexpr std::align_val_t kAlignment{64};
  void Assign(size_t count, T value) {
    data_.reset(count == 0 ? nullptr : new (kAlignment) T[count]);
    std::fill_n(data_.get(), count, value);
  }
  T* data() { return data_.get(); }

 private:
  struct Deleter {
    void operator()(T* p) const { ::operator delete[](p, kAlignment); }
  };
  std::unique_ptr<T[], Deleter> data_;
};

int DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

}  // namespace

// [SECTION] Impl and helpers

struct SoftwareDevice::Impl {
  explicit Impl(SoftwareDevice* owner) : device(owner) {}
  SoftwareDevice* device;  // its front end holds the state and bindings
  int width = 0;
  int height = 0;
  int pitch = 0;
  LineAlignedBuffer<uint32_t> colour;
  LineAlignedBuffer<float> depth;
  std::vector<uint32_t> compactColour;  // Pixels() when pitch != width
  std::vector<float> compactDepth;

  std::shared_ptr<DeviceLink> link = std::make_shared<DeviceLink>();
  TileQueue queue;
  std::unique_ptr<ThreadPool> pool;
  bool reference = false;
  bool wideVectors = true;

  // Work queued since the last flush, in call order. A draw keeps a copy of
  // its vertices (the caller may rewrite the buffer at once) and the index
  // of the geometry state it was made under. Its transform, lighting,
  // set-up and binning run on the pool's workers while the caller goes on
  // drawing (the geometry stream, below), and whatever is left at the
  // flush, draws in parallel.
  struct Geometry {
    VertexPipeline pipeline;
    AssemblyContext assembly;
    bool flat;
  };
  struct PendingDraw {
    uint32_t geometry;
    D3DPRIMITIVETYPE type;
    UINT primitives;
    const uint8_t* vertices;  // in vertexBytes
    uint32_t count;
    uint32_t stride;
  };
  struct Command {
    bool draw;       // else a clear
    uint32_t index;  // into draws or clears
  };
  // geometries[0, geometryCount) are in use; the rest keep their storage
  // for the next flush's draws.
  std::vector<Geometry> geometries;
  size_t geometryCount = 0;
  std::vector<PendingDraw> draws;
  std::vector<ClearCommand> clears;
  std::vector<Command> commands;
  std::vector<uint8_t> vertexBytes;
  // What each draw's geometry job makes: its primitives and their bins.
  // One per draw, kept for their capacity.
  struct DrawOutput {
    PrimitiveList primitives;
    PrimitiveBins triangleBins;
    PrimitiveBins lineBins;
  };
  std::vector<DrawOutput> outputs;
  // Vertex scratch of the geometry jobs, one per pool thread. Before each
  // flush's jobs every scratch is given room for the flush's largest draw,
  // so a thread meeting a larger draw than before never allocates inside
  // the jobs, however they happen to be scheduled; the room stops growing
  // once the largest draw has been seen.
  struct GeometryScratch {
    std::vector<ClipVertex> clip;
    std::vector<PreparedVertex> prepared;
  };
  std::vector<GeometryScratch> geometryScratch;
  size_t scratchRoom = 0;  // vertices every scratch has room for

  // The geometry stream. Draws [0, published) may be taken by any thread,
  // draws [0, claimed) have been. While the stream runs, workers take draws
  // as they are queued; none of the vectors they read (draws, outputs,
  // geometries, vertexBytes, the scratch) may move, so before one would
  // grow, every queued draw is run first (DrainGeometry). Their capacities
  // outlive flushes, so that happens only while the work grows.
  std::atomic<uint32_t> published{0};
  std::atomic<uint32_t> claimed{0};
  std::atomic<bool> streamClosed{false};
  bool streaming = false;  // a stream job is started and not yet waited for
  struct StreamJob {
    Impl* d;
    void operator()(int, int thread) const { d->TakeDraws(thread, true); }
  };
  StreamJob streamJob{this};
  size_t pendingPrimitives = 0;
  // A geometry job ran out of memory (set by any thread, read after the
  // pool's jobs are done); the flush that saw it drew without that draw,
  // and the next Clear or draw returns E_OUTOFMEMORY.
  std::atomic<bool> jobFailed{false};
  bool flushFailed = false;
  std::atomic<int> injectedFailures{0};  // tests: jobs still to fail
  StageTimes times;
  // The geometry state of the next draw is rebuilt after any state change
  // or flush.
  bool dirty = true;
  bool geometryQueued = false;

  RenderTarget Target() {
    return RenderTarget{colour.data(), depth.data(), width, height, pitch};
  }

  void Prepare(const VertexLayout& layout);
  void RunGeometry(const PendingDraw& draw, PrimitiveList* out, GeometryScratch& scratch) const;
  // Runs draw i's geometry and sorts its primitives into tiles.
  void RunDraw(uint32_t i, int thread);
  // Takes published draws one at a time until none is left; in the stream,
  // waits for more until the stream closes or stays idle.
  void TakeDraws(int thread, bool stream);
  void StartStream();
  void StopStream();
  // Runs every queued draw's geometry (the stream stopped).
  void DrainGeometry();
  // Makes room before vertexBytes, draws or the scratch would move.
  bool ReserveForDraw(size_t bytes, size_t vertices);
  // Queues primitives [done, done + n) of a draw from the bound stream.
  bool QueueDraw(D3DPRIMITIVETYPE type, const uint8_t* base, UINT start, UINT done, UINT n, uint32_t stride,
                 uint32_t vertexSize);
  void Flush();
  // Whether a flush failed since the last call that asked; asking clears it.
  bool TakeFailure() { return std::exchange(flushFailed, false); }
};

// Builds the draw state and vertex pipeline the next primitives use.
void SoftwareDevice::Impl::Prepare(const VertexLayout& layout) {
  // Every Set* call marks the state dirty; a flush empties the queue of
  // draw states.
  if (!dirty && geometryQueued) return;
  const DeviceState& state = device->State();
  const DWORD* rs = state.render;
  DrawState ds;
  if (rs[D3DRS_ZENABLE] == D3DZB_FALSE) {
    ds.depth = DepthMode::kOff;
  } else {
    ds.depth = rs[D3DRS_ZWRITEENABLE] ? DepthMode::kTestWrite : DepthMode::kTestOnly;
  }
  ds.depthFunc = rs[D3DRS_ZFUNC];
  ds.addSpecular = rs[D3DRS_SPECULARENABLE] != 0;
  ds.wideLanes = wideVectors;

  StageProgram& program = ds.program;
  program.textureFactor = rs[D3DRS_TEXTUREFACTOR];
  program.count = 0;
  for (int s = 0; s < kMaxStages; ++s) {
    const DWORD* t = state.stage[s];
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageOps& op = program.stage[program.count++];
    op.colourOp = t[D3DTSS_COLOROP];
    op.colourArg[0] = t[D3DTSS_COLORARG0];
    op.colourArg[1] = t[D3DTSS_COLORARG1];
    op.colourArg[2] = t[D3DTSS_COLORARG2];
    op.alphaOp = t[D3DTSS_ALPHAOP];
    op.alphaArg[0] = t[D3DTSS_ALPHAARG0];
    op.alphaArg[1] = t[D3DTSS_ALPHAARG1];
    op.alphaArg[2] = t[D3DTSS_ALPHAARG2];
    op.resultArg = t[D3DTSS_RESULTARG];
    op.constant = t[D3DTSS_CONSTANT];
  }
  // Every texture bound here was made by this device.
  SoftTexture* texture = static_cast<SoftTexture*>(device->BoundTexture(0));
  ClassifyCascade(&ds, texture != nullptr);
  if (ds.sampleTexture) {
    ds.texture = texture->View();
    const DWORD* sm = state.sampler[0];
    ds.sampler.addressU = sm[D3DSAMP_ADDRESSU];
    ds.sampler.addressV = sm[D3DSAMP_ADDRESSV];
    ds.sampler.border = sm[D3DSAMP_BORDERCOLOR];
    ds.sampler.magLinear = IsLinear(sm[D3DSAMP_MAGFILTER]);
    ds.sampler.minLinear = IsLinear(sm[D3DSAMP_MINFILTER]);
    texture->AddRef();
    ds.heldTexture = texture;
  }
  ds.planeMask = PlaneBit(kPlaneR) | PlaneBit(kPlaneG) | PlaneBit(kPlaneB) | PlaneBit(kPlaneA);
  if (ds.addSpecular || ds.generic) {
    ds.planeMask |= PlaneBit(kPlaneSR) | PlaneBit(kPlaneSG) | PlaneBit(kPlaneSB);
  }
  if (ds.sampleTexture) ds.planeMask |= PlaneBit(kPlaneU) | PlaneBit(kPlaneV);

  if (geometryCount == geometries.size()) {
    if (geometries.size() == geometries.capacity()) DrainGeometry();
    geometries.emplace_back();
  }
  Geometry& g = geometries[geometryCount++];
  g.assembly = AssemblyContext{};
  AssemblyContext& assembly = g.assembly;
  assembly.width = width;
  assembly.height = height;
  assembly.wideLanes = wideVectors;
  assembly.cullMode = rs[D3DRS_CULLMODE];
  assembly.fillMode = rs[D3DRS_FILLMODE];
  assembly.planeMask = ds.planeMask;
  assembly.chooseFilter = ds.sampleTexture && ds.sampler.magLinear != ds.sampler.minLinear;
  assembly.textureWidth = static_cast<float>(ds.texture.width);
  assembly.textureHeight = static_cast<float>(ds.texture.height);
  BuildVertexPipeline(state, layout, ds.sampleTexture, (ds.planeMask & PlaneBit(kPlaneSR)) != 0, width, height,
                      &g.pipeline);
  g.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  assembly.drawState = queue.AddDrawState(ds);
  geometryQueued = true;
  dirty = false;
}

namespace {

// Walks the primitives over the processed vertices.
void Assemble(const AssemblyContext& assembly, bool flat, D3DPRIMITIVETYPE type, UINT primitives,
              const PreparedVertex* v, PrimitiveList& out) {
  auto triangle = [&](UINT i0, UINT i1, UINT i2, UINT first) {
    if (!flat) {
      SubmitTriangle(assembly, v[i0], v[i1], v[i2], out);
      return;
    }
    // Flat shading: every corner takes the colours of the first vertex.
    PreparedVertex c[3] = {v[i0], v[i1], v[i2]};
    for (PreparedVertex& x : c) CopyColours(assembly, v[first], &x);
    SubmitTriangle(assembly, c[0], c[1], c[2], out);
  };
  switch (type) {
    case D3DPT_TRIANGLELIST:
      for (UINT k = 0; k < primitives; ++k) triangle(3 * k, 3 * k + 1, 3 * k + 2, 3 * k);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Odd triangles swap their first two vertices so every triangle of
      // the strip keeps the winding of the first.
      for (UINT k = 0; k < primitives; ++k) {
        if (k % 2 == 0) {
          triangle(k, k + 1, k + 2, k);
        } else {
          triangle(k + 1, k, k + 2, k);
        }
      }
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT k = 0; k < primitives; ++k) triangle(0, k + 1, k + 2, k + 1);
      break;
    case D3DPT_LINELIST:
      for (UINT k = 0; k < primitives; ++k) SubmitLine(assembly, v[2 * k], v[2 * k + 1], out);
      break;
    case D3DPT_LINESTRIP:
      for (UINT k = 0; k < primitives; ++k) SubmitLine(assembly, v[k], v[k + 1], out);
      break;
    default:  // D3DPT_POINTLIST
      for (UINT k = 0; k < primitives; ++k) SubmitPoint(assembly, v[k], out);
      break;
  }
}

}  // namespace

// Transform, lighting, clipping and set-up of one queued draw; reads only
// what the draw recorded, so draws can run on any thread.
void SoftwareDevice::Impl::RunGeometry(const PendingDraw& draw, PrimitiveList* out,
                                       GeometryScratch& scratch) const {
  std::vector<ClipVertex>& clip = scratch.clip;
  std::vector<PreparedVertex>& prepared = scratch.prepared;
  clip.resize(draw.count);
  prepared.resize(draw.count);
  const Geometry& g = geometries[draw.geometry];
  ProcessVertices(g.pipeline, draw.vertices, draw.stride, draw.count, clip.data());
  PrepareVertices(g.assembly, clip.data(), draw.count, prepared.data());
  Assemble(g.assembly, g.flat, draw.type, draw.primitives, prepared.data(), *out);
}

// A job of the pool, which must not throw: the lists of primitives and bins
// grow here, so running out of memory is caught, the draw is left empty
// and the flush marked failed (the device's next call reports it).
void SoftwareDevice::Impl::RunDraw(uint32_t i, int thread) {
  DrawOutput& out = outputs[i];
  try {
    if (injectedFailures.load(std::memory_order_relaxed) > 0 &&
        injectedFailures.fetch_sub(1, std::memory_order_relaxed) > 0) {
      throw std::bad_alloc();
    }
    RunGeometry(draws[i], &out.primitives, geometryScratch[static_cast<size_t>(thread)]);
    queue.BinTriangles(out.primitives.triangles.data(), out.primitives.triangles.size(), &out.triangleBins);
    queue.BinLines(out.primitives.lines.data(), out.primitives.lines.size(), &out.lineBins);
  } catch (const std::bad_alloc&) {
    // Nothing of the draw is queued: no primitives, bins reaching no tile.
    out.primitives.Clear();
    out.triangleBins.tx0 = out.lineBins.tx0 = 0;
    out.triangleBins.tx1 = out.lineBins.tx1 = -1;
    jobFailed.store(true, std::memory_order_relaxed);
  }
}

void SoftwareDevice::Impl::TakeDraws(int thread, bool stream) {
  using Clock = std::chrono::steady_clock;
  // A worker of the stream gives up after this long without a draw (the
  // caller is then busy elsewhere, or done drawing), so idle workers go
  // back to the pool instead of spinning until the flush.
  constexpr std::chrono::microseconds kIdle{50};
  Clock::time_point busy = Clock::now();
  for (int polls = 0;;) {
    uint32_t i = claimed.load(std::memory_order_relaxed);
    if (i < published.load(std::memory_order_acquire)) {
      if (claimed.compare_exchange_weak(i, i + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        RunDraw(i, thread);
        if (stream) busy = Clock::now();
      }
      continue;
    }
    if (!stream || streamClosed.load(std::memory_order_acquire)) return;
    if (++polls % 64 == 0 && Clock::now() - busy > kIdle) return;
    CpuRelax();
  }
}

void SoftwareDevice::Impl::StartStream() {
  streamClosed.store(false, std::memory_order_relaxed);
  pool->Start(pool->Size() - 1, streamJob);
  streaming = true;
}

void SoftwareDevice::Impl::StopStream() {
  if (!streaming) return;
  streamClosed.store(true, std::memory_order_release);
  pool->Wait();
  streaming = false;
}

void SoftwareDevice::Impl::DrainGeometry() {
  StopStream();
  const uint32_t left = published.load(std::memory_order_relaxed) - claimed.load(std::memory_order_relaxed);
  if (left == 0) return;
  pool->Run(static_cast<int>(std::min<uint32_t>(left, static_cast<uint32_t>(pool->Size()))),
            [this](int, int thread) { TakeDraws(thread, false); });
}

bool SoftwareDevice::Impl::ReserveForDraw(size_t bytes, size_t vertices) {
  try {
    if (vertexBytes.size() + bytes > vertexBytes.capacity()) {
      DrainGeometry();
      vertexBytes.reserve(std::max(vertexBytes.size() + bytes, 2 * vertexBytes.capacity()));
    }
    if (draws.size() == draws.capacity()) {
      DrainGeometry();
      draws.reserve(std::max<size_t>(64, 2 * draws.capacity()));
      commands.reserve(2 * draws.capacity());
    }
    // Every draw that can be queued has its output ready.
    if (outputs.size() < draws.capacity()) {
      DrainGeometry();
      outputs.resize(draws.capacity());
    }
    if (vertices > scratchRoom || geometryScratch.size() != static_cast<size_t>(pool->Size())) {
      DrainGeometry();
      geometryScratch.resize(static_cast<size_t>(pool->Size()));
      scratchRoom = std::max(scratchRoom, vertices);
      for (GeometryScratch& scratch : geometryScratch) {
        scratch.clip.reserve(scratchRoom);
        scratch.prepared.reserve(scratchRoom);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void SoftwareDevice::Impl::Flush() {
  const auto start = std::chrono::steady_clock::now();
  DrainGeometry();
  if (jobFailed.exchange(false, std::memory_order_relaxed)) flushFailed = true;
  times.geometrySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!commands.empty()) ++times.flushes;
  // Queued in call order, which every tile's commands keep. The queue
  // reads the draws' primitives where they are.
  for (const Command& c : commands) {
    if (!c.draw) {
      queue.AddClear(clears[c.index]);
      continue;
    }
    const DrawOutput& out = outputs[c.index];
    queue.AddTriangles(out.primitives.triangles.data(), out.primitives.triangles.size(), &out.triangleBins);
    queue.AddLines(out.primitives.lines.data(), out.primitives.lines.size(), &out.lineBins);
  }
  commands.clear();
  draws.clear();
  published.store(0, std::memory_order_relaxed);
  claimed.store(0, std::memory_order_relaxed);
  clears.clear();
  geometryCount = 0;
  vertexBytes.clear();
  pendingPrimitives = 0;
  geometryQueued = false;
  if (reference) {
    queue.FlushReference(Target());
  } else {
    queue.Flush(*pool, Target(), &times.binningSeconds, &times.tileSeconds);
  }
  for (DrawOutput& out : outputs) out.primitives.Clear();
}

// [SECTION] Lifetime

SoftwareDevice::SoftwareDevice(int width, int height) : impl_(std::make_unique<Impl>(this)) {
  Impl& d = *impl_;
  SetOwnerToken(d.link.get());
  if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) width = height = 0;
  d.width = width;
  d.height = height;
  // Rows padded to whole lane groups: the vector stores of a row's last
  // group stay inside the row.
  // Rows padded to whole cache lines (16 pixels), which also keeps the
  // vector stores of a row's last lane group inside the row.
  d.pitch = (width + 15) & ~15;
  d.colour.Assign(static_cast<size_t>(d.pitch) * height, 0xFF000000u);
  d.depth.Assign(static_cast<size_t>(d.pitch) * height, 1.0f);
  d.queue.Resize(width, height);
  d.pool = std::make_unique<ThreadPool>(DefaultThreads());
  d.link->flush = [this] { impl_->Flush(); };
}

SoftwareDevice::~SoftwareDevice() {
  Impl& d = *impl_;
  d.StopStream();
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
  auto queue = [&d](const ClearCommand& c) {
    d.commands.push_back({false, static_cast<uint32_t>(d.clears.size())});
    d.clears.push_back(c);
  };
  try {
    const ClearCommand whole{flags, color, z, 0, 0, d.width, d.height};
    if (rects == nullptr) {
      queue(whole);
      return D3D_OK;
    }
    for (DWORD k = 0; k < count; ++k) {
      D3DRECT r;
      if (!ClipRect(rects[k], d.width, d.height, &r)) continue;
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
  d.commands.push_back({false, static_cast<uint32_t>(d.clears.size())});
  d.clears.push_back(ClearCommand{D3DCLEAR_TARGET, argb, 1.0f, 0, 0, d.width, d.height});
}

// [SECTION] DrawPrimitive

HRESULT SoftwareDevice::Draw(const d3d9state::DrawRequest& r) {
  Impl& d = *impl_;
  if (d.TakeFailure()) return E_OUTOFMEMORY;
  if (d.width == 0) return D3D_OK;
  // Long draws are queued in pieces, so the queue's memory stays bounded
  // however much is drawn between reads. Pieces of strips start on an even
  // triangle, which keeps the winding rule.
  const uint8_t* base = r.buffer->Data() + r.offset;
  for (UINT done = 0; done < r.primitives;) {
    const UINT n = std::min(kPrimitivesPerPiece, r.primitives - done);
    if (d.pendingPrimitives + n > kFlushThreshold || d.vertexBytes.size() > kFlushBytes) d.Flush();
    d.Prepare(r.layout);
    if (!d.QueueDraw(r.type, base, r.startVertex, done, n, r.stride, r.layout.size)) return E_OUTOFMEMORY;
    done += n;
  }
  return D3D_OK;
}

bool SoftwareDevice::Impl::QueueDraw(D3DPRIMITIVETYPE type, const uint8_t* base, UINT start, UINT done, UINT n,
                                     uint32_t streamStride, uint32_t vertexSize) {
  uint64_t first = start;
  uint64_t count = n;
  switch (type) {
    case D3DPT_TRIANGLELIST:
      first += 3ull * done;
      count = 3ull * n;
      break;
    case D3DPT_TRIANGLESTRIP:
      first += done;
      count = n + 2ull;
      break;
    case D3DPT_TRIANGLEFAN:
      // The piece's own copy of the centre vertex comes first.
      first += done + 1ull;
      count = n + 1ull;
      break;
    case D3DPT_LINELIST:
      first += 2ull * done;
      count = 2ull * n;
      break;
    case D3DPT_LINESTRIP:
      first += done;
      count = n + 1ull;
      break;
    default:
      first += done;
      break;
  }
  const uint32_t total = static_cast<uint32_t>(count) + (type == D3DPT_TRIANGLEFAN ? 1u : 0u);
  const size_t bytes = static_cast<size_t>(total - 1) * streamStride + vertexSize;
  if (!ReserveForDraw(bytes, total)) return false;
  // Inside the room just made: nothing below moves or allocates.
  const size_t offset = vertexBytes.size();
  if (type == D3DPT_TRIANGLEFAN) {
    const uint8_t* centre = base + static_cast<size_t>(start) * streamStride;
    vertexBytes.insert(vertexBytes.end(), centre, centre + streamStride);
  }
  const uint8_t* from = base + static_cast<size_t>(first) * streamStride;
  vertexBytes.insert(vertexBytes.end(), from, from + static_cast<size_t>(count - 1) * streamStride + vertexSize);
  commands.push_back({true, static_cast<uint32_t>(draws.size())});
  draws.push_back({static_cast<uint32_t>(geometryCount - 1), type, n, vertexBytes.data() + offset, total,
                   streamStride});
  published.store(static_cast<uint32_t>(draws.size()), std::memory_order_release);
  if (pool->Size() > 1) {
    // Workers that gave up for lack of draws are called back.
    if (streaming && pool->Done()) {
      pool->Wait();
      streaming = false;
    }
    if (!streaming) StartStream();
  }
  pendingPrimitives += n;
  return true;
}

// [SECTION] Pixels and threads

const uint32_t* SoftwareDevice::Pixels() const {
  Impl& d = *impl_;
  d.Flush();
  if (d.pitch == d.width) return d.colour.data();
  d.compactColour.resize(static_cast<size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    std::copy_n(d.colour.data() + static_cast<size_t>(y) * d.pitch, d.width,
                d.compactColour.data() + static_cast<size_t>(y) * d.width);
  }
  return d.compactColour.data();
}

const float* SoftwareDevice::Depth() const {
  Impl& d = *impl_;
  d.Flush();
  if (d.pitch == d.width) return d.depth.data();
  d.compactDepth.resize(static_cast<size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    std::copy_n(d.depth.data() + static_cast<size_t>(y) * d.pitch, d.width,
                d.compactDepth.data() + static_cast<size_t>(y) * d.width);
  }
  return d.compactDepth.data();
}

int SoftwareDevice::Width() const { return impl_->width; }
int SoftwareDevice::Height() const { return impl_->height; }

void SoftwareDevice::SetThreadCount(int threads) {
  Impl& d = *impl_;
  d.Flush();
  d.pool = std::make_unique<ThreadPool>(std::clamp(threads, 1, 256));
}

int SoftwareDevice::ThreadCount() const { return impl_->pool->Size(); }

std::string SoftwareDevice::ThreadShortfall() const {
  const ThreadPool& pool = *impl_->pool;
  if (pool.StartFailure().empty()) return "";
  return "drawing on " + std::to_string(pool.Size()) + " of " + std::to_string(pool.Requested()) +
         " threads: the system would not start more (" + pool.StartFailure() + ")";
}

void SoftwareDevice::SetWideVectors(bool on) {
  impl_->Flush();
  impl_->wideVectors = on;
  impl_->dirty = true;
}

SoftwareDevice::StageTimes SoftwareDevice::GetStageTimes() const { return impl_->times; }

void SoftwareDevice::ResetStageTimes() { impl_->times = StageTimes{}; }

void SoftwareDevice::FailNextJobsForTesting(int jobs) {
  impl_->injectedFailures.store(std::max(jobs, 0), std::memory_order_relaxed);
}

void SoftwareDevice::SetReferenceRasterizer(bool on) {
  impl_->Flush();
  impl_->reference = on;
}

}  // namespace soft
