// tile_store.h — writing a tile drawn in a thread's scratch copy out to the
// target: rows of 32-bit words copied with streaming stores, whole aligned
// cache lines that need no read of the memory they replace. Included once
// per instruction set (kernels_*.cpp): the widest build stores a whole line
// at a time, which keeps the processor's write-combining buffers fuller
// than four 16-byte stores do.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "soft/isa.h"

namespace soft {
inline namespace SOFT_ISA {

// rows rows of words 32-bit values (a multiple of 16, so whole cache lines),
// row r from from + r * fromStride to to + r * toStride; both start on a
// cache line, and so does every row. The stores are not fenced: the caller
// runs _mm_sfence before another thread reads them.
inline void StreamRows(const uint32_t* from, size_t fromStride, uint32_t* to, size_t toStride, int words,
                       int rows) {
  for (int y = 0; y < rows; ++y, from += fromStride, to += toStride) {
    for (int x = 0; x < words; x += 16) {
#if defined(__AVX512F__)
      _mm512_stream_si512(reinterpret_cast<__m512i*>(to + x), _mm512_load_si512(from + x));
#elif defined(__AVX2__)
      for (int k = 0; k < 16; k += 8) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + x + k),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(from + x + k)));
      }
#else
      for (int k = 0; k < 16; k += 4) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + x + k),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(from + x + k)));
      }
#endif
    }
  }
}

}  // namespace SOFT_ISA
}  // namespace soft
