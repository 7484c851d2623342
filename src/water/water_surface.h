// water_surface.h — the water: a height field on a regular grid, its damped
// wave dynamics, the two disturbance primitives and its drawing.
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"
#include "maths/maths.h"

namespace rillora {

struct WaterCell {
  float height;
  float velocity;
  uint32_t colour;  // ARGB
  Vector3 normal;
};

// One vertex of the untextured mesh: FVF 0x52, 28 bytes.
struct WaterVertex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t colour;
};
static_assert(sizeof(WaterVertex) == 28);

// One vertex of the textured mesh: FVF 0x112, 32 bytes.
struct WaterTexVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(WaterTexVertex) == 32);

constexpr DWORD kWaterVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
constexpr DWORD kWaterTexVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct CellIndex {
  int32_t i;
  int32_t j;
};

class WaterSurface {
 public:
  // Takes both x bounds before the y bounds; draws through State().device.
  WaterSurface(float xMin, float xMax, float yMin, float yMax, int32_t cellsX, int32_t cellsY,
               float restLevel, float elasticity, float viscosity, float tension, bool textured);
  ~WaterSurface();
  WaterSurface(const WaterSurface&) = delete;
  WaterSurface& operator=(const WaterSurface&) = delete;

  float GetXMin() const { return xMin; }
  float GetXMax() const { return xMax; }
  float GetYMin() const { return yMin; }
  float GetYMax() const { return yMax; }

  // The node nearest to a world point, clamped to the grid along each axis.
  CellIndex WorldToCell(float x, float y) const;

  void Update();  // one frame: Step(0.1f)
  void Step(float dt);
  void ComputeNormal(int32_t i, int32_t j);
  Vector3 TriangleNormal(CellIndex a, CellIndex b, CellIndex c) const;

  void DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour);
  void DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight,
                   float strength, uint32_t colour);

  void Draw();

  // Node (i, j); valid for 0 <= i < cellsX, 0 <= j < cellsY.
  WaterCell& Cell(int32_t i, int32_t j) { return cells[i][j]; }
  const WaterCell& Cell(int32_t i, int32_t j) const { return cells[i][j]; }

  // Fields in their documented order.
  float xMin;
  float yMin;
  float xMax;
  float yMax;
  int32_t cellsX;
  int32_t cellsY;
  float restLevel;
  float spacingX;
  float spacingY;
  float elasticity;
  float viscosity;
  float tension;
  bool textured;
  WaterCell** cells;
  IDirect3DVertexBuffer9* vertexBuffer;
};

}  // namespace rillora
