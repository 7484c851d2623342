// setup.h — from clip-space vertices to set-up primitives: clipping, the
// perspective divide and viewport mapping, culling, and the edge equations
// and attribute planes of each triangle (or the end points of each line).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "soft/pipeline_types.h"

namespace soft {

// Default-initialises what it constructs without arguments: a set-up
// triangle is written in place in the list's storage, all its fields by
// set-up, so zeroing it first would be wasted stores.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The primitives one draw call sets up, in the order they are drawn.
struct PrimitiveList {
  std::vector<TriangleSetup, UninitialisedAllocator<TriangleSetup>> triangles;
  std::vector<LineSetup> lines;
  void AddTriangle(const TriangleSetup& t) { triangles.push_back(t); }
  // A new last triangle, its fields left for the caller to write.
  TriangleSetup* NewTriangle() { return &triangles.emplace_back(); }
  void AddLine(const LineSetup& l) { lines.push_back(l); }
  void Clear() {
    triangles.clear();
    lines.clear();
  }
};

// What set-up needs to know about the current draw.
struct AssemblyContext {
  int width = 0;               // render target size in pixels
  int height = 0;
  uint32_t cullMode = D3DCULL_CCW;
  uint32_t fillMode = D3DFILL_SOLID;
  uint32_t drawState = 0;      // index of the draw's DrawState in the queue
  uint32_t planeMask = 0;      // planes the draw interpolates
  // When MAGFILTER and MINFILTER differ, set-up decides per primitive which
  // applies, from the texel-to-pixel ratio at its centre.
  bool chooseFilter = false;
  float textureWidth = 0.0f;
  float textureHeight = 0.0f;
  // Use the widest vector build the processor runs (AVX2) for the planes;
  // off, the baseline one. The set-up is the same bit for bit.
  bool wideLanes = true;
};

// A vertex mapped to the screen: position in pixels, snapped position in
// 1/256 pixel, and the planes' values there (1/w, depth, attr / w), 0 on
// the planes the draw does not use. q[kPlaneCount] is padding, always 0, so
// the planes load in whole fours.
struct ScreenVertex {
  float sx, sy;
  int32_t fx, fy;
  float q[kPlaneCount + 1];
  bool alphaOne;  // the diffuse alpha is exactly 1
};

ScreenVertex ToScreen(const AssemblyContext& ctx, const ClipVertex& v);

// A vertex ready for assembly: its clip-space form, which clip planes it is
// outside of, and (when inside all of them) its screen form, computed once
// however many primitives share it.
struct PreparedVertex {
  ClipVertex clip;
  uint32_t outcode;
  ScreenVertex screen;
};

void PrepareVertices(const AssemblyContext& ctx, const ClipVertex* in, uint32_t count, PreparedVertex* out);

// Gives v the colours of from (flat shading).
void CopyColours(const AssemblyContext& ctx, const PreparedVertex& from, PreparedVertex* v);

// Clips, culls, sets up and queues one triangle, drawn as the fill mode
// says: solid, its edges as lines, or its corners as points. Triangles with
// an invalid vertex are dropped.
void SubmitTriangle(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                    const PreparedVertex& c, PrimitiveList& queue);

// Clips and queues one line from a to b, both end pixels included.
void SubmitLine(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b, PrimitiveList& queue);

// Queues one pixel-sized point when the vertex is inside the clip volume.
void SubmitPoint(const AssemblyContext& ctx, const PreparedVertex& a, PrimitiveList& queue);

// Builds the set-up of a triangle given on screen; false when it covers no
// pixel centre of the target or is culled (*out may have been written).
// Exposed for tests.
bool SetupTriangle(const AssemblyContext& ctx, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c, TriangleSetup* out);

}  // namespace soft
