// draw_stream.cpp — the queue of draws and the geometry stream (see
// draw_stream.h).

#include "soft/draw_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "d3d9/vertex_format.h"
#include "soft/assembly.h"

namespace soft {

DrawGeometry& DrawStream::NewGeometry() {
  if (geometryCount_ == geometries_.size()) {
    if (geometries_.size() == geometries_.capacity()) DrainGeometry();
    geometries_.emplace_back();
  }
  return geometries_[geometryCount_++];
}

void DrawStream::QueueClear(const ClearCommand& c) {
  commands_.push_back({false, static_cast<uint32_t>(clears_.size())});
  clears_.push_back(c);
}

// Transform, lighting, clipping and set-up of one queued draw; reads only
// what the draw recorded, so draws_ can run on any thread.
void DrawStream::RunGeometry(const PendingDraw& draw, PrimitiveList* out,
                             GeometryScratch& scratch) const {
  std::vector<PreparedVertex>& prepared = scratch.prepared;
  prepared.resize(draw.count);
  const DrawGeometry& g = geometries_[draw.geometry];
  const ClipVertex* clip =
      scratch.vertices.Process(*g.assembly.kernels, g.pipeline, draw.vertices, draw.stride, draw.count);
  PrepareVertices(g.assembly, clip, draw.count, prepared.data());
  Assemble(g.assembly, g.flat, draw.type, draw.primitives, prepared.data(), *out);
}

// A job of the pool, which must not throw: the lists of primitives and bins
// grow here, so running out of memory is caught, the draw is left empty
// and the flush marked failed (the device's next call reports it).
void DrawStream::RunDraw(uint32_t i, int thread) {
  DrawOutput& out = outputs_[i];
  try {
    if (injectedFailures_.load(std::memory_order_relaxed) > 0 &&
        injectedFailures_.fetch_sub(1, std::memory_order_relaxed) > 0) {
      throw std::bad_alloc();
    }
    RunGeometry(draws_[i], &out.primitives, geometryScratch_[static_cast<size_t>(thread)]);
    tiles_.BinTriangles(out.primitives.triangles.data(), out.primitives.triangles.size(), &out.triangleBins);
    tiles_.BinLines(out.primitives.lines.data(), out.primitives.lines.size(), &out.lineBins);
  } catch (const std::bad_alloc&) {
    // Nothing of the draw is queued: no primitives, bins reaching no tile.
    out.primitives.Clear();
    out.triangleBins.tx0 = out.lineBins.tx0 = 0;
    out.triangleBins.tx1 = out.lineBins.tx1 = -1;
    jobFailed_.store(true, std::memory_order_relaxed);
  }
}

namespace {

// A host whose draws the stream's followers barely reach (fewer than one in
// kStreamUseful) pays a worker's wake-up and its polls for nothing: the
// stream then rests for kStreamRest flushes (a few seconds of frames) before
// it is tried again.
constexpr uint32_t kStreamUseful = 8;
constexpr int kStreamRest = 64;

}  // namespace

void DrawStream::TimedRunDraw(uint32_t i, int thread) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  RunDraw(i, thread);
  geometryNanoseconds_.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count(), std::memory_order_relaxed);
}

void DrawStream::DrainRuns(int thread, int runs) {
  int d = 0;
  for (int i = runs_.Claim(thread % runs, runs, &d); i >= 0; i = runs_.Claim(thread % runs, runs, &d)) {
    TimedRunDraw(static_cast<uint32_t>(i), thread);
  }
}

