// Update allocates nothing once the surface has taken its first step: every
// operator new in this test program is counted, and a run of frames must
// not add to the count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "water/water_test_support.h"

namespace {

std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace rillora {
namespace {

using testing::MakeSurface;
using testing::SurfaceParams;

TEST(WaterStepAllocation, FramesAfterTheFirstAllocateNothing) {
  const SurfaceParams paramSets[] = {SurfaceParams{.cellsX = 57, .cellsY = 43}, SurfaceParams{.cellsX = 1, .cellsY = 9},
                                     SurfaceParams{.cellsX = 200, .cellsY = 200}};
  for (const SurfaceParams& params : paramSets) {
    auto w = MakeSurface(params);
    w->Cell(params.cellsX / 2, params.cellsY / 2).height = 1.0f;
    w->Update();  // sizes the working columns
    const long before = allocations.load();
    for (int frame = 0; frame < 20; ++frame) {
      w->DisturbPoint(0.0f, 0.0f, 2.0f, -0.5f, 0xFF2040A0u);
      w->Update();
    }
    EXPECT_EQ(allocations.load(), before) << params.cellsX << " x " << params.cellsY;
  }
}

}  // namespace
}  // namespace rillora
