// The software device's queue of draws and its geometry stream, on their
// own: commands reach the tiles in call order whatever the thread count,
// a draw keeps the vertices it was given, long draws queued in pieces draw
// as one, a failed job leaves only its own draw out and is reported once,
// and draws queued while the stream's storage grows are all drawn.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/device_state.h"
#include "d3d9/vertex_format.h"
#include "soft/draw_state.h"
#include "soft/draw_stream.h"
#include "soft/kernels.h"
#include "soft/render_target.h"
#include "soft/thread_pool.h"
#include "soft/tile_queue.h"

namespace {

struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Odd sizes, so the last tiles are partial.
constexpr int kWidth = 141;
constexpr int kHeight = 77;
constexpr uint32_t kStartColour = 0xFF000000u;  // what a new target holds
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

Vertex V(float x, float y, uint32_t colour) { return Vertex{x, y, 0.5f, 1.0f, colour}; }

// Two clockwise triangles covering [x0, x1) x [y0, y1).
std::vector<Vertex> Rect(float x0, float y0, float x1, float y1, uint32_t colour) {
  return {V(x0, y0, colour), V(x1, y0, colour), V(x0, y1, colour),
          V(x1, y0, colour), V(x1, y1, colour), V(x0, y1, colour)};
}

// A stream with everything it works with: the tiles it bins into, the pool
// it runs on and the target the tiles draw.
struct Rig {
  explicit Rig(int threads, int w = kWidth, int h = kHeight) : width(w), height(h), pool(threads) {
    target.Resize(width, height);
    tiles.Resize(width, height);
    stream.SetPool(&pool);
  }

  // A geometry state for the draws after it: the device's default state.
  void NewState() {
    const soft::DrawState ds = soft::CompileDrawState(state, nullptr);
    soft::DrawGeometry& g = stream.NewGeometry();
    soft::CompileGeometry(state, d3d9state::DecodeFvf(kFvf), ds, width, height, soft::BestKernels(), &g);
    g.assembly.drawState = tiles.AddDrawState(ds);
  }

  bool Draw(D3DPRIMITIVETYPE type, const std::vector<Vertex>& v, UINT done, UINT n) {
    return stream.QueueDraw(type, reinterpret_cast<const uint8_t*>(v.data()), 0, done, n, sizeof(Vertex),
                            sizeof(Vertex));
  }

  void Clear(uint32_t colour, int x0, int y0, int x1, int y1) {
    stream.QueueClear(soft::ClearCommand{D3DCLEAR_TARGET, colour, 1.0f, x0, y0, x1, y1});
  }

  // Runs and draws everything queued, as the device's flush does, on up to
  // `threads` threads (0: all); *ok says whether every job succeeded.
  // tileWakeups: the workers woken to draw the tiles.
  std::vector<uint32_t> Flush(bool* ok = nullptr, int threads = 0) {
    const bool succeeded = stream.RunAll(threads > 0 ? threads : pool.Size());
    if (ok != nullptr) *ok = succeeded;
    stream.HandTo();
    double binSeconds = 0.0, tileSeconds = 0.0;
    const uint64_t woken = pool.Wakeups();
    tiles.Flush(pool, target.View(), true, &binSeconds, &tileSeconds, threads, stream.Order());
    tileWakeups = pool.Wakeups() - woken;
    stream.Recycle();
    const uint32_t* p = target.CompactColour();
    return std::vector<uint32_t>(p, p + static_cast<size_t>(width) * height);
  }

  int width, height;
  uint64_t tileWakeups = 0;
  d3d9state::DeviceState state;
  soft::TargetBuffers target;
  soft::TileQueue tiles;
  soft::ThreadPool pool;
  soft::DrawStream stream{tiles};  // last: stopped before what it uses goes
};

uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<size_t>(y) * kWidth + x];
}

class DrawStreamThreads : public testing::TestWithParam<int> {};

