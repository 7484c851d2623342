// kernels_avx512.cpp — the kernels built for AVX-512 (sixteen lanes). The
// build gives this file alone -mavx512f -mavx512bw -mavx512dq -mavx512vl;
// the baseline code only calls into it on a processor and system that run
// them (kernels_base.cpp).

#include "soft/kernels.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512DQ__) || !defined(__AVX512VL__)
#error "kernels_avx512.cpp is built with -mavx512f -mavx512bw -mavx512dq -mavx512vl"
#endif

#include "soft/plane_lanes.h"
#include "soft/screen_lanes.h"
#include "soft/tile_loop.h"
#include "soft/tile_store.h"
#include "soft/vertex_lanes.h"

namespace soft {

const Kernels& Avx512KernelTable() {
  static constexpr Kernels kTable{"avx512", &ProcessVertexLanes, &PrepareFours, &SetPlanes, &PickFill,
                                    &StreamRows};
  return kTable;
}

}  // namespace soft
