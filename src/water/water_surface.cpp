// Placeholder until the water lands: a grid that neither moves nor draws.
#include "water/water_surface.h"

#include "host/state.h"

namespace rillora {

WaterSurface::WaterSurface(float x0, float x1, float y0, float y1, int32_t nx, int32_t ny, float rest,
                           float e, float v, float t, bool tex)
    : xMin(x0), yMin(y0), xMax(x1), yMax(y1), cellsX(nx), cellsY(ny), restLevel(rest), spacingX(0.0f),
      spacingY(0.0f), elasticity(e), viscosity(v), tension(t), textured(tex), cells(nullptr),
      vertexBuffer(nullptr) {}

WaterSurface::~WaterSurface() = default;
CellIndex WaterSurface::WorldToCell(float, float) const { return CellIndex{0, 0}; }
void WaterSurface::Update() {}
void WaterSurface::Step(float) {}
void WaterSurface::ComputeNormal(int32_t, int32_t) {}
Vector3 WaterSurface::TriangleNormal(CellIndex, CellIndex, CellIndex) const { return Vector3{0, 0, 1}; }
void WaterSurface::DisturbPoint(float, float, float, float, uint32_t) {}
void WaterSurface::DisturbLine(float, float, float, float, float, float, float, uint32_t) {}
void WaterSurface::Draw() {}

}  // namespace rillora
