// Drawing the mesh into the trace device: the one-strip buffer, the calls of
// each strip, the vertex order and contents in both layouts, the degenerate
// grids, and a device that refuses the buffer or its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "trace/trace_device.h"
#include "water/water_test_support.h"

namespace rillora {
namespace {

using testing::Bits;
using testing::MakeSurface;
using testing::SurfaceParams;
using trace::CallsNamed;
using trace::TraceCall;

// Builds water surfaces against a device that records its calls, draws them, and compares the
// recorded calls and vertices with values worked out by hand. The fixture's tests share one
// pattern: make a surface, step it with Update, sometimes overwrite nodes or clear the record,
// then Draw and read the record back. Node values are overwritten after Update, because a step
// recomputes heights and normals. The tests of failure use hand-written buffer and device classes
// instead, which count calls and can refuse the buffer or its lock.
class WaterDraw : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so a record starts empty. As a member
  // the device also outlives the surfaces local to a test body, whose destruction still releases a
  // buffer.
  trace::TraceDevicePtr device_ = trace::MakeTraceDevice();

  // Flattens the record to names in call order, so one comparison checks both the sequence and
  // that nothing extra was called.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const TraceCall& c : device_->Calls()) names.push_back(c.call);
    return names;
  }
  // Takes in draws since the last ClearCalls, or since the device was made if there was none.
  std::vector<TraceCall> Draws() const { return CallsNamed(device_->Calls(), "DrawPrimitive"); }
};

// The length is rows * 2 columns * stride: 50 * 2 * 32 = 3200 textured, 43 * 2 * 28 = 2408
// coloured. The 7 columns do not enter, since one strip's buffer is refilled for each strip.
TEST_F(WaterDraw, BufferHoldsOneStripOfTheLayout) {
  struct Case {
    int32_t cellsY;
    bool textured;
    int64_t length;
    // 0x112 is position, normal and one texture coordinate set; 0x52 is position, normal and
    // diffuse colour.
    int64_t fvf;
  } const cases[] = {{50, true, 3200, 0x112}, {50, false, 2800, 0x52}, {43, false, 2408, 0x52}, {1, true, 64, 0x112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cellsY << (c.textured ? " textured" : " coloured"));
    // The cases share one device; without this the second case would find two creations.
    device_->ClearCalls();
    auto w = MakeSurface(SurfaceParams{.cellsX = 7, .cellsY = c.cellsY, .textured = c.textured}, device_.get());
    const auto created = CallsNamed(device_->Calls(), "CreateVertexBuffer");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].Int("Length"), c.length);
    EXPECT_EQ(created[0].Int("Usage"), 0);
    EXPECT_EQ(created[0].Int("FVF"), c.fvf);
    EXPECT_EQ(created[0].Int("Pool"), D3DPOOL_DEFAULT);
    EXPECT_TRUE(created[0].IsNull("pSharedHandle"));
    ASSERT_NE(w->vertexBuffer, nullptr);
  }
}

TEST_F(WaterDraw, DestructionReleasesTheBuffer) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 3, .cellsY = 3}, device_.get());
  w.reset();
  const auto released = CallsNamed(device_->Calls(), "IDirect3DVertexBuffer9::Release");
  ASSERT_EQ(released.size(), 1u);
  // A count of 0 shows that the surface held the last reference.
  EXPECT_EQ(released[0].Int("RefCount"), 0);
}

