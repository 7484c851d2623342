// The software device allocates nothing per frame once it has drawn a few
// frames: the plug-in is run in-process on it, as a host runs it, and every
// operator new made on any thread while frames are drawn and read is
// counted.
//
// This file replaces the global operator new and delete for the whole test
// program. They pass every call on to malloc and free and only count while
// a test switches counting on, so the other tests see the usual allocator.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/exports.h"
#include "plugin_host_support.h"
#include "soft_test_support.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* p = AllocateAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAlignedOrThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAlignedOrThrow(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace soft_test;

struct AllocationRun {
  const char* preset;
  int threads;
};

// Allocations made while `counted` frames are drawn and read after `warmUp`
// frames, or -1 when the plug-in could not be started.
long AllocationsPerRun(const AllocationRun& run, int warmUp, int counted) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  DevicePtr device = MakeDevice(kWidth, kHeight, run.threads);
  std::srand(5);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(device.get(), kWidth, kHeight);
  if (Create(nullptr, &props) != rillora::kStatusCreated) return -1;
  int32_t index = plugin_host::PresetIndex(run.preset);
  if (index < 0) {
    Destroy();
    return -1;
  }
  SetSetting("preset", &index);
  callbacks.Start();
  uint32_t sink = 0;
  auto frame = [&] {
    device->ClearTarget(0xFF000000u);
    callbacks.Render();
    sink += device->Pixels()[kWidth * kHeight / 2 + kWidth / 2];
  };
  for (int k = 0; k < warmUp; ++k) frame();
  gAllocations.store(0);
  gCounting.store(true);
  for (int k = 0; k < counted; ++k) frame();
  gCounting.store(false);
  const long made = gAllocations.load();
  Stop();
  Destroy();
  EXPECT_NE(sink, 1u);  // keeps the reads
  return made;
}

TEST(SoftAllocation, SteadyFramesAllocateNothing) {
  // The default preset without a texture and a textured one (its texture is
  // loaded once, at the start), each on one thread and on several.
  const AllocationRun runs[] = {{"Calm", 1}, {"Calm", 6}, {"Pebbles", 1}, {"Pebbles", 6}};
  for (const AllocationRun& run : runs) {
    SCOPED_TRACE(testing::Message() << run.preset << " on " << run.threads << " threads");
    const long made = AllocationsPerRun(run, 30, 30);
    ASSERT_GE(made, 0) << "the plug-in did not start with preset " << run.preset;
    EXPECT_EQ(made, 0) << "allocations over 30 frames";
  }
}

}  // namespace
