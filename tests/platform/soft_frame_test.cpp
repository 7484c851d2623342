// The software device from one frame to the next: tiles whose clears would
// write what their memory already holds are left alone, and a host that
// discards depth at Present spares the device writing depth out. Every
// frame is held to the per-pixel reference device (which draws straight
// into its target), colour and depth bit for bit wherever Direct3D 9
// defines them.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "soft_test_support.h"

namespace soft_test {
namespace {

// 200 x 150: 4 x 3 tiles, the last column and row narrower than a tile.
constexpr int kWidth = 200, kHeight = 150;

struct ClearStep {
  DWORD flags;
  uint32_t colour;
  float z;
  std::vector<D3DRECT> rects;  // empty: the whole target
};

struct Quad {
  float x0, y0, x1, y1, z;  // pixels, depth
  uint32_t colour;
};

struct Frame {
  const char* name;
  std::vector<ClearStep> clears;
  std::vector<Quad> quads;
};

void DrawFrame(soft::SoftwareDevice* d, const Frame& f) {
  for (const ClearStep& c : f.clears) {
    d->Clear(static_cast<DWORD>(c.rects.size()), c.rects.empty() ? nullptr : c.rects.data(), c.flags, c.colour, c.z,
             0);
  }
  Unlit(d);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  std::vector<ColourVertex> v;
  for (const Quad& q : f.quads) {
    // Corner colours differ, so the quad is shaded.
    v.push_back(At(*d, q.x0, q.y0, q.z, q.colour));
    v.push_back(At(*d, q.x1, q.y0, q.z, q.colour ^ 0x00FF0000u));
    v.push_back(At(*d, q.x1, q.y1, q.z, q.colour ^ 0x0000FF00u));
    v.push_back(At(*d, q.x0, q.y0, q.z, q.colour));
    v.push_back(At(*d, q.x1, q.y1, q.z, q.colour ^ 0x0000FF00u));
    v.push_back(At(*d, q.x0, q.y1, q.z, q.colour ^ 0x000000FFu));
  }
  if (!v.empty()) {
    ASSERT_EQ(DrawTriangles(d, v), D3D_OK);
  }
}

int DifferentColours(const soft::SoftwareDevice& a, const soft::SoftwareDevice& b) {
  const std::vector<uint32_t> ca = AllPixels(a), cb = AllPixels(b);
  int differ = 0;
  for (size_t k = 0; k < ca.size(); ++k) differ += ca[k] != cb[k];
  return differ;
}

int DifferentDepths(const soft::SoftwareDevice& a, const soft::SoftwareDevice& b) {
  const float* za = a.Depth();
  const float* zb = b.Depth();
  int differ = 0;
  for (size_t k = 0; k < static_cast<size_t>(kWidth) * kHeight; ++k) {
    differ += std::memcmp(&za[k], &zb[k], sizeof(float)) != 0;
  }
  return differ;
}

DevicePtr ReferenceDevice() {
  DevicePtr d = MakeDevice(kWidth, kHeight, 1);
  d->SetReferenceRasterizer(true);
  return d;
}

constexpr uint32_t kA = 0xFF102030u, kB = 0xFF405060u;
constexpr DWORD kBoth = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;

// Frames whose tiles are drawn, then only cleared (to the value they hold,
// or to another), cleared in part, or not at all.
std::vector<Frame> Frames() {
  const Quad topLeft{5, 5, 60, 50, 0.25f, 0xFFC08040u};
  const Quad middle{70, 70, 120, 120, 0.5f, 0xFF4080C0u};
  return {
      {"a quad in the first tile", {{kBoth, kA, 1.0f, {}}}, {topLeft}},
      {"the quad moves: the first tile only cleared", {{kBoth, kA, 1.0f, {}}}, {middle}},
      {"the same again: the first tile already holds the clear", {{kBoth, kA, 1.0f, {}}}, {middle}},
      {"another clear colour", {{kBoth, kB, 1.0f, {}}}, {middle}},
      {"host's colour clear, then the depth clear to another value",
       {{D3DCLEAR_TARGET, kB, 1.0f, {}}, {D3DCLEAR_ZBUFFER, 0, 0.5f, {}}},
       {}},
      {"depth 0", {{kBoth, kB, 0.0f, {}}}, {}},
      {"depth -0: other bits", {{kBoth, kB, -0.0f, {}}}, {}},
      {"depth 1 again, nothing drawn", {{kBoth, kA, 1.0f, {}}}, {}},
      {"a part of a tile cleared after the whole",
       {{kBoth, kA, 1.0f, {}}, {kBoth, kB, 0.75f, {{10, 10, 30, 30}, {64, 0, 128, 64}}}},
       {}},
      {"whole clears again", {{kBoth, kA, 1.0f, {}}}, {topLeft}},
      {"clears only in part", {{kBoth, kB, 0.5f, {{0, 0, 64, 150}, {150, 20, 200, 40}}}}, {}},
      {"nothing cleared, drawn over the last frame's depth", {}, {middle, topLeft}},
      {"colour only, the quad behind the last frame's depth",
       {{D3DCLEAR_TARGET, kA, 1.0f, {}}},
       {{0, 0, 200, 150, 0.6f, 0xFF208020u}}},
      {"whole clears after all that", {{kBoth, kA, 1.0f, {}}}, {}},
  };
}

// Each frame read back (colour and depth) on a device that keeps depth.
TEST(SoftFrame, TilesLeftAsTheyWereEqualTilesWrittenAgain) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    DevicePtr fast = MakeDevice(kWidth, kHeight, threads);
    DevicePtr reference = ReferenceDevice();
    for (const Frame& f : Frames()) {
      SCOPED_TRACE(f.name);
      for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
        DrawFrame(d, f);
        d->Present();
      }
      EXPECT_EQ(DifferentColours(*fast, *reference), 0);
      EXPECT_EQ(DifferentDepths(*fast, *reference), 0);
    }
  }
}