TEST_F(WaterDraw, EachStripLocksFillsUnlocksAndDraws) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 4, .cellsY = 3}, device_.get());
  w->Update();
  // Drops the buffer's creation, so that the record starts with the first Lock and the 5 * k
  // indexing below holds.
  device_->ClearCalls();
  w->Draw(device_.get());
  const std::vector<std::string> strip = {"IDirect3DVertexBuffer9::Lock", "IDirect3DVertexBuffer9::Unlock", "SetFVF",
                                          "SetStreamSource", "DrawPrimitive"};
  std::vector<std::string> expected;
  for (int k = 0; k < 3; ++k) expected.insert(expected.end(), strip.begin(), strip.end());
  // Fatal on a mismatch, because the loop below indexes 15 calls without checking the size.
  ASSERT_EQ(CallNames(), expected);

  const auto& calls = device_->Calls();
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(::testing::Message() << "strip " << k);
    const TraceCall& lock = calls[5 * k];
    EXPECT_EQ(lock.Int("OffsetToLock"), 0);
    // Three rows, two columns, 28 bytes a vertex: 168 bytes, the whole buffer.
    EXPECT_EQ(lock.Int("SizeToLock"), 3 * 2 * 28);
    EXPECT_EQ(lock.Int("Flags"), 0);
    EXPECT_EQ(calls[5 * k + 2].Int("FVF"), 0x52);
    const TraceCall& stream = calls[5 * k + 3];
    EXPECT_EQ(stream.Int("StreamNumber"), 0);
    // The stream must be fed from the same buffer object that was just locked and filled.
    EXPECT_EQ(stream.Int("pStreamData"), lock.Int("object"));
    EXPECT_EQ(stream.Int("OffsetInBytes"), 0);
    EXPECT_EQ(stream.Int("Stride"), 28);
    const TraceCall& draw = calls[5 * k + 4];
    EXPECT_EQ(draw.Int("PrimitiveType"), D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(draw.Int("StartVertex"), 0);
    // A strip of n vertices makes n - 2 triangles: 6 - 2 = 4.
    EXPECT_EQ(draw.Int("PrimitiveCount"), 4);
    EXPECT_EQ(draw.vertices.size(), 6u);
  }
}

TEST_F(WaterDraw, StripVerticesAlternateBetweenTheTwoColumns) {
  // Distinct heights and colours per node show which node each vertex took.
  auto w = MakeSurface(SurfaceParams{.xMin = -3.0f, .xMax = 7.0f, .yMin = 1.0f, .yMax = 3.0f, .cellsX = 5, .cellsY = 4}, device_.get());
  w->Update();
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      // With j below 10 no two nodes share a height. The colour holds i in the green byte and j in
      // the blue one.
      w->Cell(i, j).height = static_cast<float>(10 * i + j);
      w->Cell(i, j).colour = 0xFF000000u | static_cast<uint32_t>(i) << 8 | static_cast<uint32_t>(j);
    }
  }
  w->Draw(device_.get());
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(draws[i].vertices.size(), 8u);
    for (int32_t j = 0; j < 4; ++j) {
      // r picks the column, i or i + 1. Strip 1, j = 2, r = 1 is vertex 5 and takes node (2, 2): x
      // = 1, y = 2, height 22, colour 0xFF000202.
      for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(::testing::Message() << "strip " << i << " vertex " << 2 * j + r);
        const trace::TraceVertex& v = draws[i].vertices[2 * j + r];
        // Seven four-byte components make the 28-byte stride; the last one is the packed colour,
        // hence Uint(6) below.
        ASSERT_EQ(v.size(), 7u);
        // Spacings 2 and 0.5: x = -3 + 2 (i + r), y = 1 + 0.5 j.
        EXPECT_EQ(Bits(v.Float(0)), Bits(-3.0f + 2.0f * static_cast<float>(i + r)));
        EXPECT_EQ(Bits(v.Float(1)), Bits(1.0f + 0.5f * static_cast<float>(j)));
        EXPECT_EQ(Bits(v.Float(2)), Bits(static_cast<float>(10 * (i + r) + j)));
        EXPECT_EQ(v.Uint(6), 0xFF000000u | static_cast<uint32_t>(i + r) << 8 | static_cast<uint32_t>(j));
      }
    }
  }
}

TEST_F(WaterDraw, FreshSurfaceDrawsAFlatGreyMeshOneSpacingShortOfTheUpperBounds) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 57, .cellsY = 43}, device_.get());
  w->Update();
  w->Draw(device_.get());
  const auto draws = Draws();
  // 57 columns have 56 neighbouring pairs; each strip has 43 * 2 = 86 vertices.
  ASSERT_EQ(draws.size(), 56u);
  float xLo = 1e9f, xHi = -1e9f, yLo = 1e9f, yHi = -1e9f;
  for (const TraceCall& d : draws) {
    ASSERT_EQ(d.vertices.size(), 86u);
    EXPECT_EQ(d.Int("PrimitiveCount"), 84);
    for (const trace::TraceVertex& v : d.vertices) {
      EXPECT_EQ(v.Float(2), 0.0f);
      // Compared as numbers, not bits, so a negative zero from the cross product passes too.
      EXPECT_EQ(v.Float(3), 0.0f);
      EXPECT_EQ(v.Float(4), 0.0f);
      EXPECT_EQ(Bits(v.Float(5)), Bits(1.0f));
      EXPECT_EQ(v.Uint(6), 0xFF808080u);
      xLo = std::min(xLo, v.Float(0));
      xHi = std::max(xHi, v.Float(0));
      yLo = std::min(yLo, v.Float(1));
      yHi = std::max(yHi, v.Float(1));
    }
  }
  EXPECT_EQ(xLo, -10.0f);
  // The product is formed in double and rounded to float before the 10 is taken off; another order
  // of rounding could change the last bit, which Bits would report.
  EXPECT_EQ(Bits(xHi), Bits(static_cast<float>(static_cast<float>(56 * static_cast<double>(w->spacingX))) - 10.0f));
  // The spacing is 20 / 57, about 0.351, so the last column lies near 9.649. The factor 0.99
  // leaves room for rounding.
  EXPECT_LT(xHi, 10.0f - w->spacingX * 0.99f);
  EXPECT_EQ(yLo, -10.0f);
  EXPECT_LT(yHi, 10.0f - w->spacingY * 0.99f);
}

