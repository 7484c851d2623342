// water_surface.cpp — building and destroying the water grid, and the mapping
// from world points to nodes.
#include "water/water_surface.h"

#include <cstddef>
#include <limits>


namespace rillora {

namespace {

// Node count along one axis; a count below 1 leaves that axis empty.
int32_t AxisCount(int32_t count) { return count < 1 ? 0 : count; }

// (hi - lo, rounded to float) / count, rounded to float; 0 on an empty axis.
float AxisSpacing(float lo, float hi, int32_t count) {
  if (count < 1) return 0.0f;
  const float extent = hi - lo;
  return static_cast<float>(static_cast<double>(extent) / count);
}

// Index of a coordinate along one axis: 0 at or below lo, count - 1 at or
// above hi, else trunc(count * (v - lo) / (hi - lo)) evaluated without
// rounding to float. A NaN coordinate maps to 0; the result never leaves
// 0 .. count - 1 (count >= 1).
int32_t AxisIndex(float v, float lo, float hi, int32_t count) {
  if (v <= lo) return 0;
  if (v >= hi) return count - 1;
  const double q = count * (static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo);
  if (!(q >= 0.0)) return 0;
  if (q >= count) return count - 1;
  return static_cast<int32_t>(q);
}

}  // namespace

WaterSurface::WaterSurface(IDirect3DDevice9* device, float x0, float x1, float y0, float y1, int32_t nx, int32_t ny, float rest,
                           float e, float v, float t, bool tex)
    : xMin(x0),
      yMin(y0),
      xMax(x1),
      yMax(y1),
      cellsX(AxisCount(nx)),
      cellsY(AxisCount(ny)),
      restLevel(rest),
      spacingX(AxisSpacing(x0, x1, cellsX)),
      spacingY(AxisSpacing(y0, y1, cellsY)),
      elasticity(e),
      viscosity(v),
      tension(t),
      textured(tex) {
  // An empty axis empties the whole grid: no node, no strip.
  if (cellsX == 0 || cellsY == 0) {
    cellsX = 0;
    cellsY = 0;
  }
  const WaterCell start{0.0f, 0.0f, kWaterStartColour, Vector3{}};
  cells.resize(static_cast<size_t>(cellsX));
  for (auto& column : cells) column.assign(static_cast<size_t>(cellsY), start);

  const uint64_t length = static_cast<uint64_t>(cellsY) * 2u * VertexStride();
  if (device == nullptr || length == 0 || length > std::numeric_limits<UINT>::max()) return;
  IDirect3DVertexBuffer9* buffer = nullptr;
  const HRESULT hr = device->CreateVertexBuffer(static_cast<UINT>(length), 0, VertexFvf(), D3DPOOL_DEFAULT,
                                                &buffer, nullptr);
  // A refused buffer leaves the surface without one; Draw then draws nothing.
  if (SUCCEEDED(hr)) vertexBuffer = ComPtr<IDirect3DVertexBuffer9>::Adopt(buffer);
}

WaterSurface::~WaterSurface() {
  // The buffer goes before the nodes, which are freed with the table after this.
  vertexBuffer.Reset();
}

uint32_t WaterSurface::VertexStride() const {
  return textured ? static_cast<uint32_t>(sizeof(WaterTexVertex)) : static_cast<uint32_t>(sizeof(WaterVertex));
}

CellIndex WaterSurface::WorldToCell(float x, float y) const {
  return CellIndex{AxisIndex(x, xMin, xMax, cellsX), AxisIndex(y, yMin, yMax, cellsY)};
}

}  // namespace rillora
