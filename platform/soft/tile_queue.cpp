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

void TileQueue::AddTriangle(const TriangleSetup& t) {
  const uint32_t command = kTriangle | static_cast<uint32_t>(triangles_.size());
  triangles_.push_back(t);
  order_.push_back(command);
  const int tx0 = t.xmin >> kTileSizeLog2;
  const int tx1 = t.xmax >> kTileSizeLog2;
  const int ty0 = t.ymin >> kTileSizeLog2;
  const int ty1 = t.ymax >> kTileSizeLog2;
  const bool single = tx0 == tx1 && ty0 == ty1;
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      // A long thin triangle's box spans tiles it never enters.
      if (!single) {
        const int x0 = std::max(t.xmin, tx * kTileSize);
        const int y0 = std::max(t.ymin, ty * kTileSize);
        const int x1 = std::min(t.xmax, tx * kTileSize + kTileSize - 1);
        const int y1 = std::min(t.ymax, ty * kTileSize + kTileSize - 1);
        if (!TriangleTouchesRect(t, x0, y0, x1, y1)) continue;
      }
      bins_[static_cast<size_t>(ty) * tilesX_ + tx].push_back(command);
    }
  }
}

void TileQueue::AddLine(const LineSetup& l) {
  const uint32_t command = kLine | static_cast<uint32_t>(lines_.size());
  lines_.push_back(l);
  order_.push_back(command);
  for (int ty = l.ymin >> kTileSizeLog2; ty <= l.ymax >> kTileSizeLog2; ++ty) {
    for (int tx = l.xmin >> kTileSizeLog2; tx <= l.xmax >> kTileSizeLog2; ++tx) {
      bins_[static_cast<size_t>(ty) * tilesX_ + tx].push_back(command);
    }
  }
}

void TileQueue::AddClear(const ClearCommand& c) {
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  const uint32_t command = kClear | static_cast<uint32_t>(clears_.size());
  clears_.push_back(c);
  order_.push_back(command);
  for (int ty = c.y0 >> kTileSizeLog2; ty <= (c.y1 - 1) >> kTileSizeLog2; ++ty) {
    for (int tx = c.x0 >> kTileSizeLog2; tx <= (c.x1 - 1) >> kTileSizeLog2; ++tx) {
      bins_[static_cast<size_t>(ty) * tilesX_ + tx].push_back(command);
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
    pool.Run(static_cast<int>(bins_.size()), [&](int tile) { RunTile(tile, target); });
  }
  Reset();
}

void TileQueue::FlushReference(const RenderTarget& target) {
  for (const uint32_t command : order_) {
    const uint32_t index = command & kIndexMask;
    const uint32_t kind = command & ~kIndexMask;
    if (kind == kTriangle) {
      const TriangleSetup& t = triangles_[index];
      DrawTriangleReference(t, drawStates_[t.drawState], target);
      continue;
    }
    for (int tile = 0; tile < static_cast<int>(bins_.size()); ++tile) {
      const int tileX = (tile % tilesX_) * kTileSize;
      const int tileY = (tile / tilesX_) * kTileSize;
      if (kind == kLine) {
        const LineSetup& l = lines_[index];
        DrawLineInTile(l, drawStates_[l.drawState], tileX, tileY, target);
      } else {
        ClearInTile(clears_[index], tileX, tileY, target);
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
