// vertex_format_test.cpp — the shared FVF decoder, the vertex count of a
// draw, and the reference-counting helpers.

#include <gtest/gtest.h>

#include <vector>

#include "d3d9/com_ptr.h"
#include "d3d9/vertex_format.h"

namespace {

using d3d9state::DecodeFvf;
using d3d9state::VertexLayout;

// Checks how a vertex format code is turned into byte offsets, how many vertices a draw reads, and
// how the smart pointers count references. The first two are table-driven: a row gives the input
// and the expected result, and its name or values are printed when it fails. The pointer tests
// share an object that raises a counter in its destructor, so they can see both the count while it
// lives and the moment it is destroyed.
struct FormatCase {
  const char* name;
  DWORD fvf;
  // The two differ for a position with w: its layout is known and has a size, but it cannot be
  // drawn.
  bool valid, drawable;
  uint32_t size;
  // Byte offsets from the start of the vertex; -1 means that the format lacks the element.
  int32_t normal, pointSize, diffuse, specular;
  std::vector<int32_t> tex;  // offsets of the coordinate sets
};

TEST(VertexFormat, ElementsLieInMemoryOrder) {
  // Offsets are running sums of the sizes before them. With every element: position 12, normal 12,
  // point size 4, two colours of 4 each and two coordinate sets of 8 each give 52. From bit 16 up,
  // two bits per set choose its size; left at 0 they mean two floats.
  const FormatCase cases[] = {
      {"water colour", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, true, true, 28, 12, -1, 24, -1, {}},
      {"water texture", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, true, true, 32, 12, -1, -1, -1, {24}},
      {"every element", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x200, true,
       true, 52, 12, 24, 28, 32, {36, 44}},
      {"transformed", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, true, true, 28, -1, -1, 16, -1, {20}},
      // Sizes: set 0 three floats (1), set 1 one float (3), set 2 four (2).
      {"coordinate sizes", D3DFVF_XYZ | 0x300 | (1u << 16) | (3u << 18) | (2u << 20), true, true, 12 + 12 + 4 + 16,
       -1, -1, -1, -1, {12, 24, 28}},
      // Two blend weights, the last a packed D3DCOLOR.
      {"blend weights", 0x008 | 0x8000 | D3DFVF_NORMAL | D3DFVF_DIFFUSE, true, true, 12 + 8 + 12 + 4, 20, -1, 32, -1,
       {}},
      {"position with w", 0x4002 | D3DFVF_DIFFUSE, true, false, 20, -1, -1, 16, -1, {}},
      {"no position", D3DFVF_DIFFUSE, false, false, 0, -1, -1, -1, -1, {}},
      {"reserved bit 0", D3DFVF_XYZ | 0x1, false, false, 0, -1, -1, -1, -1, {}},
      {"packed weight without weights", D3DFVF_XYZ | 0x1000, false, false, 0, -1, -1, -1, -1, {}},
      {"nine coordinate sets", D3DFVF_XYZ | 0x900, false, false, 0, -1, -1, -1, -1, {}},
      {"normal with a transformed position", D3DFVF_XYZRHW | D3DFVF_NORMAL, false, false, 0, -1, -1, -1, -1, {}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VertexLayout l = DecodeFvf(c.fvf);
    EXPECT_EQ(l.valid, c.valid);
    EXPECT_EQ(l.drawable, c.drawable);
    // For a refused format just the two flags are compared; the offsets and size in its row are
    // placeholders.
    if (!c.valid) continue;
    EXPECT_EQ(l.size, c.size);
    EXPECT_EQ(l.normal, c.normal);
    EXPECT_EQ(l.pointSize, c.pointSize);
    EXPECT_EQ(l.diffuse, c.diffuse);
    EXPECT_EQ(l.specular, c.specular);
    // Fatal on a mismatch, because the loop below indexes the decoded sets by the expected count.
    ASSERT_EQ(l.texCount, static_cast<int32_t>(c.tex.size()));
    for (size_t k = 0; k < c.tex.size(); ++k) EXPECT_EQ(l.tex[k], c.tex[k]) << "set " << k;
  }
}

TEST(VertexFormat, VerticesReadByEachPrimitiveType) {
  struct Case {
    D3DPRIMITIVETYPE type;
    UINT primitives;
    // 64 bits wide because three times the largest UINT is 12884901885, far beyond 32 bits.
    int64_t vertices;
  };
  // Lists multiply, strips and fans add: 5 triangles are 15 vertices as a list and 7 as a strip.
  // Zero primitives read 0 vertices, not 2, and an unknown type gives -1 even when the primitive
  // count is 0.
  const Case cases[] = {
      {D3DPT_POINTLIST, 5, 5},       {D3DPT_LINELIST, 5, 10},         {D3DPT_LINESTRIP, 5, 6},
      {D3DPT_TRIANGLELIST, 5, 15},   {D3DPT_TRIANGLESTRIP, 5, 7},     {D3DPT_TRIANGLEFAN, 5, 7},
      {D3DPT_TRIANGLESTRIP, 0, 0},   {D3DPT_TRIANGLELIST, 0xFFFFFFFFu, 3ll * 0xFFFFFFFFu},
      {static_cast<D3DPRIMITIVETYPE>(0), 1, -1}, {static_cast<D3DPRIMITIVETYPE>(7), 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d3d9state::VertexCount(c.type, c.primitives), c.vertices) << c.type << " x " << c.primitives;
  }
}

// A counted object that reports its count at destruction.
class Counted final : public d3d9state::RefCounted<IUnknownLike> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}

 private:
  // Private, so the object can neither live on the stack nor be deleted directly by a test; it
  // goes when its last reference is released. The counter it points to must outlive it.
  ~Counted() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(ComPtr, HoldsExactlyOneReference) {
  int destroyed = 0;
  Counted* raw = new Counted(&destroyed);
  {
    auto owner = d3d9state::ComPtr<Counted>::Attach(raw);  // takes the creation reference
    EXPECT_EQ(raw->RefCount(), 1u);
    d3d9state::ComPtr<Counted> copy = owner;
    EXPECT_EQ(raw->RefCount(), 2u);
    copy = copy;  // self-assignment keeps the count
    EXPECT_EQ(raw->RefCount(), 2u);
    copy.Reset(raw);  // resetting to the same object too
    EXPECT_EQ(raw->RefCount(), 2u);
    // A move hands the reference over: the source becomes null and the count stays at 2.
    d3d9state::ComPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(raw->RefCount(), 2u);
    // Drops the reference of the moved pointer, leaving that of owner, whose end of scope destroys
    // the object.
    moved.Reset();
    EXPECT_EQ(raw->RefCount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ComPtr, BindingHoldsWithoutTheVirtualCalls) {
  int destroyed = 0;
  Counted* raw = new Counted(&destroyed);
  {
    d3d9state::Binding<Counted> binding;
    // Set adds a reference of its own, unlike Attach: the count is now 2.
    binding.Set(raw);
    EXPECT_EQ(raw->Release(), 1u);  // the creation reference goes; the binding's stays
    // Setting the same object again while the binding holds the last reference. Releasing the old
    // one before taking the new one would destroy the object here.
    binding.Set(raw);
    EXPECT_EQ(raw->RefCount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
