// tile_queue.h — the work queued between flushes: set-up triangles and
// lines, clears and the draw states they refer to, and their sorting into
// the screen tiles they touch.
//
// Work is queued as lists: one list of triangles or lines per draw, already
// sorted into tiles by whoever made it (BinTriangles and BinLines, which can
// run on any thread right after set-up, while the primitives are still in
// cache), or a run of clears. At the flush every tile gets the lists that
// reach it, in queue order, and replays each list's items in order, so it
// sees its items in queue order. Tiles share no pixel and are drawn in
// parallel; the result is the same for any number of threads.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "soft/claim_ranges.h"
#include "soft/kernels.h"
#include "soft/pipeline_types.h"

namespace soft {

class ThreadPool;

// A list of primitives sorted into tiles: the rectangle of tiles it reaches
// and, for each tile of that rectangle, the indices of the primitives that
// may cover a pixel of it, in list order. The vectors keep their storage
// from use to use, so steady drawing allocates nothing.
struct PrimitiveBins {
  int tx0 = 0, ty0 = 0, tx1 = -1, ty1 = -1;  // tiles, inclusive; empty when tx1 < tx0
  // Tile (tx, ty) of the rectangle, r = (ty - ty0) * (tx1 - tx0 + 1) +
  // (tx - tx0), gets items[start[r] .. start[r + 1]).
  std::vector<uint32_t> start;
  std::vector<uint32_t> items;
  struct Hit {
    uint32_t tile;  // r of the rectangle
    uint32_t item;
  };
  std::vector<Hit> hits;  // scratch: in list order, before the sort
  // The draw state every primitive of the list has (a draw's list has one),
  // or kMixedStates: the tiles then need not read it from each primitive.
  static constexpr uint32_t kMixedStates = UINT32_MAX;
  uint32_t drawState = kMixedStates;
};

// The order a flush hands its tiles out in: thread k of a flush of n
// threads draws the k-th of n bands of tiles in this order, rows of tiles
// from the top or columns from the left, or either from the other end.
enum class TileOrder : uint8_t { kRows, kRowsReversed, kColumns, kColumnsReversed };

class TileQueue {
 public:
  TileQueue() = default;
  TileQueue(const TileQueue&) = delete;
  TileQueue& operator=(const TileQueue&) = delete;
  ~TileQueue();

  // Sets the target size; drops anything queued (call when empty).
  void Resize(int width, int height);

  // The kernels whose tile loops draw the states added from now on (the
  // widest the processor runs until this is called).
  void SetKernels(const Kernels& kernels) { kernels_ = &kernels; }
  // Adds a draw state; the queue takes over its reference on heldTexture.
  uint32_t AddDrawState(const DrawState& state);
  const DrawState& GetDrawState(uint32_t index) const { return drawStates_[index]; }
  uint32_t DrawStateCount() const { return static_cast<uint32_t>(drawStates_.size()); }

  // Sorts n triangles (lines) into the tiles of the current size. Reads
  // only the size: safe to call from several threads at once, each with
  // its own bins.
  void BinTriangles(const TriangleSetup* triangles, size_t n, PrimitiveBins* bins) const;
  void BinLines(const LineSetup* lines, size_t n, PrimitiveBins* bins) const;

  // Queues n triangles (lines) and their bins, both kept by the caller, who
  // must leave them unchanged until the flush has returned.
  void AddTriangles(const TriangleSetup* triangles, size_t n, const PrimitiveBins* bins);
  void AddLines(const LineSetup* lines, size_t n, const PrimitiveBins* bins);
  void AddClear(const ClearCommand& c);

  bool Empty() const { return total_ == 0; }
  // Items queued; the device flushes when this grows large.
  size_t Size() const { return total_; }

  // Hands every tile its lists, draws them into target (tiles in parallel,
  // on at most `threads` of the pool's threads, all of them for 0) and
  // empties the queue, draw states too. Adds the wall time of each stage to
  // *binSeconds and *tileSeconds. keepDepth false: the flush ends a frame
  // whose depth nobody reads again (the host shows it and discards depth),
  // so depth drawn in a tile's scratch copy is not written out and a tile's
  // depth clears may be left out; the target's depth is then undefined
  // until it is cleared.
  // order: how the tiles are cut into the threads' bands (see TileOrder).
  void Flush(ThreadPool& pool, const RenderTarget& target, bool keepDepth, double* binSeconds,
             double* tileSeconds, int threads = 0, TileOrder order = TileOrder::kRows);
  // Processor time the last flush spent drawing tiles, summed over its
  // threads; for the choice of threads.
  double LastDrawSeconds() const { return lastDrawSeconds_; }