TEST_F(WaterDraw, TexturedVerticesFollowTheGridShiftedByHalfTheNormal) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 4, .cellsY = 5, .textured = true}, device_.get());
  w->Update();
  // A tilted node: u moves by 0.5 * 0.6, v by 0.5 * 0.
  w->Cell(1, 2).normal = Vector3{0.6f, 0.0f, 0.8f};
  w->Draw(device_.get());
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 5; ++j) {
      for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(::testing::Message() << "strip " << i << " vertex " << 2 * j + r);
        const trace::TraceVertex& v = draws[i].vertices[2 * j + r];
        ASSERT_EQ(v.size(), 8u);
        // Node (1, 2) is shared by two strips: it is the right column of strip 0 and the left
        // column of strip 1, so both copies must show the shift.
        const bool tilted = i + r == 1 && j == 2;
        // Flat: u = column / 4 and v = row / 5, the real quotient rounded once.
        const float u = tilted ? 0.55f : static_cast<float>((i + r) / 4.0);
        EXPECT_EQ(Bits(v.Float(6)), Bits(u));
        EXPECT_EQ(Bits(v.Float(7)), Bits(static_cast<float>(j / 5.0)));
        EXPECT_EQ(v.Float(3), tilted ? 0.6f : 0.0f);
      }
    }
  }
  // The last column sits at u = 3 / 4: the texture spans the mesh once.
  EXPECT_EQ(draws[2].vertices[1].Float(6), 0.75f);
  EXPECT_EQ(CallsNamed(device_->Calls(), "SetFVF")[0].Int("FVF"), 0x112);
  EXPECT_EQ(CallsNamed(device_->Calls(), "SetStreamSource")[0].Int("Stride"), 32);
}

TEST_F(WaterDraw, DegenerateGrids) {
  {
    SCOPED_TRACE("one column: no strip");
    auto w = MakeSurface(SurfaceParams{.cellsX = 1, .cellsY = 6}, device_.get());
    w->Update();
    device_->ClearCalls();
    w->Draw(device_.get());
    // Without a pair of columns not even a lock may be made.
    EXPECT_TRUE(device_->Calls().empty());
  }
  {
    SCOPED_TRACE("one row: strips of two vertices and no triangle");
    auto w = MakeSurface(SurfaceParams{.cellsX = 4, .cellsY = 1}, device_.get());
    w->Update();
    device_->ClearCalls();
    w->Draw(device_.get());
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    // 2 * 1 - 2 = 0 triangles, yet each of the three strips still goes through its lock and draw
    // call.
    for (const TraceCall& d : draws) EXPECT_EQ(d.Int("PrimitiveCount"), 0);
    for (const TraceCall& lock : CallsNamed(device_->Calls(), "IDirect3DVertexBuffer9::Lock")) {
      EXPECT_EQ(lock.Int("SizeToLock"), 2 * 28);
    }
  }
}

// How a device fails the surface: no vertex buffer, a buffer that refuses
// to lock, or one whose lock reports success but gives no memory.
enum class Refusal { kBuffer, kLock, kNullLock };

