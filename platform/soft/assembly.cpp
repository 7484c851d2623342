// assembly.cpp — primitive assembly (see assembly.h). The common triangle,
// solid and inside the guard band, goes straight to set-up; the others are
// clipped first, or drawn as their edges or corners.

#include "soft/assembly.h"

#include "soft/clip.h"
#include "soft/setup.h"

namespace soft {
namespace {

// Sets up a clipped triangle (all three vertices inside the clip volume).
void EmitTriangle(const AssemblyContext& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                  PrimitiveList& queue) {
  QueueTriangle(ctx, ToScreen(ctx, a), ToScreen(ctx, b), ToScreen(ctx, c), queue);
}

void EmitClippedLine(const AssemblyContext& ctx, ClipVertex a, ClipVertex b, const GuardBand& g,
                     PrimitiveList& queue) {
  if (!ClipSegment(&a, &b, g) || !Usable(a) || !Usable(b)) return;
  QueueLine(ctx, ToScreen(ctx, a), ToScreen(ctx, b), queue);
}

// The triangles that are clipped, or drawn as lines or points: everything
// but the common solid triangle inside the guard band.
void SubmitClippedOrOutline(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                            const PreparedVertex& c, PrimitiveList& queue) {
  const uint32_t ca = a.outcode;
  const uint32_t cb = b.outcode;
  const uint32_t cc = c.outcode;
  const bool inside = (ca | cb | cc) == 0;
  const GuardBand g = GuardFor(ctx);

  if (ctx.fillMode == D3DFILL_SOLID) {
    ClipVertex poly[kMaxPolygon] = {a.clip, b.clip, c.clip};
    const int n = ClipPolygon(poly, 3, ca | cb | cc, g);
    if (!AllUsable(poly, n)) return;
    for (int k = 1; k + 1 < n; ++k) EmitTriangle(ctx, poly[0], poly[k], poly[k + 1], queue);
    return;
  }

  // Wireframe and point modes cull on the winding the triangle shows on
  // screen (of its visible part when clipped), then draw its own edges or
  // corners.
  int64_t area2 = 0;
  if (inside) {
    area2 = Area2(a.screen, b.screen, c.screen);
  } else {
    ClipVertex poly[kMaxPolygon] = {a.clip, b.clip, c.clip};
    const int n = ClipPolygon(poly, 3, ca | cb | cc, g);
    if (n < 3 || !AllUsable(poly, n)) return;
    const ScreenVertex s0 = ToScreen(ctx, poly[0]);
    for (int k = 1; k + 1 < n; ++k) area2 += Area2(s0, ToScreen(ctx, poly[k]), ToScreen(ctx, poly[k + 1]));
  }
  if (Culled(ctx.cullMode, area2)) return;

  if (ctx.fillMode == D3DFILL_POINT) {
    SubmitPoint(ctx, a, queue);
    SubmitPoint(ctx, b, queue);
    SubmitPoint(ctx, c, queue);
    return;
  }
  SubmitLine(ctx, a, b, queue);
  SubmitLine(ctx, b, c, queue);
  SubmitLine(ctx, c, a, queue);
}

}  // namespace

void SubmitTriangle(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b,
                    const PreparedVertex& c, PrimitiveList& queue) {
  // Invalid vertices have every outcode bit set, so they never take the
  // common path: solid and inside the guard band.
  if ((a.outcode | b.outcode | c.outcode) == 0 && ctx.fillMode == D3DFILL_SOLID) {
    QueueTriangle(ctx, a.screen, b.screen, c.screen, queue);
    return;
  }
  if (!a.clip.valid || !b.clip.valid || !c.clip.valid) return;
  if (a.outcode & b.outcode & c.outcode) return;  // wholly outside one plane
  SubmitClippedOrOutline(ctx, a, b, c, queue);
}

void SubmitLine(const AssemblyContext& ctx, const PreparedVertex& a, const PreparedVertex& b, PrimitiveList& queue) {
  if (!a.clip.valid || !b.clip.valid || (a.outcode & b.outcode)) return;
  if ((a.outcode | b.outcode) == 0) {
    QueueLine(ctx, a.screen, b.screen, queue);
    return;
  }
  EmitClippedLine(ctx, a.clip, b.clip, GuardFor(ctx), queue);
}

void SubmitPoint(const AssemblyContext& ctx, const PreparedVertex& a, PrimitiveList& queue) {
  if (a.outcode == 0) QueueLine(ctx, a.screen, a.screen, queue);
}

void Assemble(const AssemblyContext& assembly, bool flat, D3DPRIMITIVETYPE type, UINT primitives,
              const PreparedVertex* v, PrimitiveList& out) {
  auto triangle = [&](UINT i0, UINT i1, UINT i2, UINT first) {
    if (!flat) {
      SubmitTriangle(assembly, v[i0], v[i1], v[i2], out);
      return;
    }
    // Flat shading: every corner takes the colours of the first vertex.
    PreparedVertex c[3] = {v[i0], v[i1], v[i2]};
    for (PreparedVertex& x : c) CopyColours(assembly, v[first], &x);
    SubmitTriangle(assembly, c[0], c[1], c[2], out);
  };
  switch (type) {
    case D3DPT_TRIANGLELIST:
      for (UINT k = 0; k < primitives; ++k) triangle(3 * k, 3 * k + 1, 3 * k + 2, 3 * k);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Odd triangles swap their first two vertices so every triangle of
      // the strip keeps the winding of the first.
      for (UINT k = 0; k < primitives; ++k) {
        if (k % 2 == 0) {
          triangle(k, k + 1, k + 2, k);
        } else {
          triangle(k + 1, k, k + 2, k);
        }
      }
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT k = 0; k < primitives; ++k) triangle(0, k + 1, k + 2, k + 1);
      break;
    case D3DPT_LINELIST:
      for (UINT k = 0; k < primitives; ++k) SubmitLine(assembly, v[2 * k], v[2 * k + 1], out);
      break;
    case D3DPT_LINESTRIP:
      for (UINT k = 0; k < primitives; ++k) SubmitLine(assembly, v[k], v[k + 1], out);
      break;
    default:  // D3DPT_POINTLIST
      for (UINT k = 0; k < primitives; ++k) SubmitPoint(assembly, v[k], out);
      break;
  }
}

}  // namespace soft
