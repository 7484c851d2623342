// vertex_lanes.cpp — the lane loop of the vertex stage for the x86-64
// baseline (four lanes).

#include "soft/vertex_lanes.h"

namespace soft {

VertexLanesFn BaseVertexLanes() { return &ProcessVertexLanes; }

}  // namespace soft
