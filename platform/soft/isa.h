// isa.h — the namespace that keeps code built for different instruction
// sets apart. The kernels are compiled three times, for the x86-64 baseline,
// for AVX2 and for AVX-512 (kernels.h); every inline function and template
// that differs between the builds lives in soft::SOFT_ISA, an inline
// namespace, so the linker never swaps one build's copy for the other's.
#pragma once

#if !defined(__x86_64__) || !defined(__SSE2__)
#error "the software device is built for x86-64, whose baseline has SSE2"
#endif

#if defined(__AVX512F__)
#if !defined(__AVX512BW__) || !defined(__AVX512DQ__) || !defined(__AVX512VL__)
#error "the AVX-512 build of the kernels needs AVX-512 F, BW, DQ and VL together"
#endif
#define SOFT_ISA isa_avx512
#elif defined(__AVX2__)
#define SOFT_ISA isa_avx2
#else
#define SOFT_ISA isa_base
#endif

namespace soft {

// True when the processor runs AVX2 code, which the wide builds of the
// pixel, vertex and set-up loops need. Built for the baseline (isa.cpp).
bool ProcessorHasAvx2();

// True when the processor runs the AVX-512 build (F, BW, DQ and VL) and the
// operating system saves the mask and 512-bit registers across switches.
bool ProcessorHasAvx512();

}  // namespace soft
