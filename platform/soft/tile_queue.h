// tile_queue.h — the work queued between flushes: set-up triangles and
// lines, clears and the draw states they refer to, and at the flush their
// sorting into the screen tiles they touch.
//
// Every queued item has a number in queue order. Binning splits the numbers
// into chunks of kChunkItems and bins each chunk on its own (chunks in
// parallel); a tile then replays chunk after chunk, each chunk's items in
// order, so it sees its items in queue order. Tiles share no pixel and are
// drawn in parallel; the result is the same for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soft/pipeline_types.h"

namespace soft {

class ThreadPool;

class TileQueue {
 public:
  TileQueue() = default;
  TileQueue(const TileQueue&) = delete;
  TileQueue& operator=(const TileQueue&) = delete;
  ~TileQueue();

  // Sets the target size; drops anything queued (call when empty).
  void Resize(int width, int height);

  // Adds a draw state; the queue takes over its reference on heldTexture.
  uint32_t AddDrawState(const DrawState& state);
  const DrawState& GetDrawState(uint32_t index) const { return drawStates_[index]; }
  uint32_t DrawStateCount() const { return static_cast<uint32_t>(drawStates_.size()); }

  // Queues n triangles (lines) kept by the caller, who must leave them
  // unchanged until the flush has returned.
  void AddTriangles(const TriangleSetup* triangles, size_t n);
  void AddLines(const LineSetup* lines, size_t n);
  void AddClear(const ClearCommand& c);

  bool Empty() const { return total_ == 0; }
  // Items queued; the device flushes when this grows large.
  size_t Size() const { return total_; }

  // Bins everything (chunks in parallel), draws it into target (tiles in
  // parallel) and empties the queue, draw states too. Adds the wall time of
  // each stage to *binSeconds and *tileSeconds.
  void Flush(ThreadPool& pool, const RenderTarget& target, double* binSeconds, double* tileSeconds);

  // Draws everything one triangle at a time with the plain per-pixel
  // rasterizer, in queue order, on the calling thread; for tests.
  void FlushReference(const RenderTarget& target);

 private:
  enum class Kind : uint8_t { kTriangle, kLine, kClear };
  static constexpr uint32_t kChunkItems = 1024;

  // A run of items of one kind, numbered first .. first + count - 1.
  struct Segment {
    Kind kind;
    uint32_t first;
    uint32_t count;
    const void* items;   // triangles or lines; unused for clears
    size_t clearOffset;  // clears: where they start in clears_
  };

  void Append(Kind kind, const void* items, size_t n, size_t clearOffset);
  void BinChunk(int chunk);
  void RunTile(int tile, const RenderTarget& target) const;
  void RunItem(const Segment& s, uint32_t number, int tileX, int tileY, const RenderTarget& target) const;
  void Reset();

  int width_ = 0;
  int height_ = 0;
  int tilesX_ = 0;
  int tilesY_ = 0;
  uint32_t total_ = 0;
  int chunks_ = 0;  // chunks binned at the current flush
  std::vector<Segment> order_;
  // One chunk's items sorted by tile: tile t's item numbers, in queue
  // order, are numbers[start[t] .. start[t + 1]). The vectors keep their
  // storage from flush to flush, so steady drawing allocates nothing.
  struct ChunkBins {
    struct Hit {
      uint32_t tile;
      uint32_t number;
    };
    std::vector<Hit> hits;  // in item order, before the sort
    std::vector<uint32_t> start;
    std::vector<uint32_t> numbers;
  };
  std::vector<ChunkBins> bins_;
  std::vector<ClearCommand> clears_;
  std::vector<DrawState> drawStates_;
  std::vector<void (*)(const TriangleSetup&, const DrawState&, int, int, const RenderTarget&)> fills_;  // per state
};

}  // namespace soft