// A vertex buffer whose lock fails one of those ways; it counts the locks
// and unlocks (an unlock without a lock is counted apart).
class RefusingBuffer : public IDirect3DVertexBuffer9 {
 public:
  explicit RefusingBuffer(Refusal refusal) : refusal_(refusal) {}
  ULONG AddRef() override { return ++refs; }
  // Only counts: the buffer is a member of its device, so it must not delete itself at zero.
  ULONG Release() override { return --refs; }
  HRESULT Lock(UINT, UINT, void** data, DWORD) override {
    *data = nullptr;
    // A refused lock is not counted, so locks holds successful ones only and can be matched
    // against unlocks.
    if (refusal_ != Refusal::kNullLock) return D3DERR_INVALIDCALL;
    ++locks;
    locked = true;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (!locked) {
      ++strayUnlocks;
      return D3DERR_INVALIDCALL;
    }
    locked = false;
    ++unlocks;
    return D3D_OK;
  }
  // Starts at the one reference that CreateVertexBuffer hands out. The type is unsigned, so a
  // release too many would wrap to a huge value rather than pass as 0.
  ULONG refs = 1;
  int locks = 0;
  int unlocks = 0;
  int strayUnlocks = 0;
  bool locked = false;

 private:
  Refusal refusal_;
};

class RefusingDevice : public IDirect3DDevice9 {
 public:
  explicit RefusingDevice(Refusal refusal) : buffer(refusal), refusal_(refusal) {}
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // State and draw methods share Count, so one total of zero rules them all out.
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return Count(); }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return Count(); }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return Count(); }
  HRESULT LightEnable(DWORD, BOOL) override { return Count(); }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return Count(); }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return Count(); }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return Count(); }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return Count(); }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return Count(); }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** out, HANDLE*) override {
    // Fails without writing to out, and neither outcome adds to calls, which therefore stays 0
    // through the surface's construction.
    if (refusal_ == Refusal::kBuffer) return E_OUTOFMEMORY;
    *out = &buffer;
    return D3D_OK;
  }
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT SetFVF(DWORD) override { return Count(); }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return Count(); }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return Count(); }

  RefusingBuffer buffer;
  int calls = 0;

 private:
  HRESULT Count() {
    ++calls;
    return D3D_OK;
  }
  Refusal refusal_;
};

TEST(WaterDrawRefused, NoBufferOrNoLockDrawsNothing) {
  struct Case {
    const char* name;
    Refusal refusal;
    int locksPerFrame;  // each one given back
  };
  const Case cases[] = {
      {"buffer refused", Refusal::kBuffer, 0},
      {"lock refused", Refusal::kLock, 0},
      // Nothing is written through the null pointer (the sanitizers would
      // see it), the lock is given back, and the frame draws no more.
      {"lock without memory", Refusal::kNullLock, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the surface, so the embedded buffer still exists when the surface releases
    // it.
    RefusingDevice device(c.refusal);
    auto w = MakeSurface(SurfaceParams{.cellsX = 6, .cellsY = 6}, &device);
    EXPECT_EQ(w->vertexBuffer != nullptr, c.refusal != Refusal::kBuffer);
    // The second frame shows that a failure leaves no lock behind and that the next frame tries
    // again.
    for (int frame = 1; frame <= 2; ++frame) {
      w->Update();
      w->Draw(&device);
      // Six columns would give five strips, but the frame ends at the first failure: the null lock
      // counts 1, then 2, not 5 and 10.
      EXPECT_EQ(device.buffer.locks, frame * c.locksPerFrame);
      EXPECT_EQ(device.buffer.unlocks, device.buffer.locks);
      EXPECT_FALSE(device.buffer.locked);
    }
    // Catches an Unlock that follows a refused Lock.
    EXPECT_EQ(device.buffer.strayUnlocks, 0);
    EXPECT_EQ(device.calls, 0);
    // Destroys the surface while the device is alive, so the reference count can be read
    // afterwards.
    w.reset();
    // Released only when it was handed out.
    EXPECT_EQ(device.buffer.refs, c.refusal == Refusal::kBuffer ? 1u : 0u);
  }
}

TEST(WaterDrawRefused, WithoutADeviceTheSurfaceStillMoves) {
  auto w = MakeSurface(SurfaceParams{.cellsX = 6, .cellsY = 6});
  EXPECT_EQ(w->vertexBuffer, nullptr);
  w->Cell(3, 3).height = 1.0f;
  w->Update();
  w->Draw(nullptr);
  // Node (3, 3) has all eight neighbours: -0.5 from elasticity and -8 from tension make -8.5, as
  // with a device.
  EXPECT_EQ(Bits(w->Cell(3, 3).velocity), Bits(-8.5f));
}

}  // namespace
}  // namespace rillora
