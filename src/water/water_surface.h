// water_surface.h — the water: a height field on a regular grid, its damped
// wave dynamics, the two disturbance primitives and its drawing.
//
// Grid geometry: node (i, j), 0 <= i < cellsX, 0 <= j < cellsY, lies at
// x = xMin + i * spacingX, y = yMin + j * spacingY, z = its height. The
// spacings divide the extent by the node count (not the count minus one), so
// the mesh stops one spacing short of xMax and yMax.
//
// Arithmetic: every expression is evaluated in double precision and rounded
// to a 32-bit float where its result is stored (a field, or a named partial
// result such as a running sum, an edge vector or a falloff weight). This
// keeps the results independent of how the compiler would schedule float
// operations.
//
// Files: water_surface.cpp (construction, WorldToCell), water_dynamics.cpp
// (Update, normals), water_disturb.cpp (DisturbPoint, DisturbLine),
// water_draw.cpp (Draw).
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"
#include "maths/maths.h"
#include "render/com_ptr.h"
#include "water/water_target.h"

namespace rillora {

struct WaterCell {
  float height;
  float velocity;
  uint32_t colour;  // ARGB
  Vector3 normal;   // unset until the first Update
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
static_assert(kWaterVertexFvf == 0x52 && kWaterTexVertexFvf == 0x112);

constexpr uint32_t kWaterStartColour = 0xFF808080u;  // opaque mid grey
constexpr float kWaterTimeStep = 0.1f;               // per frame, whatever the frame rate

struct CellIndex {
  int32_t i;
  int32_t j;
};

// The effects reach it as a WaterTarget; the frame driver updates and draws it.
class WaterSurface final : public WaterTarget {
 public:
  // Takes both x bounds before the y bounds. Creates the one-strip vertex
  // buffer on device (none when device is null or refuses; Draw then draws
  // nothing). A count below 1 gives an empty grid: every operation then
  // visits no node and Draw draws nothing.
  WaterSurface(IDirect3DDevice9* device, float xMin, float xMax, float yMin, float yMax, int32_t cellsX,
               int32_t cellsY, float restLevel, float elasticity, float viscosity, float tension, bool textured);
  // Releases the vertex buffer, then frees the nodes.
  ~WaterSurface();
  WaterSurface(const WaterSurface&) = delete;
  WaterSurface& operator=(const WaterSurface&) = delete;

  float GetXMin() const override { return xMin; }
  float GetXMax() const override { return xMax; }
  float GetYMin() const override { return yMin; }
  float GetYMax() const override { return yMax; }

  // The node at or below a world point, clamped into the grid along each axis
  // (a valid node whenever both counts are at least 1).
  CellIndex WorldToCell(float x, float y) const;

  // One frame: Step(kWaterTimeStep). Should the step overflow (coefficients
  // under which waves grow without bound), the surface is put back at rest
  // and its coefficients replaced by the nearest stable ones
  // (water_stability.h); a surface that never overflows is never touched.
  void Update();
  // Pass 1 updates every velocity from the heights at the start of the step;
  // pass 2 advances each height and at once recomputes that node's normal.
  // Step works a column at a time in loops the compiler vectorises;
  // StepReference is the plain node-by-node sweep. Both give the same bits.
  void Step(float dt);
  void StepReference(float dt);
  void ComputeNormal(int32_t i, int32_t j);
  // Unit normal of the triangle through three nodes (indices inside the grid).
  Vector3 TriangleNormal(CellIndex a, CellIndex b, CellIndex c) const;

  // Pulls a disc of nodes around (x, y) toward targetHeight with a weight
  // falling linearly from 1 at the centre to 0 at the rim, and blends colour
  // into them with the same weight (colour 0: colours untouched).
  void DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour) override;
  // A row of discs one node apart from (x0, y0) to (x1, y1): each pulls its
  // nodes with the weight strength and blends colour with a linear falloff.
  void DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight,
                   float strength, uint32_t colour) override;

  // cellsX - 1 triangle strips through the one-strip vertex buffer, on the
  // device the buffer was created on.
  void Draw(IDirect3DDevice9* device);

  // Node (i, j); valid for 0 <= i < cellsX, 0 <= j < cellsY.
  WaterCell& Cell(int32_t i, int32_t j) { return cells[i][j]; }
  const WaterCell& Cell(int32_t i, int32_t j) const { return cells[i][j]; }

  // Bytes of one vertex in this surface's layout (32 textured, 28 otherwise).
  uint32_t VertexStride() const;
  DWORD VertexFvf() const { return textured ? kWaterTexVertexFvf : kWaterVertexFvf; }

  // The lower corner is stored before the upper one, although construction
  // takes both x bounds first.
  float xMin;
  float yMin;
  float xMax;
  float yMax;
  int32_t cellsX;  // 0 for an empty grid
  int32_t cellsY;  // 0 for an empty grid
  float restLevel;
  float spacingX;
  float spacingY;
  float elasticity;
  float viscosity;
  float tension;
  bool textured;
  // cellsX columns; column i holds the cellsY nodes with that i.
  std::vector<std::vector<WaterCell>> cells;
  ComPtr<IDirect3DVertexBuffer9> vertexBuffer;  // null when it could not be created

 private:
  bool Empty() const { return cellsX < 1 || cellsY < 1; }
  // After Step: whether every height is finite.
  bool HeightsFinite() const;
  // Back at rest, with stable coefficients.
  void Calm();
  void BlendColour(WaterCell& cell, uint32_t colour, float weight) const;
  // Half-width of a disturbance's window of nodes, from the y direction.
  int32_t WindowHalfWidth(float radius) const;
  template <typename Vertex>
  void FillStrip(Vertex* out, int32_t i) const;

  // Working columns of Step, sized on the first step and reused after, so a
  // step allocates nothing. The heights are laid out column after column
  // (node (i, j) at i * cellsY + j); the other arrays hold one column
  // (wideHeight and velocity three).
  struct StepScratch {
    std::vector<float> oldHeight;  // heights as the step began
    std::vector<float> newHeight;  // heights after the step
    std::vector<double> wideHeight;  // three columns of oldHeight, widened
    std::vector<float> velocity;
    std::vector<float> normalX, normalY, normalZ, normalLength;
  };
  StepScratch scratch;
};

}  // namespace rillora