void DrawStream::FollowDraws(int thread) {
  using Clock = std::chrono::steady_clock;
  // The stream's worker polls this long for the next draw (the caller fills
  // the next buffer meanwhile), then goes back to sleep; the next draw
  // queued wakes it again.
  constexpr std::chrono::microseconds kIdle{10};
  Clock::time_point busy = Clock::now();
  for (int polls = 0;;) {
    // A closed stream leaves the rest to the flush, which runs it on every
    // thread.
    if (streamClosed_.load(std::memory_order_acquire)) return;
    uint32_t i = claimed_.load(std::memory_order_relaxed);
    if (i < published_.load(std::memory_order_acquire)) {
      if (claimed_.compare_exchange_weak(i, i + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        TimedRunDraw(i, thread);
        busy = Clock::now();
        streamTaken_.fetch_add(1, std::memory_order_relaxed);
      }
      continue;
    }
    if (++polls % 64 == 0 && Clock::now() - busy > kIdle) return;
    CpuRelax();
  }
}

void DrawStream::StartStream() {
  streamClosed_.store(false, std::memory_order_relaxed);
  // One worker follows the caller's draws, and more join only while draws
  // wait (QueueDraw): idle followers poll, and a light stream needs one.
  // What they have not taken by the flush is run there on every thread.
  // Each item is one follower's turn; there are spare ones for followers
  // that give up and are called back.
  streamStarted_ = true;
  streamWorkers_ = 1;
  claimedAtRecruit_ = claimed_.load(std::memory_order_relaxed);
  pool_->Start(2 * (pool_->Size() - 1), streamJob_, JobHints{1, false});
  streaming_ = true;
}

void DrawStream::StopStream() {
  if (!streaming_) return;
  streamClosed_.store(true, std::memory_order_release);
  pool_->Wait();
  streaming_ = false;
}

void DrawStream::DrainGeometry(int threads) {
  StopStream();
  const uint32_t left = published_.load(std::memory_order_relaxed) - claimed_.load(std::memory_order_relaxed);
  if (left == 0) return;
  int helpers = threads - 1;
  if (threads <= 0) {
    // A helper costs a wake-up (tens of microseconds of processor time, on
    // the waker and the woken) and joins that much later: one is called per
    // kPrimitivesPerHelper primitives left, about as long to set up as a
    // wake-up takes, so a short remainder runs on the caller alone.
    constexpr size_t kPrimitivesPerHelper = 1024;
    size_t primitives = 0;
    for (uint32_t i = claimed_.load(std::memory_order_relaxed); i < published_.load(std::memory_order_relaxed); ++i) {
      primitives += draws_[i].primitives;
    }
    helpers = static_cast<int>(primitives / kPrimitivesPerHelper);
  }
  helpers = std::min(helpers, static_cast<int>(left) - 1);
  const uint32_t first = claimed_.load(std::memory_order_relaxed);
  const int runs = std::min(helpers + 1, ClaimRanges::kMaxRanges);
  runs_.Cut(runs, first, left);
  // At a flush the tiles follow at once, on the same threads: they wait for
  // them awake (JobHints::moreFollows). The pool's start of the job
  // publishes the runs to the workers.
  pool_->Run(static_cast<int>(std::min<uint32_t>(left, static_cast<uint32_t>(pool_->Size()))),
             [this, runs](int, int thread) { DrainRuns(thread, runs); }, JobHints{helpers, threads > 0});
  claimed_.store(first + left, std::memory_order_relaxed);
  if (threads > 0) order_ = runs > 1 ? OrderOfRuns(first, left, runs) : TileOrder::kRows;
}

TileOrder DrawStream::OrderOfRuns(uint32_t first, uint32_t left, int runs) const {
  // The centre of run k's triangles' tile rectangles, each draw's weighted
  // by its triangles.
  auto centre = [&](int k, double* x, double* y) {
    const uint32_t begin = ClaimRanges::Start(k, runs, first, left);
    const uint32_t end = ClaimRanges::Start(k + 1, runs, first, left);
    double sx = 0.0, sy = 0.0, weight = 0.0;
    for (uint32_t i = begin; i < end; ++i) {
      const PrimitiveBins& bins = outputs_[i].triangleBins;
      if (bins.tx1 < bins.tx0) continue;
      const double w = static_cast<double>(outputs_[i].primitives.triangles.size());
      sx += w * 0.5 * (bins.tx0 + bins.tx1);
      sy += w * 0.5 * (bins.ty0 + bins.ty1);
      weight += w;
    }
    if (weight <= 0.0) return false;
    *x = sx / weight;
    *y = sy / weight;
    return true;
  };
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  if (!centre(0, &x0, &y0) || !centre(runs - 1, &x1, &y1)) return TileOrder::kRows;
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  if (std::abs(dx) > std::abs(dy)) return dx > 0.0 ? TileOrder::kColumns : TileOrder::kColumnsReversed;
  return dy >= 0.0 ? TileOrder::kRows : TileOrder::kRowsReversed;
}

bool DrawStream::ReserveForDraw(size_t bytes, size_t vertices, size_t vertexSize) {
  try {
    if (vertexBytes_.size() + bytes > vertexBytes_.capacity()) {
      DrainGeometry();
      vertexBytes_.reserve(std::max(vertexBytes_.size() + bytes, 2 * vertexBytes_.capacity()));
    }
    if (draws_.size() == draws_.capacity()) {
      DrainGeometry();
      draws_.reserve(std::max<size_t>(64, 2 * draws_.capacity()));
      commands_.reserve(2 * draws_.capacity());
    }
    // Every draw that can be queued has its output ready.
    if (outputs_.size() < draws_.capacity()) {
      DrainGeometry();
      outputs_.resize(draws_.capacity());
    }
    if (vertices > scratchRoom_ || vertexSize > scratchVertexSize_ ||
        geometryScratch_.size() != static_cast<size_t>(pool_->Size())) {
      DrainGeometry();
      geometryScratch_.resize(static_cast<size_t>(pool_->Size()));
      scratchRoom_ = std::max(scratchRoom_, vertices);
      scratchVertexSize_ = std::max(scratchVertexSize_, vertexSize);
      for (GeometryScratch& scratch : geometryScratch_) {
        scratch.vertices.Reserve(scratchRoom_, scratchVertexSize_);
        scratch.prepared.reserve(scratchRoom_);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DrawStream::QueueDraw(D3DPRIMITIVETYPE type, const uint8_t* base, UINT start, UINT done, UINT n,
                           uint32_t streamStride, uint32_t vertexSize) {
  // The piece reads `total` vertices, as a draw of n primitives of its type
  // does (n >= 1). Its first primitive begins `done` primitives into the
  // call's vertices; a fan's piece keeps its own copy of the centre vertex
  // first and then the rim, which starts one vertex further on.
  const bool fan = type == D3DPT_TRIANGLEFAN;
  const auto total = static_cast<uint32_t>(d3d9state::VertexCount(type, n));
  const uint64_t perPrimitive = type == D3DPT_TRIANGLELIST ? 3 : type == D3DPT_LINELIST ? 2 : 1;
  const uint64_t first = start + perPrimitive * done + (fan ? 1 : 0);
  const uint64_t count = total - (fan ? 1 : 0);
  const size_t bytes = static_cast<size_t>(total - 1) * streamStride + vertexSize;
  if (!ReserveForDraw(bytes, total, vertexSize)) return false;
  // Inside the room just made: nothing below moves or allocates.
  const size_t offset = vertexBytes_.size();
  if (fan) {
    const uint8_t* centre = base + static_cast<size_t>(start) * streamStride;
    vertexBytes_.insert(vertexBytes_.end(), centre, centre + streamStride);
  }
  const uint8_t* from = base + static_cast<size_t>(first) * streamStride;
  vertexBytes_.insert(vertexBytes_.end(), from, from + static_cast<size_t>(count - 1) * streamStride + vertexSize);
  commands_.push_back({true, static_cast<uint32_t>(draws_.size())});
  draws_.push_back({static_cast<uint32_t>(geometryCount_ - 1), type, n, vertexBytes_.data() + offset, total,
                   streamStride});
  published_.store(static_cast<uint32_t>(draws_.size()), std::memory_order_release);
  if (pool_->Size() > 1) {
    // Workers that gave up for lack of draws are called back.
    if (streaming_ && pool_->Done()) {
      pool_->Wait();
      streaming_ = false;
    }
    if (!streaming_) {
      if (streamPause_ == 0) StartStream();
    } else {
      // Draws wait, more than two for each follower: they fall behind, and
      // another joins, but only once the followers called so far have taken
      // a draw since the last call. A follower takes tens of microseconds to
      // wake, longer than a host's burst of draws often lasts: calling more
      // before the first is at work only wakes threads that arrive when the
      // burst is over.
      const uint32_t claimed = claimed_.load(std::memory_order_relaxed);
      if (published_.load(std::memory_order_relaxed) - claimed > 2u * static_cast<uint32_t>(streamWorkers_) &&
          claimed > claimedAtRecruit_ && streamWorkers_ < pool_->Size() - 1) {
        claimedAtRecruit_ = claimed;
        pool_->Recruit(++streamWorkers_);
      }
    }
  }
  pendingPrimitives_ += n;
  return true;
}

bool DrawStream::RunAll(int threads) {
  DrainGeometry(commands_.empty() ? 0 : std::max(threads, 1));
  // The flush's draws, and how many of them the stream's followers took.
  const uint32_t draws = static_cast<uint32_t>(draws_.size());
  const uint32_t taken = streamTaken_.exchange(0, std::memory_order_relaxed);
  if (draws > 0) {
    if (streamPause_ > 0) {
      --streamPause_;
    } else if (streamStarted_ && draws >= kStreamUseful && taken * kStreamUseful < draws) {
      streamPause_ = kStreamRest;
    }
    streamStarted_ = false;
  }
  return !jobFailed_.exchange(false, std::memory_order_relaxed);
}

void DrawStream::HandTo() {
  // Queued in call order, which every tile's commands keep. The queue
  // reads the draws' primitives where they are.
  for (const Command& c : commands_) {
    if (!c.draw) {
      tiles_.AddClear(clears_[c.index]);
      continue;
    }
    const DrawOutput& out = outputs_[c.index];
    tiles_.AddTriangles(out.primitives.triangles.data(), out.primitives.triangles.size(), &out.triangleBins);
    tiles_.AddLines(out.primitives.lines.data(), out.primitives.lines.size(), &out.lineBins);
  }
  commands_.clear();
  draws_.clear();
  published_.store(0, std::memory_order_relaxed);
  claimed_.store(0, std::memory_order_relaxed);
  clears_.clear();
  geometryCount_ = 0;
  vertexBytes_.clear();
  pendingPrimitives_ = 0;
}

void DrawStream::Recycle() {
  for (DrawOutput& out : outputs_) out.primitives.Clear();
}

}  // namespace soft
