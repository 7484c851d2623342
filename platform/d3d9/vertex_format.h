// vertex_format.h — flexible vertex formats and primitive counts: where
// each element of a vertex lies, and how many vertices a draw reads.
//
// Memory order of an element list (every element a multiple of 4 bytes):
// position (XYZ 3 floats; XYZRHW and XYZW 4; XYZB1..XYZB5 3 floats and 1..5
// blend weights, the last of which may be a packed UBYTE4 or D3DCOLOR),
// normal (3 floats), point size (1 float), diffuse (D3DCOLOR), specular
// (D3DCOLOR), then up to 8 texture coordinate sets of 1 to 4 floats, their
// sizes in two bits each from bit 16 (0: 2 floats, 1: 3, 2: 4, 3: 1).
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"

namespace d3d9state {

constexpr int kMaxTexCoordSets = 8;

struct VertexLayout {
  bool valid = false;           // the bits name a format with a position
  bool pretransformed = false;  // D3DFVF_XYZRHW: x, y in pixels, z, 1/w
  // The fixed-function pipeline can draw it: a valid format whose position
  // is not XYZW (which only vertex shaders read). Blend weights are read
  // past, as with vertex blending off (its default).
  bool drawable = false;
  uint32_t size = 0;         // bytes per vertex
  int32_t positionWords = 0;  // 3 or 4
  int32_t blendWeights = 0;   // words after the position, before the normal
  bool packedLastWeight = false;
  int32_t normal = -1;  // byte offsets; -1 when absent
  int32_t pointSize = -1;
  int32_t diffuse = -1;
  int32_t specular = -1;
  int32_t texCount = 0;
  int32_t tex[kMaxTexCoordSets] = {};
  int32_t texComponents[kMaxTexCoordSets] = {};
};

// Decodes an FVF. Invalid: no position, reserved bits (bit 0, or bits 12
// to 15 beyond the packed-last-weight flags with blend weights), more than
// 8 coordinate sets, or a normal with XYZRHW.
VertexLayout DecodeFvf(DWORD fvf);

// The vertices a draw of `primitives` primitives of this type reads (0 for
// 0 primitives), or -1 when the type is not a D3DPRIMITIVETYPE.
int64_t VertexCount(D3DPRIMITIVETYPE type, UINT primitives);

}  // namespace d3d9state