TEST_P(DrawStreamThreads, CommandsReachTheTilesInCallOrder) {
  Rig rig(GetParam());
  rig.NewState();
  const std::vector<Vertex> whole = Rect(0, 0, kWidth, kHeight, kGreen);
  rig.Clear(kRed, 0, 0, kWidth, kHeight);
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, whole, 0, 2));
  rig.Clear(kBlue, 0, 0, 50, kHeight);  // over the draw's left part
  const std::vector<Vertex> corner = Rect(0, 0, 20, 10, kRed);
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, corner, 0, 2));  // over the clear
  bool ok = false;
  const std::vector<uint32_t> p = rig.Flush(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(At(p, 5, 5), kRed);
  EXPECT_EQ(At(p, 30, 5), kBlue);
  EXPECT_EQ(At(p, 5, 40), kBlue);
  EXPECT_EQ(At(p, 49, 70), kBlue);
  EXPECT_EQ(At(p, 50, 70), kGreen);
  EXPECT_EQ(At(p, kWidth - 1, kHeight - 1), kGreen);
}

TEST_P(DrawStreamThreads, DrawsKeepTheVerticesTheyWereGiven) {
  Rig rig(GetParam());
  rig.NewState();
  std::vector<Vertex> v = Rect(0, 0, kWidth, kHeight, kGreen);
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, v, 0, 2));
  // The caller rewrites its buffer at once, as Direct3D allows.
  for (Vertex& x : v) x.diffuse = kRed;
  const std::vector<uint32_t> p = rig.Flush();
  EXPECT_EQ(At(p, 0, 0), kGreen);
  EXPECT_EQ(At(p, kWidth / 2, kHeight / 2), kGreen);
}

// Draws queued while the stream's vertex bytes, draw list and scratch grow
// (each draw larger than the last, none seen before) are all drawn, as one
// thread draws them.
TEST_P(DrawStreamThreads, EveryDrawQueuedWhileTheStorageGrowsIsDrawn) {
  auto draw = [](int threads) {
    Rig rig(threads);
    rig.NewState();
    for (int k = 0; k < 600; ++k) {
      // A strip of 2 + k / 8 triangles along one row, in a colour of its own.
      const int row = k % kHeight;
      const int x0 = (k * 7) % (kWidth - 1);
      const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(k * 2654435761u >> 8);
      std::vector<Vertex> strip;
      const UINT triangles = 2 + static_cast<UINT>(k / 8);
      for (UINT i = 0; i < triangles + 2; ++i) {
        const float x = static_cast<float>(x0) + static_cast<float>(i / 2);
        strip.push_back(V(x, static_cast<float>(row) + (i % 2 == 0 ? 1.0f : 0.0f), colour));
      }
      if (!rig.Draw(D3DPT_TRIANGLESTRIP, strip, 0, triangles)) return std::vector<uint32_t>{};
    }
    return rig.Flush();
  };
  const std::vector<uint32_t> one = draw(1);
  ASSERT_FALSE(one.empty());
  size_t drawn = 0;
  for (uint32_t c : one) drawn += c != kStartColour ? 1 : 0;
  EXPECT_GT(drawn, 500u);
  EXPECT_EQ(draw(GetParam()), one);
}

