// tile_queue.h — the work queued between flushes: set-up triangles and
// lines, clears and the draw states they refer to, sorted into the command
// list of every screen tile they touch.
//
// Flush draws each tile on one thread, replaying its commands in the order
// they were queued; tiles share no pixel, so the result is the same for any
// number of threads.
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

  // Reserve n triangles (lines) at the end of the queue and return the
  // index of the first. They are to be filled in through Triangle(i)
  // (Line(i)) before the flush; separate ranges may be filled from separate
  // threads.
  size_t AppendTriangles(size_t n);
  size_t AppendLines(size_t n);
  TriangleSetup& Triangle(size_t i) { return triangles_[i]; }
  LineSetup& Line(size_t i) { return lines_[i]; }

  void AddTriangle(const TriangleSetup& t) { triangles_[AppendTriangles(1)] = t; }
  void AddLine(const LineSetup& l) { lines_[AppendLines(1)] = l; }
  void AddClear(const ClearCommand& c);

  bool Empty() const { return triangles_.empty() && lines_.empty() && clears_.empty(); }
  // Queued primitives and clears; the device flushes when this grows large.
  size_t Size() const { return triangles_.size() + lines_.size() + clears_.size(); }

  // Sorts everything into the tiles (rows of tiles in parallel), draws it
  // into target and empties the queue (draw states too).
  void Flush(ThreadPool& pool, const RenderTarget& target);

  // Draws everything one triangle at a time with the plain per-pixel
  // rasterizer, in queue order, on the calling thread; for tests.
  void FlushReference(const RenderTarget& target);

 private:
  enum Kind : uint32_t { kTriangle = 0, kLine = 1u << 30, kClear = 2u << 30 };
  static constexpr uint32_t kIndexMask = (1u << 30) - 1;

  // A run of commands of one kind, in queue order.
  struct Segment {
    uint32_t kind;
    uint32_t first;
    uint32_t count;
  };

  void Append(uint32_t kind, size_t first, size_t n);
  // Fills the bins of one row of tiles, scanning the whole queue in order;
  // rows share no bin, so rows can be binned in parallel.
  void BinRow(int row);
  void RunTile(int tile, const RenderTarget& target) const;
  void Reset();

  int width_ = 0;
  int height_ = 0;
  int tilesX_ = 0;
  int tilesY_ = 0;
  std::vector<std::vector<uint32_t>> bins_;
  std::vector<Segment> order_;  // every command in queue order
  std::vector<TriangleSetup> triangles_;
  std::vector<LineSetup> lines_;
  std::vector<ClearCommand> clears_;
  std::vector<DrawState> drawStates_;
};

}  // namespace soft
