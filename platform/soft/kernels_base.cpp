// kernels_base.cpp — the kernels built for the x86-64 baseline (SSE2, four
// lanes), and the choice of table for the processor.

#include "soft/kernels.h"

#include "soft/plane_lanes.h"
#include "soft/screen_lanes.h"
#include "soft/tile_loop.h"
#include "soft/vertex_lanes.h"

namespace soft {

// Defined in kernels_avx2.cpp, built with -mavx2; call only on a processor
// with AVX2.
const Kernels& Avx2KernelTable();

const Kernels& BaselineKernels() {
  static constexpr Kernels kTable{"baseline", &ProcessVertexLanes, &PrepareFours, &SetPlanes, &PickFill};
  return kTable;
}

const Kernels* Avx2Kernels() { return ProcessorHasAvx2() ? &Avx2KernelTable() : nullptr; }

const Kernels& BestKernels() {
  static const Kernels& best = Avx2Kernels() != nullptr ? *Avx2Kernels() : BaselineKernels();
  return best;
}

}  // namespace soft
