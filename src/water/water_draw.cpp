// water_draw.cpp — the mesh on the device: cellsX - 1 triangle strips, one
// for each band between two neighbouring columns, through the surface's
// one-strip vertex buffer.
//
// Cost: one Lock, one fill of 2 * cellsY vertices, one Unlock and one draw
// call per strip; the vertex memory stays at one strip whatever the grid.
// Draw sets no transform, light, material or render state: it relies on the
// frame's scene set-up.
#include "water/water_surface.h"

namespace rillora {

namespace {

// Position of node (column, j) as the mesh draws it: offset times spacing,
// rounded, plus the lower bound, rounded.
void FillPosition(float* xyz, const WaterSurface& w, int32_t column, int32_t j, const WaterCell& cell) {
  const float ox = static_cast<float>(static_cast<double>(column) * w.spacingX);
  const float oy = static_cast<float>(static_cast<double>(j) * w.spacingY);
  xyz[0] = static_cast<float>(static_cast<double>(ox) + w.xMin);
  xyz[1] = static_cast<float>(static_cast<double>(oy) + w.yMin);
  xyz[2] = cell.height;
}

void FillVertex(WaterVertex& v, const WaterSurface& w, int32_t column, int32_t j, const WaterCell& cell) {
  float xyz[3];
  FillPosition(xyz, w, column, j, cell);
  v = WaterVertex{xyz[0], xyz[1], xyz[2], cell.normal.x, cell.normal.y, cell.normal.z, cell.colour};
}

// The texture follows the grid position, shifted by half the normal's x and
// y so that the image wobbles with the waves.
void FillVertex(WaterTexVertex& v, const WaterSurface& w, int32_t column, int32_t j, const WaterCell& cell) {
  float xyz[3];
  FillPosition(xyz, w, column, j, cell);
  const float u = static_cast<float>(static_cast<double>(column) / w.cellsX + 0.5 * cell.normal.x);
  const float t = static_cast<float>(static_cast<double>(j) / w.cellsY + 0.5 * cell.normal.y);
  v = WaterTexVertex{xyz[0], xyz[1], xyz[2], cell.normal.x, cell.normal.y, cell.normal.z, u, t};
}

}  // namespace

// Strip i runs (i, 0), (i + 1, 0), (i, 1), (i + 1, 1), ...: vertex 2j + r
// comes from node (i + r, j). Triangle k uses vertices k, k + 1, k + 2, which
// fixes the winding that culling sees.
template <typename Vertex>
void WaterSurface::FillStrip(Vertex* out, int32_t i) const {
  const WaterCell* left = cells[i].data();
  const WaterCell* right = cells[i + 1].data();
  for (int32_t j = 0; j < cellsY; ++j) {
    FillVertex(out[2 * j], *this, i, j, left[j]);
    FillVertex(out[2 * j + 1], *this, i + 1, j, right[j]);
  }
}

void WaterSurface::Draw(IDirect3DDevice9* device) {
  // Without a buffer (or a device) there is nothing to draw through.
  if (vertexBuffer == nullptr || device == nullptr || cellsX < 2) return;
  const UINT stride = VertexStride();
  const UINT size = static_cast<UINT>(cellsY) * 2u * stride;
  const UINT primitives = 2u * static_cast<UINT>(cellsY) - 2u;
  for (int32_t i = 0; i + 1 < cellsX; ++i) {
    void* data = nullptr;
    // A buffer that cannot be locked draws nothing more this frame. A lock
    // that reports success without memory is still a lock: it is given back.
    if (FAILED(vertexBuffer->Lock(0, size, &data, 0))) return;
    if (data == nullptr) {
      vertexBuffer->Unlock();
      return;
    }
    if (textured) {
      FillStrip(static_cast<WaterTexVertex*>(data), i);
    } else {
      FillStrip(static_cast<WaterVertex*>(data), i);
    }
    vertexBuffer->Unlock();
    device->SetFVF(VertexFvf());
    device->SetStreamSource(0, vertexBuffer.Get(), 0, stride);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, primitives);
  }
}

}  // namespace rillora