INSTANTIATE_TEST_SUITE_P(DrawStream, DrawStreamThreads, testing::Values(1, 2, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

// A long draw queued in pieces (as the device queues it) draws what the
// whole draw does, and both draw the triangles the type names, written out
// as a list: strips keep their winding from an even start, a fan's pieces
// each copy its centre.
TEST(DrawStream, PiecesOfADrawDrawAsTheWhole) {
  struct Case {
    const char* name;
    D3DPRIMITIVETYPE type;
    std::vector<Vertex> vertices;
    UINT primitives;
    std::vector<UINT> pieces;  // primitives per piece
    // The vertex indices of triangle k, as a list draws them.
    std::array<int, 3> (*corners)(int k);
  };
  auto stripCorners = [](int k) { return k % 2 == 0 ? std::array{k, k + 1, k + 2} : std::array{k + 1, k, k + 2}; };
  auto fanCorners = [](int k) { return std::array{0, k + 1, k + 2}; };
  auto listCorners = [](int k) { return std::array{3 * k, 3 * k + 1, 3 * k + 2}; };
  std::vector<Vertex> strip, fan, list;
  for (int i = 0; i < 10; ++i) {
    strip.push_back(V(10.0f + 12.0f * static_cast<float>(i / 2), i % 2 == 0 ? 60.0f : 10.0f,
                      0xFF000000u | (0x1F3F5Fu * static_cast<uint32_t>(i + 1))));
  }
  fan.push_back(V(70, 38, kRed));
  for (int i = 0; i <= 8; ++i) {
    // Clockwise on the screen (y down), as the default culling keeps.
    const float x[9] = {60, 30, 10, 20, 40, 70, 100, 120, 130};
    const float y[9] = {75, 70, 38, 15, 5, 2, 3, 10, 38};
    fan.push_back(V(x[i], y[i], 0xFF000000u | (0x2A4C6Eu * static_cast<uint32_t>(i + 1))));
  }
  for (int k = 0; k < 4; ++k) {
    for (const Vertex& v : Rect(5.0f + 30.0f * static_cast<float>(k), 5, 30.0f + 30.0f * static_cast<float>(k), 70,
                                0xFF000000u | (0x405060u * static_cast<uint32_t>(k + 1)))) {
      list.push_back(v);
    }
  }
  const Case cases[] = {
      {"strip", D3DPT_TRIANGLESTRIP, strip, 8, {2, 4, 2}, stripCorners},
      {"fan", D3DPT_TRIANGLEFAN, fan, 8, {3, 1, 4}, fanCorners},
      {"list", D3DPT_TRIANGLELIST, list, 8, {5, 3}, listCorners},
  };
  for (const Case& c : cases) {
    Rig asList(1), whole(1), pieces(1);
    asList.NewState();
    whole.NewState();
    pieces.NewState();
    std::vector<Vertex> triangles;
    for (UINT k = 0; k < c.primitives; ++k) {
      for (int i : c.corners(static_cast<int>(k))) triangles.push_back(c.vertices[static_cast<size_t>(i)]);
    }
    ASSERT_TRUE(asList.Draw(D3DPT_TRIANGLELIST, triangles, 0, c.primitives)) << c.name;
    ASSERT_TRUE(whole.Draw(c.type, c.vertices, 0, c.primitives)) << c.name;
    UINT done = 0;
    for (UINT n : c.pieces) {
      ASSERT_TRUE(pieces.Draw(c.type, c.vertices, done, n)) << c.name;
      done += n;
    }
    ASSERT_EQ(done, c.primitives) << c.name;
    const std::vector<uint32_t> expected = asList.Flush();
    size_t drawn = 0;
    for (uint32_t p : expected) drawn += p != kStartColour ? 1 : 0;
    EXPECT_GT(drawn, 1000u) << c.name;
    EXPECT_EQ(whole.Flush(), expected) << c.name;
    EXPECT_EQ(pieces.Flush(), expected) << c.name;
  }
}

TEST(DrawStream, AFailedJobLeavesOnlyItsDrawOutAndIsReportedOnce) {
  Rig rig(1);  // one thread: the draws run in call order at the flush
  rig.NewState();
  rig.stream.FailNextJobsForTesting(1);
  const std::vector<Vertex> left = Rect(0, 0, 60, kHeight, kGreen);
  const std::vector<Vertex> right = Rect(60, 0, kWidth, kHeight, kBlue);
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, left, 0, 2));
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, right, 0, 2));
  bool ok = true;
  std::vector<uint32_t> p = rig.Flush(&ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(At(p, 10, 10), kStartColour);
  EXPECT_EQ(At(p, 100, 10), kBlue);

  rig.NewState();
  ASSERT_TRUE(rig.Draw(D3DPT_TRIANGLELIST, left, 0, 2));
  p = rig.Flush(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(At(p, 10, 10), kGreen);
}

// A flush given fewer threads than its pool has draws its tiles on no more
// of them (no other worker is woken), and draws the same picture as the
// whole pool does.
TEST(DrawStream, AFlushDrawsOnNoMoreThreadsThanItIsGiven) {
  constexpr int kW = 640, kH = 360;  // 60 tiles: room for every thread
  constexpr int kPool = 6;
  auto draw = [&](int threads, uint64_t* tileWakeups) {
    Rig rig(kPool, kW, kH);
    rig.NewState();
    for (int k = 0; k < 40; ++k) {
      const float x = static_cast<float>((k * 53) % (kW - 60));
      const float y = static_cast<float>((k * 29) % (kH - 40));
      if (!rig.Draw(D3DPT_TRIANGLELIST, Rect(x, y, x + 60, y + 40, 0xFF000000u | (k * 0x10203u)), 0, 2)) return std::vector<uint32_t>{};
    }
    std::vector<uint32_t> p = rig.Flush(nullptr, threads);
    *tileWakeups = rig.tileWakeups;
    return p;
  };
  uint64_t woken = 0;
  const std::vector<uint32_t> all = draw(0, &woken);
  ASSERT_FALSE(all.empty());
  for (const int threads : {1, 2, 5}) {
    EXPECT_EQ(draw(threads, &woken), all) << threads << " threads";
    EXPECT_LE(woken, static_cast<uint64_t>(threads - 1)) << threads << " threads";
  }
}

// Strips drawn one after the other across the screen or down it, in either
// direction: the flush cuts the tiles into bands that follow them (columns
// for strips side by side, from the end the first strips are at) and draws
// the picture one thread draws. Neighbouring strips overlap, so a tile that
// took its lists out of call order would show it.
TEST(DrawStream, TilesFollowTheRunsOfStripsAndDrawTheSamePicture) {
  constexpr int kW = 640, kH = 360;
  constexpr int kStrips = 24;
  struct Case {
    const char* name;
    bool across;   // strips side by side (else one above the other)
    bool reverse;  // the first strip at the right (bottom)
    soft::TileOrder order;
  };
  const Case cases[] = {
      {"left to right", true, false, soft::TileOrder::kColumns},
      {"right to left", true, true, soft::TileOrder::kColumnsReversed},
      {"top to bottom", false, false, soft::TileOrder::kRows},
      {"bottom to top", false, true, soft::TileOrder::kRowsReversed},
  };
  for (const Case& c : cases) {
    auto draw = [&](int threads, soft::TileOrder* order) {
      Rig rig(threads, kW, kH);
      rig.NewState();
      const float step = (c.across ? kW : kH) / static_cast<float>(kStrips);
      for (int k = 0; k < kStrips; ++k) {
        const int slot = c.reverse ? kStrips - 1 - k : k;
        const float a = slot * step - 3.0f, b = (slot + 1) * step + 3.0f;  // overlaps its neighbours
        const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(k * 0x0A0B0Cu);
        const std::vector<Vertex> strip = c.across ? Rect(a, 0, b, kH, colour) : Rect(0, a, kW, b, colour);
        if (!rig.Draw(D3DPT_TRIANGLELIST, strip, 0, 2)) return std::vector<uint32_t>{};
      }
      std::vector<uint32_t> p = rig.Flush();
      *order = rig.stream.Order();
      return p;
    };
    soft::TileOrder order = soft::TileOrder::kRows;
    const std::vector<uint32_t> one = draw(1, &order);
    ASSERT_FALSE(one.empty()) << c.name;
    EXPECT_EQ(order, soft::TileOrder::kRows) << c.name << ": one thread keeps rows";
    EXPECT_EQ(draw(4, &order), one) << c.name;
    // Rows when the stream took nearly all the draws before the flush.
    EXPECT_TRUE(order == c.order || order == soft::TileOrder::kRows) << c.name << ": " << static_cast<int>(order);
  }
}

}  // namespace
