// geometry_types.h — what the geometry stages of a draw share: the context
// of the draw they work under (AssemblyContext) and the list of set-up
// primitives they produce (PrimitiveList), which the tile queue then reads
// where it is.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "soft/kernels.h"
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
  // The device's kernels (kernels.h), which set-up and screen mapping run;
  // every table gives the same bits.
  const Kernels* kernels = &BestKernels();
};

}  // namespace soft
