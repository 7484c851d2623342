// draw_stream.h — DrawStream: the queue of draws and clears between two
// flushes, and the stream that runs the draws' geometry on the pool's
// workers while the caller goes on drawing.
//
// A draw keeps a copy of its vertices (the caller may rewrite its buffer
// right after the call) and the index of the geometry state it was made
// under. Once queued, any worker may take it: transform, lighting,
// clipping, set-up and the sorting of its primitives into the tile queue's
// tiles. Whatever no worker has taken by the flush runs then, in parallel.
// The commands reach the tile queue in call order.
//
// Memory: the workers' jobs never throw. A geometry job whose lists cannot
// grow leaves its draw out of the picture, and RunAll reports the failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "soft/claim_ranges.h"
#include "soft/geometry_types.h"
#include "soft/pipeline_types.h"
#include "soft/screen.h"
#include "soft/thread_pool.h"
#include "soft/tile_queue.h"
#include "soft/vertex_stage.h"

namespace soft {

// What a draw's geometry runs under: its vertex pipeline, its assembly
// context and its shade mode.
struct DrawGeometry {
  VertexPipeline pipeline;
  AssemblyContext assembly;
  bool flat = false;
};

class DrawStream {
 public:
  // Bins into the tiles of `tiles`, which must outlive the stream; runs its
  // jobs on the pool given by SetPool.
  explicit DrawStream(TileQueue& tiles) : tiles_(tiles) {}
  DrawStream(const DrawStream&) = delete;
  DrawStream& operator=(const DrawStream&) = delete;
  ~DrawStream() { StopStream(); }

  // The pool the jobs run on (not owned; it must outlive its use). Only
  // while nothing is queued (after HandTo), or before the first draw.
  void SetPool(ThreadPool* pool) { pool_ = pool; }

  // Whether a geometry state was given since the last HandTo.
  bool HasGeometry() const { return geometryCount_ > 0; }
  // A new geometry state for the draws queued after it; the reference stays
  // valid until the next NewGeometry or HandTo. May throw std::bad_alloc.
  DrawGeometry& NewGeometry();

  // Queues primitives [done, done + n) of a draw of `type` whose vertices
  // start at base + start * stride (vertexSize bytes each), under the last
  // geometry state; false (nothing queued) when memory ran out.
  bool QueueDraw(D3DPRIMITIVETYPE type, const uint8_t* base, UINT start, UINT done, UINT n, uint32_t stride,
                 uint32_t vertexSize);
  // Queues a clear after the commands before it. May throw std::bad_alloc.
  void QueueClear(const ClearCommand& c);

  // Primitives and vertex bytes queued since the last HandTo.
  size_t PendingPrimitives() const { return pendingPrimitives_; }
  size_t PendingBytes() const { return vertexBytes_.size(); }

  // Runs every queued draw's geometry (the stream stopped) on up to
  // `threads` threads, which then stay awake a moment for the tiles that
  // follow; false when a job ran out of memory since the last call (its
  // draw is left out). Ends the flush's record of the stream's use (see
  // StartStream).
  bool RunAll(int threads);
  // The order of tiles whose bands best follow the last flush's runs of
  // draws (see DrainGeometry): the draws thread k set up fall mostly in
  // the k-th band, so the thread then draws tiles from set-up records its
  // own cache holds. Rows from the top when no order is known.
  TileOrder Order() const { return order_; }
  // Processor time the geometry of the draws run since the last call took,
  // summed over the threads that ran it; for the choice of threads.
  double TakeGeometrySeconds() {
    return 1e-9 * static_cast<double>(geometryNanoseconds_.exchange(0, std::memory_order_relaxed));
  }
  // Hands every queued command to the tile queue in call order (after
  // RunAll), and empties the queue. The tile queue reads the primitives
  // where they are: they stay until Recycle.
  void HandTo();
  // Drops the primitives handed over, once the tile queue has drawn them.
  void Recycle();
  // Stops the stream's workers (they go back to the pool).
  void StopStream();
  // Whether no command is queued.
  bool Empty() const { return commands_.empty(); }

  // For tests: the next `jobs` geometry jobs fail as if memory ran out.
  void FailNextJobsForTesting(int jobs) { injectedFailures_.store(jobs, std::memory_order_relaxed); }

