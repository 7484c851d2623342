// draw_state.h — the states a draw is made under, derived from the device's
// recorded Direct3D state once per change: the DrawState the pixel loops
// read, and the geometry state (vertex pipeline, assembly context) of the
// draw's transform, clipping and set-up.
#pragma once

#include "soft/draw_stream.h"
#include "soft/pipeline_types.h"
#include "soft/resources.h"
#include "soft/vertex_stage.h"

namespace soft {

// The pixel loops' state under `state`, with texture the stage-0 texture
// bound (or null). When the draw samples it, the state holds a reference
// on it (DrawState::heldTexture) that its owner releases.
DrawState CompileDrawState(const DeviceState& state, SoftTexture* texture);

// The geometry state of draws of vertices laid out as `layout` under
// `state`, drawn with ds into a width x height target with the device's
// kernels. The assembly's drawState is left for the caller.
void CompileGeometry(const DeviceState& state, const VertexLayout& layout, const DrawState& ds, int width,
                     int height, const Kernels& kernels, DrawGeometry* g);

}  // namespace soft
