// kernels_avx2.cpp — the kernels built for AVX2 (eight lanes). The build
// gives this file alone -mavx2; the baseline code only calls into it on a
// processor that has AVX2 (kernels_base.cpp).

#include "soft/kernels.h"

#if !defined(__AVX2__)
#error "kernels_avx2.cpp is built with -mavx2"
#endif

#include "soft/plane_lanes.h"
#include "soft/screen_lanes.h"
#include "soft/tile_loop.h"
#include "soft/tile_store.h"
#include "soft/vertex_lanes.h"

namespace soft {

const Kernels& Avx2KernelTable() {
  static constexpr Kernels kTable{"avx2", &ProcessVertexLanes, &PrepareFours, &SetPlanes, &PickFill,
                                    &StreamRows};
  return kTable;
}

}  // namespace soft
