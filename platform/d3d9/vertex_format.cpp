// vertex_format.cpp — the FVF decoder and the vertex count of a draw.

#include "d3d9/vertex_format.h"

namespace d3d9state {
namespace {

constexpr DWORD kXyzw = 0x4002;
// Blend positions are the even values from here to kXyzB5, each step of 2 adding one weight.
constexpr DWORD kXyzB1 = 0x006;
constexpr DWORD kXyzB5 = 0x00E;
constexpr DWORD kLastBetaUbyte4 = 0x1000;
constexpr DWORD kLastBetaColour = 0x8000;

}  // namespace

// valid stays false until every check has passed. The early returns can leave other fields already
// filled in, so test valid before reading them.
VertexLayout DecodeFvf(DWORD fvf) {
  VertexLayout layout;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  DWORD allowed = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                  D3DFVF_TEXCOUNT_MASK;
  if (position == D3DFVF_XYZ) {
    layout.positionWords = 3;
  } else if (position == D3DFVF_XYZRHW) {
    layout.positionWords = 4;
    layout.pretransformed = true;
  } else if (position == kXyzw) {
    layout.positionWords = 4;
  } else if (position >= kXyzB1 && position <= kXyzB5 && (position & 1) == 0) {
    layout.positionWords = 3;
    // For example, position 0x00A gives (10 - 6) / 2 + 1 = 3 weights.
    layout.blendWeights = static_cast<int32_t>((position - kXyzB1) / 2 + 1);
    allowed |= kLastBetaUbyte4 | kLastBetaColour;
    layout.packedLastWeight = (fvf & (kLastBetaUbyte4 | kLastBetaColour)) != 0;
    // Both flags at once name no format.
    if ((fvf & kLastBetaUbyte4) && (fvf & kLastBetaColour)) return layout;
  } else {
    return layout;  // no position
  }
  const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // Only the low 16 bits are checked, since the high half holds coordinate sizes; sizes beyond
  // texCount are ignored. The count limit also keeps the loop below inside the tex arrays.
  if ((fvf & ~allowed & 0xFFFF) != 0 || texCount > kMaxTexCoordSets) return layout;
  if (layout.pretransformed && (fvf & D3DFVF_NORMAL)) return layout;

  uint32_t offset = 4u * static_cast<uint32_t>(layout.positionWords + layout.blendWeights);
  // Each present element takes the running offset and advances it, so the order of the calls is
  // the memory order.
  const auto place = [&offset](DWORD bit, DWORD fvfBits, int32_t* at, uint32_t bytes) {
    if ((fvfBits & bit) == 0) return;
    *at = static_cast<int32_t>(offset);
    offset += bytes;
  };
  place(D3DFVF_NORMAL, fvf, &layout.normal, 12);
  place(D3DFVF_PSIZE, fvf, &layout.pointSize, 4);
  place(D3DFVF_DIFFUSE, fvf, &layout.diffuse, 4);
  place(D3DFVF_SPECULAR, fvf, &layout.specular, 4);
  layout.texCount = static_cast<int32_t>(texCount);
  // XYZ, a normal and one set of 2 floats: the normal lies at 12, the set at 24, and size becomes
  // 32.
  for (DWORD k = 0; k < texCount; ++k) {
    static constexpr int32_t kComponents[4] = {2, 3, 4, 1};
    const int32_t components = kComponents[(fvf >> (16 + 2 * k)) & 3];
    layout.tex[k] = static_cast<int32_t>(offset);
    layout.texComponents[k] = components;
    offset += 4u * static_cast<uint32_t>(components);
  }
  layout.size = offset;
  layout.valid = true;
  layout.drawable = position != kXyzw;
  return layout;
}

int64_t VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  // Widened to 64 bits so that 3 * n cannot wrap for a large UINT.
  const int64_t n = primitives;
  int64_t count = -1;
  switch (type) {
    case D3DPT_POINTLIST: count = n; break;
    case D3DPT_LINELIST: count = 2 * n; break;
    case D3DPT_LINESTRIP: count = n + 1; break;
    case D3DPT_TRIANGLELIST: count = 3 * n; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: count = n + 2; break;
    default: break;
  }
  if (count < 0) return -1;
  // Without this, a strip or fan of 0 primitives would count 2 vertices. The type is tested first,
  // so an unknown one gives -1 even for 0 primitives.
  return n == 0 ? 0 : count;
}

}  // namespace d3d9state