  // Draws everything one triangle at a time with the plain per-pixel
  // rasterizer, in queue order, on the calling thread; for tests.
  void FlushReference(const RenderTarget& target);

  // The queue remembers which tiles of the target hold one clear value and
  // leaves out a clear that would write the same value again. Call this when
  // the target's memory is written by anyone else or replaced (memory lent
  // for the colour).
  void ForgetContents();

 private:
  enum class Kind : uint8_t { kTriangle, kLine, kClear };

  // A list of items of one kind.
  struct Segment {
    Kind kind;
    uint32_t count;
    const void* items;           // triangles or lines; unused for clears
    const PrimitiveBins* bins;   // triangles or lines
    size_t clearOffset;          // clears: where they start in clears_
    uint32_t drawState;          // the bins' drawState: every item's, or kMixedStates
    int tx0, ty0, tx1, ty1;      // the tiles it reaches, inclusive
  };

  void Append(const Segment& segment);
  // Builds the lists of segments per tile.
  void AssignSegments();
  // The buffers (D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER) that segment s, when it
  // is a run of clears, overwrites in the whole tile.
  uint32_t ClearedWhole(const Segment& s, int tileX, int tileY, const RenderTarget& target) const;
  // Whether the tile's segments [first, end) are clears only, each of them
  // covering the whole tile; then *buffers holds the buffers they clear and
  // *colour, *depth the values they leave.
  bool OnlyWholeClears(uint32_t first, uint32_t end, int tileX, int tileY, const RenderTarget& target,
                       uint32_t* buffers, uint32_t* colour, float* depth) const;
  // Draws the tile and writes it out; claimNext() is called in between
  // (see DrawShares).
  template <class ClaimNext>
  void RunTile(int tile, const RenderTarget& target, ClaimNext claimNext);
  // Draws tiles of the flush's `shares` shares, thread's own first. Each
  // tile is drawn, then the next one claimed, then the tile written out.
  void DrawShares(int thread, int shares, const RenderTarget& target);
  void RunSegment(const Segment& s, int tileX, int tileY, const RenderTarget& target) const;
  // One line or clear of a list (triangles go to their tile loops by runs).
  void RunItem(const Segment& s, uint32_t item, int tileX, int tileY, const RenderTarget& target) const;
  void Reset();

  int width_ = 0;
  int height_ = 0;
  int tilesX_ = 0;
  int tilesY_ = 0;
  uint32_t total_ = 0;
  std::vector<Segment> order_;
  // Tile t's segments, in queue order: segments_[segmentStart_[t] ..
  // segmentStart_[t + 1]). Storage kept from flush to flush.
  std::vector<uint32_t> segmentStart_;
  std::vector<uint32_t> segments_;
  std::vector<uint32_t> segmentFill_;
  struct Pair {
    uint32_t tile, segment;
  };
  std::vector<Pair> pairs_;  // scratch of AssignSegments: in queue order
  // The tiles as they are handed out: thread k of a flush draws share k, a
  // band of tiles in screen order, from its front; a thread done with its
  // own share takes tiles from the back of the others'. A thread so draws
  // the same part of the target from frame to frame, which its cache still
  // holds, and no thread is left finishing while the others wait.
  ClaimRanges shares_;
  double lastDrawSeconds_ = 0.0;
  TileOrder tileOrder_ = TileOrder::kRows;  // the flush's
  // The tile at position i of the flush's order.
  int TileAt(int i) const;
  std::vector<ClearCommand> clears_;
  // What each tile of the target's memory is known to hold: one value over
  // the whole tile (padding columns aside), per buffer; written by the
  // thread that draws the tile.
  struct TileContents {
    bool colourKnown = false;
    bool depthKnown = false;
    uint32_t colour = 0;
    uint32_t depthBits = 0;  // the float's bits: -0 and 0 are different clears
  };
  std::vector<TileContents> contents_;
  bool keepDepth_ = true;  // the flush's
  std::vector<DrawState> drawStates_;
  std::vector<FillFn> fills_;  // per state
  const Kernels* kernels_ = &BestKernels();
};

}  // namespace soft
