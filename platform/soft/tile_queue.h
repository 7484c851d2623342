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

  void AddTriangle(const TriangleSetup& t);
  void AddLine(const LineSetup& l);
  void AddClear(const ClearCommand& c);

  bool Empty() const { return triangles_.empty() && lines_.empty() && clears_.empty(); }
  // Queued primitives and clears; the device flushes when this grows large.
  size_t Size() const { return triangles_.size() + lines_.size() + clears_.size(); }

  // Draws everything into target and empties the queue (draw states too).
  void Flush(ThreadPool& pool, const RenderTarget& target);

  // Draws everything one triangle at a time with the plain per-pixel
  // rasterizer, in queue order, on the calling thread; for tests.
  void FlushReference(const RenderTarget& target);

 private:
  enum Kind : uint32_t { kTriangle = 0, kLine = 1u << 30, kClear = 2u << 30 };
  static constexpr uint32_t kIndexMask = (1u << 30) - 1;

  void RunTile(int tile, const RenderTarget& target) const;
  void Reset();

  int width_ = 0;
  int height_ = 0;
  int tilesX_ = 0;
  int tilesY_ = 0;
  std::vector<std::vector<uint32_t>> bins_;
  std::vector<uint32_t> order_;  // every command in queue order, for FlushReference
  std::vector<TriangleSetup> triangles_;
  std::vector<LineSetup> lines_;
  std::vector<ClearCommand> clears_;
  std::vector<DrawState> drawStates_;
};

}  // namespace soft
