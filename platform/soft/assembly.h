// assembly.h — primitive assembly: walks a draw's primitives over its
// prepared vertices, and sends each to clipping (when it crosses the clip
// volume) and set-up, drawn as the fill mode and shade mode say.
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"
#include "soft/geometry_types.h"
#include "soft/screen.h"

namespace soft {

// Assembles `primitives` primitives of `type` from v (as many vertices as
// the type needs) into out. Flat shading gives every corner of a triangle
// the colours of its first vertex.
void Assemble(const AssemblyContext& ctx, bool flat, D3DPRIMITIVETYPE type, UINT primitives,
              const PreparedVertex* v, PrimitiveList& out);

// Clips, culls, sets up and queues one triangle, drawn as the fill mode
// says: solid, its edges as lines, or its corners as points. Triangles with
// an invalid vertex are dropped.
void SubmitTriangle(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                    const PreparedVertex& c, PrimitiveList& queue);

// Clips and queues one line from a to b, both end pixels included.
void SubmitLine(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b, PrimitiveList& queue);

// Queues one pixel-sized point when the vertex is inside the clip volume.
void SubmitPoint(const AssemblyContext& ctx, const PreparedVertex& a, PrimitiveList& queue);

}  // namespace soft
