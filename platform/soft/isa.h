// isa.h — the namespace that keeps code built for different instruction
// sets apart. The kernels are compiled twice, for the x86-64 baseline and
// for AVX2 (kernels.h); every inline function and template that
// differs between the two lives in soft::SOFT_ISA, an inline namespace, so
// the linker never swaps one build's copy for the other's.
#pragma once

#if !defined(__x86_64__) || !defined(__SSE2__)
#error "the software device is built for x86-64, whose baseline has SSE2"
#endif

#if defined(__AVX2__)
#define SOFT_ISA isa_avx2
#else
#define SOFT_ISA isa_base
#endif

namespace soft {

// True when the processor runs AVX2 code, which the wide builds of the
// pixel, vertex and set-up loops need. Built for the baseline (isa.cpp).
bool ProcessorHasAvx2();

}  // namespace soft
