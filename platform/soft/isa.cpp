// isa.cpp — what the processor runs, asked once.

#include "soft/isa.h"

#include <cpuid.h>

#include <cstdint>

namespace soft {

bool ProcessorHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

namespace {

// The state components the operating system saves (XCR0), or 0 where it
// does not let programs read them.
uint64_t SavedState() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return 0;
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

bool ProcessorHasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    const bool instructions = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                              __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    // SSE, AVX, the mask registers and both halves of the 32 512-bit
    // registers (bits 1, 2, 5, 6, 7).
    constexpr uint64_t kZmmState = 0xE6;
    return instructions && (SavedState() & kZmmState) == kZmmState;
  }();
  return has;
}

}  // namespace soft
