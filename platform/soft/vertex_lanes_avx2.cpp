// vertex_lanes_avx2.cpp — the lane loop of the vertex stage built for AVX2
// (eight lanes). The build adds -mavx2 to this file alone on x86-64;
// elsewhere it has no loop and the baseline one runs.

#include "soft/vertex_lanes.h"

namespace soft {

#if defined(__AVX2__)
VertexLanesFn WideVertexLanes() { return &ProcessVertexLanes; }
#else
VertexLanesFn WideVertexLanes() { return nullptr; }
#endif

}  // namespace soft
