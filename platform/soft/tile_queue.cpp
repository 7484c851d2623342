// tile_queue.cpp — binning into tiles and the flush.

#include "soft/tile_queue.h"

#include <algorithm>

#include "soft/raster.h"
#include "soft/thread_pool.h"

namespace soft {

TileQueue::~TileQueue() { Reset(); }

void TileQueue::Resize(int width, int height) {
  Reset();
  width_ = width;
  height_ = height;
  tilesX_ = (width + kTileSize - 1) / kTileSize;
  tilesY_ = (height + kTileSize - 1) / kTileSize;
  bins_.assign(static_cast<size_t>(tilesX_) * tilesY_, {});
}

uint32_t TileQueue::AddDrawState(const DrawState& state) {
  drawStates_.push_back(state);
  return static_cast<uint32_t>(drawStates_.size() - 1);
}

void TileQueue::Append(uint32_t kind, size_t first, size_t n) {
  if (n == 0) return;
  if (!order_.empty() && order_.back().kind == kind && order_.back().first + order_.back().count == first) {
    order_.back().count += static_cast<uint32_t>(n);
    return;
  }
  order_.push_back(Segment{kind, static_cast<uint32_t>(first), static_cast<uint32_t>(n)});
}

size_t TileQueue::AppendTriangles(size_t n) {
  const size_t first = triangles_.size();
  triangles_.resize(first + n);
  Append(kTriangle, first, n);
  return first;
}

size_t TileQueue::AppendLines(size_t n) {
  const size_t first = lines_.size();
  lines_.resize(first + n);
  Append(kLine, first, n);
  return first;
}

void TileQueue::AddClear(const ClearCommand& c) {
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  const size_t first = clears_.size();
  clears_.push_back(c);
  Append(kClear, first, 1);
}

void TileQueue::BinRow(int row) {
  std::vector<uint32_t>* bins = &bins_[static_cast<size_t>(row) * tilesX_];
  const int rowY0 = row * kTileSize;
  const int rowY1 = rowY0 + kTileSize - 1;
  for (const Segment& seg : order_) {
    for (uint32_t index = seg.first; index < seg.first + seg.count; ++index) {
      const uint32_t command = seg.kind | index;
      int x0, y0, x1, y1;
      if (seg.kind == kTriangle) {
        const TriangleSetup& t = triangles_[index];
        x0 = t.xmin, y0 = t.ymin, x1 = t.xmax, y1 = t.ymax;
      } else if (seg.kind == kLine) {
        const LineSetup& l = lines_[index];
        x0 = l.xmin, y0 = l.ymin, x1 = l.xmax, y1 = l.ymax;
      } else {
        const ClearCommand& c = clears_[index];
        x0 = c.x0, y0 = c.y0, x1 = c.x1 - 1, y1 = c.y1 - 1;
      }
      if (y1 < rowY0 || y0 > rowY1) continue;
      const int tx0 = x0 >> kTileSizeLog2;
      const int tx1 = x1 >> kTileSizeLog2;
      // A long thin triangle's box spans tiles it never enters.
      const bool single = tx0 == tx1 && (y0 >> kTileSizeLog2) == (y1 >> kTileSizeLog2);
      for (int tx = tx0; tx <= tx1; ++tx) {
        if (seg.kind == kTriangle && !single &&
            !TriangleTouchesRect(triangles_[index], std::max(x0, tx * kTileSize), std::max(y0, rowY0),
                                 std::min(x1, tx * kTileSize + kTileSize - 1), std::min(y1, rowY1))) {
          continue;
        }
        bins[tx].push_back(command);
      }
    }
  }
}

void TileQueue::RunTile(int tile, const RenderTarget& target) const {
  const int tileX = (tile % tilesX_) * kTileSize;
  const int tileY = (tile / tilesX_) * kTileSize;
  for (const uint32_t command : bins_[tile]) {
    const uint32_t index = command & kIndexMask;
    switch (command & ~kIndexMask) {
      case kTriangle: {
        const TriangleSetup& t = triangles_[index];
        DrawTriangleInTile(t, drawStates_[t.drawState], tileX, tileY, target);
        break;
      }
      case kLine: {
        const LineSetup& l = lines_[index];
        DrawLineInTile(l, drawStates_[l.drawState], tileX, tileY, target);
        break;
      }
      default:
        ClearInTile(clears_[index], tileX, tileY, target);
        break;
    }
  }
}

void TileQueue::Flush(ThreadPool& pool, const RenderTarget& target) {
  if (!Empty()) {
    pool.Run(tilesY_, [&](int row) { BinRow(row); });
    pool.Run(static_cast<int>(bins_.size()), [&](int tile) { RunTile(tile, target); });
  }
  Reset();
}

void TileQueue::FlushReference(const RenderTarget& target) {
  for (const Segment& seg : order_) {
    for (uint32_t index = seg.first; index < seg.first + seg.count; ++index) {
      if (seg.kind == kTriangle) {
        const TriangleSetup& t = triangles_[index];
        DrawTriangleReference(t, drawStates_[t.drawState], target);
        continue;
      }
      for (int tile = 0; tile < static_cast<int>(bins_.size()); ++tile) {
        const int tileX = (tile % tilesX_) * kTileSize;
        const int tileY = (tile / tilesX_) * kTileSize;
        if (seg.kind == kLine) {
          const LineSetup& l = lines_[index];
          DrawLineInTile(l, drawStates_[l.drawState], tileX, tileY, target);
        } else {
          ClearInTile(clears_[index], tileX, tileY, target);
        }
      }
    }
  }
  Reset();
}

void TileQueue::Reset() {
  for (std::vector<uint32_t>& bin : bins_) bin.clear();
  order_.clear();
  triangles_.clear();
  lines_.clear();
  clears_.clear();
  for (DrawState& s : drawStates_) {
    if (s.heldTexture != nullptr) s.heldTexture->Release();
  }
  drawStates_.clear();
}

}  // namespace soft