 private:
  struct PendingDraw {
    uint32_t geometry;
    D3DPRIMITIVETYPE type;
    UINT primitives;
    const uint8_t* vertices;  // in vertexBytes_
    uint32_t count;
    uint32_t stride;
  };
  struct Command {
    bool draw;       // else a clear
    uint32_t index;  // into draws_ or clears_
  };
  // What each draw's geometry job makes: its primitives and their bins.
  // One per draw, kept for their capacity.
  struct DrawOutput {
    PrimitiveList primitives;
    PrimitiveBins triangleBins;
    PrimitiveBins lineBins;
  };
  // Vertex scratch of the geometry jobs, one per pool thread. Before each
  // flush's jobs every scratch is given room for the flush's largest draw,
  // so a thread meeting a larger draw than before never allocates inside
  // the jobs, however they happen to be scheduled; the room stops growing
  // once the largest draw has been seen.
  struct GeometryScratch {
    VertexCache vertices;  // also takes the results of vertices the thread's last draw had
    std::vector<PreparedVertex> prepared;
  };
  struct StreamJob {
    DrawStream* s;
    // A follower's turn: the first one waits a moment for draws, the others
    // only take draws already waiting (a follower that gave up would else
    // poll once per spare turn). Closed before a worker got to it: the flush
    // runs what is queued.
    void operator()(int item, int thread) const {
      if (s->streamClosed_.load(std::memory_order_acquire)) return;
      if (item == 0 || s->claimed_.load(std::memory_order_relaxed) < s->published_.load(std::memory_order_acquire)) {
        s->FollowDraws(thread);
      }
    }
  };

  void RunGeometry(const PendingDraw& draw, PrimitiveList* out, GeometryScratch& scratch) const;
  // Runs draw i's geometry and sorts its primitives into tiles.
  void RunDraw(uint32_t i, int thread);
  // RunDraw, with its time added to geometryNanoseconds_.
  void TimedRunDraw(uint32_t i, int thread);
  // Takes draws of the drain's `runs` runs until none is left.
  void DrainRuns(int thread, int runs);
  // The tile order that lines up with runs of draws [first, first + left)
  // cut into `runs` (after their geometry has run): from the screen centres
  // of the first and the last run's triangles, columns when they lie
  // further apart across than down, rows otherwise, from the end the first
  // run is at.
  TileOrder OrderOfRuns(uint32_t first, uint32_t left, int runs) const;
  // The stream's follower: takes published draws one at a time, and waits
  // for more until the stream closes or stays idle.
  void FollowDraws(int thread);
  void StartStream();
  // Runs every queued draw's geometry (the stream stopped). threads > 0: a
  // flush's, on up to that many threads, which stay awake a moment for the
  // tiles drawn right after; 0: one helper per kPrimitivesPerHelper left.
  void DrainGeometry(int threads = 0);
  // Makes room before vertexBytes_, draws_ or the scratch would move.
  bool ReserveForDraw(size_t bytes, size_t vertices, size_t vertexSize);

  TileQueue& tiles_;
  ThreadPool* pool_ = nullptr;

  // geometries_[0, geometryCount_) are in use; the rest keep their storage
  // for the next flush's draws.
  std::vector<DrawGeometry> geometries_;
  size_t geometryCount_ = 0;
  std::vector<PendingDraw> draws_;
  std::vector<ClearCommand> clears_;
  std::vector<Command> commands_;
  std::vector<uint8_t> vertexBytes_;
  std::vector<DrawOutput> outputs_;
  std::vector<GeometryScratch> geometryScratch_;
  size_t scratchRoom_ = 0;  // vertices every scratch has room for
  size_t scratchVertexSize_ = 0;  // of up to this many bytes

  // The stream. Draws [0, published_) may be taken by any thread, draws
  // [0, claimed_) have been. While the stream runs, workers take draws as
  // they are queued; none of the vectors they read (draws_, outputs_,
  // geometries_, vertexBytes_, the scratch) may move, so before one would
  // grow, every queued draw is run first (DrainGeometry). Their capacities
  // outlive flushes, so that happens only while the work grows.
  std::atomic<uint32_t> published_{0};
  std::atomic<uint32_t> claimed_{0};
  std::atomic<bool> streamClosed_{false};
  bool streaming_ = false;  // a stream job is started and not yet waited for
  int streamWorkers_ = 0;   // workers called to the stream job: 1 .. streamWorkers_
  uint32_t claimedAtRecruit_ = 0;  // claimed_ when the last follower was called
  StreamJob streamJob_{this};
  // What is left at a drain is cut into one run of consecutive draws per
  // thread: thread k takes run k from its front, and once done takes draws
  // from the back of the others'. A thread so runs strips that follow one
  // another, whose shared column of vertices its vertex cache computes
  // once (see VertexCache), and no thread is left finishing alone.
  ClaimRanges runs_;
  TileOrder order_ = TileOrder::kRows;  // the last flush's
  // Flushes still to go without a stream: one whose followers took almost
  // none of its draws (a host that issues its draws in a burst shorter
  // than a worker's wake-up) pauses it for a while; then it is tried again.
  int streamPause_ = 0;
  bool streamStarted_ = false;  // this flush
  std::atomic<uint32_t> streamTaken_{0};  // draws the followers took this flush
  // Geometry time of the draws run, summed over threads (nanoseconds).
  std::atomic<int64_t> geometryNanoseconds_{0};
  size_t pendingPrimitives_ = 0;
  // A geometry job ran out of memory (set by any thread, read after the
  // pool's jobs are done).
  std::atomic<bool> jobFailed_{false};
  std::atomic<int> injectedFailures_{0};  // tests: jobs still to fail
};

}  // namespace soft
