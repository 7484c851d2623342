// vertex_batch.h — the paths behind ProcessVertices, for the device and for
// the tests that hold them equal.
//
// The scalar loop handles every pipeline one vertex at a time. The lane loop
// (vertex_lanes.h) transforms and lights kLanes vertices at once for every
// pipeline with untransformed positions; it is built for the x86-64 baseline
// (four lanes) and, where the processor has it, for AVX2 (eight lanes). All
// three give the same ClipVertex bits for every input: each lane does the
// scalar loop's IEEE operations in the scalar loop's order.
#pragma once

#include <cstdint>

#include "soft/pipeline_types.h"
#include "soft/vertex_stage.h"

namespace soft {

// The reference: one vertex at a time, any pipeline.
void ProcessVerticesScalar(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride, uint32_t count,
                           ClipVertex* out);

// Whether the lane loops take this pipeline (everything but pretransformed
// vertices, which keep the scalar loop).
bool LanesHandle(const VertexPipeline& pipe);

// A lane loop: the whole count, whole groups of lanes and then the rest by
// the scalar loop. Only for pipelines LanesHandle accepts.
using VertexLanesFn = void (*)(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride, uint32_t count,
                               ClipVertex* out);

enum class VertexPath { kScalar, kBaseLanes, kWideLanes };

// Runs one path on its own, for tests: kBaseLanes and kWideLanes fall back to
// the scalar loop where LanesHandle refuses; false (nothing written) when the
// path is not available on this processor or build.
bool ProcessVerticesOn(VertexPath path, const VertexPipeline& pipe, const uint8_t* data, uint32_t stride,
                       uint32_t count, ClipVertex* out);

}  // namespace soft
