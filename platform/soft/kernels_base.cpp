// kernels_base.cpp — the kernels built for the x86-64 baseline (SSE2, four
// lanes), and the choice of table for the processor.

#include "soft/kernels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soft/plane_lanes.h"
#include "soft/screen_lanes.h"
#include "soft/tile_loop.h"
#include "soft/tile_store.h"
#include "soft/vertex_lanes.h"

namespace soft {

// Defined in kernels_avx2.cpp (built with -mavx2) and kernels_avx512.cpp
// (built with AVX-512); call only on a processor that runs them.
const Kernels& Avx2KernelTable();
const Kernels& Avx512KernelTable();

const Kernels& BaselineKernels() {
  static constexpr Kernels kTable{"baseline", &ProcessVertexLanes, &PrepareFours, &SetPlanes, &PickFill,
                                    &StreamRows};
  return kTable;
}

// The check comes first because the table function is itself built with AVX2, so even calling it
// needs a processor that runs those instructions.
const Kernels* Avx2Kernels() { return ProcessorHasAvx2() ? &Avx2KernelTable() : nullptr; }

const Kernels* Avx512Kernels() { return ProcessorHasAvx512() ? &Avx512KernelTable() : nullptr; }

// Fills out widest first, with null for a table this processor cannot run; KernelsNamed depends on
// that order.
void ListKernels(NamedKernels out[kKernelTableCount]) {
  out[0] = {"avx512", Avx512Kernels()};
  out[1] = {"avx2", Avx2Kernels()};
  out[2] = {"baseline", &BaselineKernels()};
}

// Always returns a runnable table. problem must not be null: it is cleared first, and stays empty
// unless wanted names a table that is unknown or cannot run here.
const Kernels& KernelsNamed(const char* wanted, std::string* problem) {
  NamedKernels tables[kKernelTableCount];
  ListKernels(tables);
  const Kernels* widest = &BaselineKernels();
  // Going from last to first lets the widest runnable table win: with AVX2 but no AVX-512, widest
  // goes from baseline to avx2 and stays there.
  for (int k = kKernelTableCount - 1; k >= 0; --k) {
    if (tables[k].kernels != nullptr) widest = tables[k].kernels;
  }
  problem->clear();
  if (wanted == nullptr || *wanted == '\0') return *widest;
  for (const NamedKernels& t : tables) {
    // The match is exact and case-sensitive, so "AVX2" ends in the unknown-name message below.
    if (std::strcmp(wanted, t.name) != 0) continue;
    if (t.kernels != nullptr) return *t.kernels;
    *problem = std::string("RILLORA_SOFT_KERNELS=") + wanted + ": this processor does not run those kernels; using " +
               widest->name;
    return *widest;
  }
  *problem = std::string("RILLORA_SOFT_KERNELS=") + wanted + ": not one of avx512, avx2, baseline; using " +
             widest->name;
  return *widest;
}

const Kernels& BestKernels() {
  // The static initializer runs once, even with several threads calling, so later changes to the
  // environment have no effect and a problem is printed at most once.
  static const Kernels& best = [] () -> const Kernels& {
    std::string problem;
    const Kernels& chosen = KernelsNamed(std::getenv("RILLORA_SOFT_KERNELS"), &problem);
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    return chosen;
  }();
  return best;
}

}  // namespace soft