// A host that discards depth at Present: every frame that clears depth
// before drawing shows the same colours; depth read before the Present, or
// after a flush inside the frame, is the frame's own.
TEST(SoftFrame, DiscardingDepthAtPresentLeavesTheColoursAlone) {
  DevicePtr fast(new soft::SoftwareDevice(kWidth, kHeight, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
  fast->SetThreadCount(3);
  DevicePtr reference = ReferenceDevice();
  int frames = 0;
  for (const Frame& f : Frames()) {
    // Depth is undefined after a Present: only frames that clear it whole
    // first are defined.
    bool defined = false;
    for (const ClearStep& c : f.clears) defined |= (c.flags & D3DCLEAR_ZBUFFER) && c.rects.empty();
    if (!defined) continue;
    SCOPED_TRACE(f.name);
    ++frames;
    for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) DrawFrame(d, f);
    EXPECT_EQ(DifferentDepths(*fast, *reference), 0);  // read before Present: drawn and kept
    // Drawn after that flush, tested against the depth it left.
    for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
      DrawFrame(d, Frame{"", {}, {{30, 40, 180, 140, 0.4f, 0xFF8000FFu}}});
      d->Present();
    }
    EXPECT_EQ(DifferentColours(*fast, *reference), 0);
  }
  EXPECT_GE(frames, 8);
}

// A texture locked inside a frame draws what is queued: that flush must
// keep depth for the draws after it, on a device that discards depth at
// Present and one that does not. Without the flag, depth after Present is
// what the frame drew, and the next frame's draws are tested against it.
TEST(SoftFrame, DepthOutlivesFlushesInsideAFrameAndPresentUnlessDiscarded) {
  for (const DWORD flags : {DWORD{0}, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL}) {
    SCOPED_TRACE(flags != 0 ? "depth discarded at Present" : "depth kept");
    DevicePtr fast(new soft::SoftwareDevice(kWidth, kHeight, flags));
    fast->SetThreadCount(3);
    DevicePtr reference = ReferenceDevice();
    for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
      IDirect3DTexture9* texture = nullptr;
      ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
      DrawFrame(d, Frame{"", {{kBoth, kA, 1.0f, {}}}, {{20, 20, 150, 120, 0.3f, 0xFFFF8000u}}});
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);  // draws what is queued
      texture->UnlockRect(0);
      texture->Release();
      // Behind the first quad where they overlap.
      DrawFrame(d, Frame{"", {}, {{60, 10, 190, 140, 0.5f, 0xFF00FF80u}}});
      d->Present();
    }
    EXPECT_EQ(DifferentColours(*fast, *reference), 0);
    if (flags != 0) {
      // Depth cleared and then discarded at Present, and the same clear
      // again in a frame whose depth is read: that read sees the clear.
      for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
        DrawFrame(d, Frame{"", {{kBoth, kA, 0.75f, {}}}, {}});
        d->Present();
        DrawFrame(d, Frame{"", {{kBoth, kA, 0.75f, {}}}, {}});
      }
      EXPECT_EQ(DifferentDepths(*fast, *reference), 0);
    } else {
      EXPECT_EQ(DifferentDepths(*fast, *reference), 0);
      // The next frame clears only colour and draws against that depth.
      for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
        DrawFrame(d, Frame{"", {{D3DCLEAR_TARGET, kB, 1.0f, {}}}, {{0, 0, 200, 150, 0.4f, 0xFF2020FFu}}});
        d->Present();
      }
      EXPECT_EQ(DifferentColours(*fast, *reference), 0);
      EXPECT_EQ(DifferentDepths(*fast, *reference), 0);
    }
  }
}

struct AlignedRows {
  explicit AlignedRows(size_t n) : data(new (std::align_val_t{64}) uint32_t[n]), count(n) {}
  ~AlignedRows() { ::operator delete[](data, std::align_val_t{64}); }
  void Fill(uint32_t value) { std::fill_n(data, count, value); }
  uint32_t* data;
  size_t count;
};

// Memory lent for the colour holds whatever its owner put there: the first
// clear into it is written whole, even where the device's own buffer (or the
// memory, before its owner wrote into it and lent it again) held that
// colour.
TEST(SoftFrame, LentMemoryGetsEveryClearWrittenOnce) {
  DevicePtr fast(new soft::SoftwareDevice(kWidth, kHeight, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
  DevicePtr reference = ReferenceDevice();
  const size_t n = static_cast<size_t>(fast->ColourPitch()) * kHeight;
  AlignedRows first(n), second(n);
  first.Fill(0x12345678u);
  second.Fill(0x9ABCDEF0u);
  const Frame frame{"", {{kBoth, kA, 1.0f, {}}}, {{70, 70, 120, 120, 0.5f, 0xFF4080C0u}}};
  auto draw = [&] {
    for (soft::SoftwareDevice* d : {fast.get(), reference.get()}) {
      DrawFrame(d, frame);
      d->Present();
    }
    EXPECT_EQ(DifferentColours(*fast, *reference), 0);
  };
  draw();  // the device's own memory holds the clear now
  ASSERT_TRUE(fast->DrawColourInto(first.data));
  draw();
  ASSERT_TRUE(fast->DrawColourInto(second.data));
  draw();
  first.Fill(0x55555555u);  // its owner writes into it, then lends it again
  ASSERT_TRUE(fast->DrawColourInto(first.data));
  draw();
  ASSERT_TRUE(fast->DrawColourInto(nullptr));
  draw();
}

}  // namespace
}  // namespace soft_test
