// tile_queue.cpp — binning into tiles and the flush.

#include "soft/tile_queue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "soft/raster.h"
#include "soft/render_target.h"
#include "soft/thread_pool.h"

#include <immintrin.h>

namespace soft {
namespace {

struct Box {
  int x0, y0, x1, y1;  // inclusive
};

// A list's hit count moves a little from frame to frame as the picture
// moves. Once a list is two thirds full it gets room for twice what it
// holds, so those small changes never make it grow again (a list grows only
// when the work grows by a third).
template <class T>
void KeepHeadroom(std::vector<T>& list, size_t n) {
  constexpr size_t kFirst = 1024;
  if (list.capacity() < kFirst || n > list.capacity() / 3 * 2) list.reserve(std::max(kFirst, 2 * n));
}
template <class T>
void KeepHeadroom(std::vector<T>& list) {
  KeepHeadroom(list, list.size());
}

}  // namespace

TileQueue::~TileQueue() { Reset(); }

void TileQueue::Resize(int width, int height) {
  Reset();
  lastDrawSeconds_ = 0.0;
  width_ = width;
  height_ = height;
  tilesX_ = (width + kTileSize - 1) / kTileSize;
  tilesY_ = (height + kTileSize - 1) / kTileSize;
  contents_.assign(static_cast<size_t>(tilesX_) * tilesY_, TileContents{});
}

void TileQueue::ForgetContents() { std::fill(contents_.begin(), contents_.end(), TileContents{}); }

uint32_t TileQueue::AddDrawState(const DrawState& state) {
  drawStates_.push_back(state);
  fills_.push_back(kernels_->pickFill(state));
  return static_cast<uint32_t>(drawStates_.size() - 1);
}

namespace {

// Sorts items 0 .. n - 1 into the tiles their pixel boxes reach: box(i)
// gives item i's box, touches(i, rect) whether it may cover a pixel centre
// of a rectangle (only asked when the box spans several tiles: a long thin
// triangle's box reaches tiles it never enters). The bins' rectangle is the
// one the boxes reach; tiles of it that no item enters stay empty.
//
// Cost: one pass over the boxes for the rectangle, one that tests and
// counts the hits, and a counting sort of the hits (a strip's hundred
// triangles reach a few dozen tiles).
template <class BoxOf, class Touches>
void SortIntoTiles(size_t n, PrimitiveBins* bins, BoxOf box, Touches touches) {
  bins->hits.clear();
  bins->items.clear();
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (size_t i = 0; i < n; ++i) {
    const Box b = box(i);
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  if (n == 0) {
    bins->tx0 = bins->ty0 = 0;
    bins->tx1 = bins->ty1 = -1;
    bins->start.clear();
    return;
  }
  const int rx0 = x0 >> kTileSizeLog2;
  const int ry0 = y0 >> kTileSizeLog2;
  const int w = (x1 >> kTileSizeLog2) - rx0 + 1;
  const size_t tiles = static_cast<size_t>(w) * static_cast<size_t>((y1 >> kTileSizeLog2) - ry0 + 1);
  KeepHeadroom(bins->start, tiles + 1);
  bins->start.assign(tiles + 1, 0);
  // Hit counts of the tiles, one place on: count[r] for tile r.
  uint32_t* count = bins->start.data() + 1;
  for (size_t i = 0; i < n; ++i) {
    const Box b = box(i);
    const int tx0 = b.x0 >> kTileSizeLog2;
    const int tx1 = b.x1 >> kTileSizeLog2;
    const int ty0 = b.y0 >> kTileSizeLog2;
    const int ty1 = b.y1 >> kTileSizeLog2;
    const auto item = static_cast<uint32_t>(i);
    uint32_t row = static_cast<uint32_t>((ty0 - ry0) * w - rx0);
    if (tx0 == tx1 && ty0 == ty1) {
      const uint32_t r = row + static_cast<uint32_t>(tx0);
      bins->hits.push_back(PrimitiveBins::Hit{r, item});
      ++count[r];
      continue;
    }
    for (int ty = ty0; ty <= ty1; ++ty, row += static_cast<uint32_t>(w)) {
      for (int tx = tx0; tx <= tx1; ++tx) {
        if (!touches(i, Box{std::max(b.x0, tx * kTileSize), std::max(b.y0, ty * kTileSize),
                            std::min(b.x1, tx * kTileSize + kTileSize - 1),
                            std::min(b.y1, ty * kTileSize + kTileSize - 1)})) {
          continue;
        }
        const uint32_t r = row + static_cast<uint32_t>(tx);
        bins->hits.push_back(PrimitiveBins::Hit{r, item});
        ++count[r];
      }
    }
  }
  bins->tx0 = rx0;
  bins->ty0 = ry0;
  bins->tx1 = rx0 + w - 1;
  bins->ty1 = y1 >> kTileSizeLog2;
  if (bins->hits.empty()) {
    // Every box's tiles turned out untouched: nothing reaches a tile.
    bins->tx1 = bins->tx0 - 1;
    bins->start.clear();
    return;
  }
  // Counting sort by tile; hits of one tile keep their (list) order.
  for (size_t t = 0; t < tiles; ++t) bins->start[t + 1] += bins->start[t];
  KeepHeadroom(bins->hits);
  if (bins->items.capacity() < bins->hits.capacity()) bins->items.reserve(bins->hits.capacity());
  bins->items.resize(bins->hits.size());
  uint32_t* next = bins->start.data();
  for (const PrimitiveBins::Hit& h : bins->hits) bins->items[next[h.tile]++] = h.item;
  // next[t] now holds start[t + 1]; shift back.
  for (size_t t = tiles; t > 0; --t) bins->start[t] = bins->start[t - 1];
  bins->start[0] = 0;
}

// The draw state all n primitives have, or kMixedStates. Read while set-up's
// records are still in this core's cache.
template <class Primitive>
uint32_t CommonDrawState(const Primitive* p, size_t n) {
  if (n == 0) return PrimitiveBins::kMixedStates;
  uint32_t differ = 0;
  for (size_t i = 1; i < n; ++i) differ |= p[i].drawState ^ p[0].drawState;
  return differ == 0 ? p[0].drawState : PrimitiveBins::kMixedStates;
}

}  // namespace

void TileQueue::BinTriangles(const TriangleSetup* triangles, size_t n, PrimitiveBins* bins) const {
  bins->drawState = CommonDrawState(triangles, n);
  SortIntoTiles(
      n, bins,
      [&](size_t i) {
        const TriangleSetup& t = triangles[i];
        return Box{t.xmin, t.ymin, t.xmax, t.ymax};
      },
      [&](size_t i, const Box& r) { return TriangleTouchesRect(triangles[i], r.x0, r.y0, r.x1, r.y1); });
}

void TileQueue::BinLines(const LineSetup* lines, size_t n, PrimitiveBins* bins) const {
  bins->drawState = CommonDrawState(lines, n);
  SortIntoTiles(
      n, bins,
      [&](size_t i) {
        const LineSetup& l = lines[i];
        return Box{l.xmin, l.ymin, l.xmax, l.ymax};
      },
      [](size_t, const Box&) { return true; });
}

void TileQueue::Append(const Segment& segment) {
  if (segment.count == 0) return;
  order_.push_back(segment);
  total_ += segment.count;
}

void TileQueue::AddTriangles(const TriangleSetup* triangles, size_t n, const PrimitiveBins* bins) {
  if (bins->tx1 < bins->tx0) return;
  Append(Segment{Kind::kTriangle, static_cast<uint32_t>(n), triangles, bins, 0, bins->drawState, bins->tx0,
                 bins->ty0, bins->tx1, bins->ty1});
}

void TileQueue::AddLines(const LineSetup* lines, size_t n, const PrimitiveBins* bins) {
  if (bins->tx1 < bins->tx0) return;
  Append(Segment{Kind::kLine, static_cast<uint32_t>(n), lines, bins, 0, bins->drawState, bins->tx0, bins->ty0,
                 bins->tx1, bins->ty1});
}

void TileQueue::AddClear(const ClearCommand& c) {
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  clears_.push_back(c);
  const int tx0 = c.x0 >> kTileSizeLog2;
  const int ty0 = c.y0 >> kTileSizeLog2;
  const int tx1 = (c.x1 - 1) >> kTileSizeLog2;
  const int ty1 = (c.y1 - 1) >> kTileSizeLog2;
  // Consecutive clears are consecutive in clears_ too: they share a segment,
  // which reaches the tiles any of them reaches.
  if (!order_.empty() && order_.back().kind == Kind::kClear) {
    Segment& s = order_.back();
    ++s.count;
    s.tx0 = std::min(s.tx0, tx0);
    s.ty0 = std::min(s.ty0, ty0);
    s.tx1 = std::max(s.tx1, tx1);
    s.ty1 = std::max(s.ty1, ty1);
    ++total_;
    return;
  }
  Append(Segment{Kind::kClear, 1, nullptr, nullptr, clears_.size() - 1, PrimitiveBins::kMixedStates, tx0, ty0, tx1,
                 ty1});
}

void TileQueue::AssignSegments() {
  const size_t tiles = static_cast<size_t>(tilesX_) * tilesY_;
  segmentStart_.assign(tiles + 1, 0);
  // A tile gets a list of primitives only where the list's bins hold items
  // for it: a strip's rectangle of tiles holds many it never enters, and
  // each of those would cost the flush a look at the list's bins.
  auto eachTile = [&](const Segment& s, auto visit) {
    if (s.kind == Kind::kClear) {
      for (int ty = s.ty0; ty <= s.ty1; ++ty) {
        for (int tx = s.tx0; tx <= s.tx1; ++tx) visit(static_cast<size_t>(ty) * tilesX_ + tx);
      }
      return;
    }
    const uint32_t* start = s.bins->start.data();
    for (int ty = s.ty0; ty <= s.ty1; ++ty) {
      for (int tx = s.tx0; tx <= s.tx1; ++tx, ++start) {
        if (start[0] != start[1]) visit(static_cast<size_t>(ty) * tilesX_ + tx);
      }
    }
  };
  // One walk over the lists' bins, which counts the pairs and keeps them in
  // queue order; then a counting sort by tile.
  pairs_.clear();
  for (size_t k = 0; k < order_.size(); ++k) {
    eachTile(order_[k], [&](size_t tile) {
      ++segmentStart_[tile + 1];
      pairs_.push_back(Pair{static_cast<uint32_t>(tile), static_cast<uint32_t>(k)});
    });
  }
  KeepHeadroom(pairs_);
  for (size_t t = 0; t < tiles; ++t) segmentStart_[t + 1] += segmentStart_[t];
  KeepHeadroom(segments_, segmentStart_[tiles]);
  segments_.resize(segmentStart_[tiles]);
  segmentFill_.assign(segmentStart_.begin(), segmentStart_.end() - 1);
  for (const Pair& p : pairs_) segments_[segmentFill_[p.tile]++] = p.segment;
}

void TileQueue::RunItem(const Segment& s, uint32_t item, int tileX, int tileY, const RenderTarget& target) const {
  switch (s.kind) {
    case Kind::kLine: {
      const LineSetup& l = static_cast<const LineSetup*>(s.items)[item];
      const uint32_t state = s.drawState != PrimitiveBins::kMixedStates ? s.drawState : l.drawState;
      DrawLineInTile(l, drawStates_[state], tileX, tileY, target);
      break;
    }
    default:
      ClearInTile(clears_[s.clearOffset + item], tileX, tileY, target);
      break;
  }
}

void TileQueue::RunSegment(const Segment& s, int tileX, int tileY, const RenderTarget& target) const {
  if (s.kind == Kind::kClear) {
    for (uint32_t k = 0; k < s.count; ++k) RunItem(s, k, tileX, tileY, target);
    return;
  }
  const PrimitiveBins& bins = *s.bins;
  const int tx = tileX >> kTileSizeLog2;
  const int ty = tileY >> kTileSizeLog2;
  const size_t r = static_cast<size_t>(ty - bins.ty0) * (bins.tx1 - bins.tx0 + 1) + (tx - bins.tx0);
  const uint32_t begin = bins.start[r];
  const uint32_t end = bins.start[r + 1];
  if (s.kind == Kind::kTriangle) {
    // Each run of triangles under one state goes to its tile loop in one
    // call: a draw's list is one run (its state is the list's, and the
    // records, likely still on their way from memory, need not be read to
    // learn it); a list of mixed states is cut where the state changes.
    const auto* items = static_cast<const TriangleSetup*>(s.items);
    const uint32_t* order = bins.items.data();
    for (uint32_t k = begin; k < end;) {
      const bool one = s.drawState != PrimitiveBins::kMixedStates;
      const uint32_t state = one ? s.drawState : items[order[k]].drawState;
      uint32_t runEnd = one ? end : k + 1;
      while (runEnd < end && items[order[runEnd]].drawState == state) ++runEnd;
      fills_[state](items, order + k, runEnd - k, drawStates_[state], tileX, tileY, target);
      k = runEnd;
    }
    return;
  }
  for (uint32_t k = begin; k < end; ++k) RunItem(s, bins.items[k], tileX, tileY, target);
}

uint32_t TileQueue::ClearedWhole(const Segment& s, int tileX, int tileY, const RenderTarget& target) const {
  if (s.kind != Kind::kClear) return 0;
  const int x1 = std::min(tileX + kTileSize, target.width);
  const int y1 = std::min(tileY + kTileSize, target.height);
  uint32_t whole = 0;
  for (uint32_t k = 0; k < s.count; ++k) {
    const ClearCommand& c = clears_[s.clearOffset + k];
    if (c.x0 <= tileX && c.y0 <= tileY && c.x1 >= x1 && c.y1 >= y1) whole |= c.flags;
  }
  return whole & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
}

bool TileQueue::OnlyWholeClears(uint32_t first, uint32_t end, int tileX, int tileY, const RenderTarget& target,
                                uint32_t* buffers, uint32_t* colour, float* depth) const {
  const int x1 = std::min(tileX + kTileSize, target.width);
  const int y1 = std::min(tileY + kTileSize, target.height);
  *buffers = 0;
  for (uint32_t k = first; k < end; ++k) {
    // A tile gets a list of primitives only when it holds some for it.
    const Segment& s = order_[segments_[k]];
    if (s.kind != Kind::kClear) return false;
    for (uint32_t i = 0; i < s.count; ++i) {
      const ClearCommand& c = clears_[s.clearOffset + i];
      const uint32_t flags = c.flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
      if (flags == 0 || c.x0 >= x1 || c.y0 >= y1 || c.x1 <= tileX || c.y1 <= tileY) continue;
      if (c.x0 > tileX || c.y0 > tileY || c.x1 < x1 || c.y1 < y1) return false;  // a part of it
      *buffers |= flags;
      if (flags & D3DCLEAR_TARGET) *colour = c.colour;
      if (flags & D3DCLEAR_ZBUFFER) *depth = c.depth;
    }
  }
  return true;
}

template <class ClaimNext>
void TileQueue::RunTile(int tile, const RenderTarget& target, ClaimNext claimNext) {
  const uint32_t first = segmentStart_[tile];
  const uint32_t end = segmentStart_[tile + 1];
  if (first == end) {
    claimNext();
    return;
  }
  const int tileX = (tile % tilesX_) * kTileSize;
  const int tileY = (tile / tilesX_) * kTileSize;
  TileContents& known = contents_[static_cast<size_t>(tile)];
  uint32_t cleared = 0, colour = 0;
  float depth = 0.0f;
  if (OnlyWholeClears(first, end, tileX, tileY, target, &cleared, &colour, &depth)) {
    // Nothing is drawn: the tile ends as its last clears leave it. A buffer
    // that already holds that value is left alone, and so is a depth
    // buffer nobody reads again; the rest is written straight to memory.
    uint32_t depthBits;
    std::memcpy(&depthBits, &depth, sizeof(depthBits));
    uint32_t write = 0;
    if ((cleared & D3DCLEAR_TARGET) && !(known.colourKnown && known.colour == colour)) {
      write |= D3DCLEAR_TARGET;
      known.colourKnown = true;
      known.colour = colour;
    }
    if ((cleared & D3DCLEAR_ZBUFFER) && keepDepth_ && !(known.depthKnown && known.depthBits == depthBits)) {
      write |= D3DCLEAR_ZBUFFER;
      known.depthKnown = true;
      known.depthBits = depthBits;
    }
    claimNext();
    if (write != 0) StreamFillTile(target, tileX, tileY, write, colour, depth);
    return;
  }
  // A buffer the tile's first clears overwrite whole is drawn in a scratch
  // copy (TileScratch); the others in place.
  const uint32_t whole = ClearedWhole(order_[segments_[first]], tileX, tileY, target);
  TileScratch scratch(target, tileX, tileY, whole);
  for (uint32_t k = first; k < end; ++k) RunSegment(order_[segments_[k]], tileX, tileY, scratch.View());
  // The claim's locked instruction waits for every streaming store before
  // it: taking the next tile before this one is written out lets those
  // stores drain while the next tile is drawn.
  claimNext();
  scratch.Finish(*kernels_, keepDepth_);
  known.colourKnown = false;
  // A depth copy left unwritten leaves the memory as it was.
  if (keepDepth_ || !(whole & D3DCLEAR_ZBUFFER)) known.depthKnown = false;
}

int TileQueue::TileAt(int i) const {
  if (i < 0) return -1;
  if (tileOrder_ == TileOrder::kRowsReversed || tileOrder_ == TileOrder::kColumnsReversed) i = tilesX_ * tilesY_ - 1 - i;
  if (tileOrder_ == TileOrder::kColumns || tileOrder_ == TileOrder::kColumnsReversed) {
    return (i % tilesY_) * tilesX_ + i / tilesY_;
  }
  return i;
}

void TileQueue::DrawShares(int thread, int shares, const RenderTarget& target) {
  const int own = thread % shares;
  int d = 0;
  int tile = TileAt(shares_.Claim(own, shares, &d));
  while (tile >= 0) {
    int next = -1;
    RunTile(tile, target, [&] { next = TileAt(shares_.Claim(own, shares, &d)); });
    tile = next;
  }
  // The tiles' streaming stores are not ordered with the other stores: make
  // them visible before the job is reported done.
  _mm_sfence();
}

void TileQueue::Flush(ThreadPool& pool, const RenderTarget& target, bool keepDepth, double* binSeconds,
                      double* tileSeconds, int threads, TileOrder order) {
  if (!Empty()) {
    keepDepth_ = keepDepth;
    tileOrder_ = order;
    using Clock = std::chrono::steady_clock;
    const int tiles = tilesX_ * tilesY_;
    const Clock::time_point start = Clock::now();
    AssignSegments();
    // A thread takes part only for a few tiles' work at least: waking one
    // costs about as much as drawing a small tile.
    constexpr int kTilesPerThread = 4;
    // And no more than the caller allows (it weighs the flush's work).
    const int most = threads > 0 ? std::min(threads, pool.Size()) : pool.Size();
    const int shares = std::clamp(tiles / kTilesPerThread, 1, std::min(most, ClaimRanges::kMaxRanges));
    std::atomic<int64_t> busyNanoseconds{0};
    shares_.Cut(shares, 0, static_cast<uint32_t>(tiles));
    const Clock::time_point assigned = Clock::now();
    // The pool's start of the job publishes the shares to the workers.
    pool.Run(
        shares,
        [&](int, int thread) {
          const Clock::time_point begin = Clock::now();
          DrawShares(thread, shares, target);
          busyNanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count(),
                                    std::memory_order_relaxed);
        },
        JobHints{shares - 1, false});
    lastDrawSeconds_ = 1e-9 * static_cast<double>(busyNanoseconds.load());
    *binSeconds += std::chrono::duration<double>(assigned - start).count();
    *tileSeconds += std::chrono::duration<double>(Clock::now() - assigned).count();
  } else {
    lastDrawSeconds_ = 0.0;
  }
  Reset();
}

void TileQueue::FlushReference(const RenderTarget& target) {
  ForgetContents();
  for (const Segment& s : order_) {
    for (uint32_t item = 0; item < s.count; ++item) {
      if (s.kind == Kind::kTriangle) {
        const TriangleSetup& t = static_cast<const TriangleSetup*>(s.items)[item];
        DrawTriangleReference(t, drawStates_[t.drawState], target);
        continue;
      }
      for (int tile = 0; tile < tilesX_ * tilesY_; ++tile) {
        RunItem(s, item, (tile % tilesX_) * kTileSize, (tile / tilesX_) * kTileSize, target);
      }
    }
  }
  Reset();
}

void TileQueue::Reset() {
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
