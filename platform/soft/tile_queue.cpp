// tile_queue.cpp — binning into tiles and the flush.

#include "soft/tile_queue.h"

#include <algorithm>
#include <chrono>

#include "soft/raster.h"
#include "soft/thread_pool.h"

namespace soft {
namespace {

struct Box {
  int x0, y0, x1, y1;  // inclusive
};

// A chunk's hit count moves a little from frame to frame as the picture
// moves. Once a list is two thirds full it gets room for twice what it
// holds, so those small changes never make it grow again (a list grows only
// when the work grows by a third).
template <class T>
void KeepHeadroom(std::vector<T>& list) {
  constexpr size_t kFirst = 4096;
  const size_t n = list.size();
  if (list.capacity() < kFirst || n > list.capacity() / 3 * 2) list.reserve(std::max(kFirst, 2 * n));
}

}  // namespace

TileQueue::~TileQueue() { Reset(); }

void TileQueue::Resize(int width, int height) {
  Reset();
  width_ = width;
  height_ = height;
  tilesX_ = (width + kTileSize - 1) / kTileSize;
  tilesY_ = (height + kTileSize - 1) / kTileSize;
  bins_.clear();
}

uint32_t TileQueue::AddDrawState(const DrawState& state) {
  drawStates_.push_back(state);
  fills_.push_back(ChooseTriangleFill(state));
  return static_cast<uint32_t>(drawStates_.size() - 1);
}

void TileQueue::Append(Kind kind, const void* items, size_t n, size_t clearOffset) {
  if (n == 0) return;
  // Consecutive clears are consecutive in clears_ too: they share a segment.
  if (kind == Kind::kClear && !order_.empty() && order_.back().kind == Kind::kClear) {
    order_.back().count += static_cast<uint32_t>(n);
  } else {
    order_.push_back(Segment{kind, total_, static_cast<uint32_t>(n), items, clearOffset});
  }
  total_ += static_cast<uint32_t>(n);
}

void TileQueue::AddTriangles(const TriangleSetup* triangles, size_t n) { Append(Kind::kTriangle, triangles, n, 0); }

void TileQueue::AddLines(const LineSetup* lines, size_t n) { Append(Kind::kLine, lines, n, 0); }

void TileQueue::AddClear(const ClearCommand& c) {
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  clears_.push_back(c);
  Append(Kind::kClear, nullptr, 1, clears_.size() - 1);
}

// Bins the items numbered [chunk * kChunkItems, (chunk + 1) * kChunkItems)
// into this chunk's own lists, so chunks can be binned in parallel.
void TileQueue::BinChunk(int chunk) {
  const int tiles = tilesX_ * tilesY_;
  ChunkBins& bins = bins_[chunk];
  bins.hits.clear();
  bins.start.assign(static_cast<size_t>(tiles) + 1, 0);
  const uint32_t begin = static_cast<uint32_t>(chunk) * kChunkItems;
  const uint32_t end = std::min(total_, begin + kChunkItems);
  auto seg = std::upper_bound(order_.begin(), order_.end(), begin,
                              [](uint32_t n, const Segment& s) { return n < s.first; }) -
             1;
  for (uint32_t number = begin; number < end; ++number) {
    while (number >= seg->first + seg->count) ++seg;
    const uint32_t local = number - seg->first;
    Box b;
    const TriangleSetup* t = nullptr;
    if (seg->kind == Kind::kTriangle) {
      t = static_cast<const TriangleSetup*>(seg->items) + local;
      b = Box{t->xmin, t->ymin, t->xmax, t->ymax};
    } else if (seg->kind == Kind::kLine) {
      const LineSetup& l = static_cast<const LineSetup*>(seg->items)[local];
      b = Box{l.xmin, l.ymin, l.xmax, l.ymax};
    } else {
      const ClearCommand& c = clears_[seg->clearOffset + local];
      b = Box{c.x0, c.y0, c.x1 - 1, c.y1 - 1};
    }
    const int tx0 = b.x0 >> kTileSizeLog2;
    const int tx1 = b.x1 >> kTileSizeLog2;
    const int ty0 = b.y0 >> kTileSizeLog2;
    const int ty1 = b.y1 >> kTileSizeLog2;
    // A long thin triangle's box spans tiles it never enters.
    const bool single = tx0 == tx1 && ty0 == ty1;
    for (int ty = ty0; ty <= ty1; ++ty) {
      for (int tx = tx0; tx <= tx1; ++tx) {
        if (t != nullptr && !single &&
            !TriangleTouchesRect(*t, std::max(b.x0, tx * kTileSize), std::max(b.y0, ty * kTileSize),
                                 std::min(b.x1, tx * kTileSize + kTileSize - 1),
                                 std::min(b.y1, ty * kTileSize + kTileSize - 1))) {
          continue;
        }
        const uint32_t tile = static_cast<uint32_t>(ty * tilesX_ + tx);
        bins.hits.push_back(ChunkBins::Hit{tile, number});
        ++bins.start[tile + 1];
      }
    }
  }
  // Counting sort by tile; hits of one tile keep their (queue) order.
  for (int t = 0; t < tiles; ++t) bins.start[t + 1] += bins.start[t];
  KeepHeadroom(bins.hits);
  if (bins.numbers.capacity() < bins.hits.capacity()) bins.numbers.reserve(bins.hits.capacity());
  bins.numbers.resize(bins.hits.size());
  uint32_t* next = bins.start.data();
  for (const ChunkBins::Hit& h : bins.hits) bins.numbers[next[h.tile]++] = h.number;
  // next[t] now holds start[t + 1]; shift back.
  for (int t = tiles; t > 0; --t) bins.start[t] = bins.start[t - 1];
  bins.start[0] = 0;
}

void TileQueue::RunItem(const Segment& s, uint32_t number, int tileX, int tileY, const RenderTarget& target) const {
  const uint32_t local = number - s.first;
  switch (s.kind) {
    case Kind::kTriangle: {
      const TriangleSetup& t = static_cast<const TriangleSetup*>(s.items)[local];
      fills_[t.drawState](t, drawStates_[t.drawState], tileX, tileY, target);
      break;
    }
    case Kind::kLine: {
      const LineSetup& l = static_cast<const LineSetup*>(s.items)[local];
      DrawLineInTile(l, drawStates_[l.drawState], tileX, tileY, target);
      break;
    }
    default:
      ClearInTile(clears_[s.clearOffset + local], tileX, tileY, target);
      break;
  }
}

void TileQueue::RunTile(int tile, const RenderTarget& target) const {
  const int tileX = (tile % tilesX_) * kTileSize;
  const int tileY = (tile / tilesX_) * kTileSize;
  // Numbers only grow from chunk to chunk and within a chunk, so the segment
  // of each is found by walking forward.
  size_t seg = 0;
  for (int chunk = 0; chunk < chunks_; ++chunk) {
    const ChunkBins& bins = bins_[chunk];
    for (uint32_t k = bins.start[tile]; k < bins.start[tile + 1]; ++k) {
      const uint32_t number = bins.numbers[k];
      while (number >= order_[seg].first + order_[seg].count) ++seg;
      RunItem(order_[seg], number, tileX, tileY, target);
    }
  }
}

void TileQueue::Flush(ThreadPool& pool, const RenderTarget& target, double* binSeconds, double* tileSeconds) {
  if (!Empty()) {
    using Clock = std::chrono::steady_clock;
    const int tiles = tilesX_ * tilesY_;
    chunks_ = static_cast<int>((total_ + kChunkItems - 1) / kChunkItems);
    if (bins_.size() < static_cast<size_t>(chunks_)) bins_.resize(static_cast<size_t>(chunks_));
    const Clock::time_point start = Clock::now();
    pool.Run(chunks_, [&](int chunk) { BinChunk(chunk); });
    const Clock::time_point binned = Clock::now();
    pool.Run(tiles, [&](int tile) { RunTile(tile, target); });
    *binSeconds += std::chrono::duration<double>(binned - start).count();
    *tileSeconds += std::chrono::duration<double>(Clock::now() - binned).count();
  }
  Reset();
}

void TileQueue::FlushReference(const RenderTarget& target) {
  for (const Segment& s : order_) {
    for (uint32_t number = s.first; number < s.first + s.count; ++number) {
      if (s.kind == Kind::kTriangle) {
        const TriangleSetup& t = static_cast<const TriangleSetup*>(s.items)[number - s.first];
        DrawTriangleReference(t, drawStates_[t.drawState], target);
        continue;
      }
      for (int tile = 0; tile < tilesX_ * tilesY_; ++tile) {
        RunItem(s, number, (tile % tilesX_) * kTileSize, (tile / tilesX_) * kTileSize, target);
      }
    }
  }
  Reset();
}

void TileQueue::Reset() {
  chunks_ = 0;
  total_ = 0;
  order_.clear();
  clears_.clear();
  for (DrawState& s : drawStates_) {
    if (s.heldTexture != nullptr) s.heldTexture->Release();
  }
  drawStates_.clear();
  fills_.clear();
}

}  // namespace soft
