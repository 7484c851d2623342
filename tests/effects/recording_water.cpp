// A WaterSurface that keeps its extent and records the disturbances asked of
// it, standing in for the real surface in the effects' tests. Every member
// the rest of the plug-in may call is defined; none touches a node.
#include "recording_water.h"

#include "water/water_surface.h"

namespace effects_test {

// Keeps one list of disturbances for the whole process, to which every WaterSurface defined here
// appends, so calls appear in order whichever surface took them. The list outlives the surfaces
// and grows until it is cleared. Callers get a reference to the live list, so a DisturbCall
// referenced inside it may dangle after the next disturbance.
std::vector<DisturbCall>& Recorded() {
  static std::vector<DisturbCall> calls;
  return calls;
}

}  // namespace effects_test

namespace rillora {

// The stored cell counts stay 0 whatever is passed, since there is no grid, yet the spacing still
// comes from the arguments: an extent of 20 over 40 cells gives 0.5. A count of 0 or less gives
// spacing 0 instead of dividing by it.
WaterSurface::WaterSurface(IDirect3DDevice9*, float xMin_, float xMax_, float yMin_, float yMax_, int32_t cellsX_, int32_t cellsY_,
                           float restLevel_, float elasticity_, float viscosity_, float tension_, bool textured_)
    : xMin(xMin_),
      yMin(yMin_),
      xMax(xMax_),
      yMax(yMax_),
      cellsX(0),
      cellsY(0),
      restLevel(restLevel_),
      spacingX(cellsX_ > 0 ? (xMax_ - xMin_) / static_cast<float>(cellsX_) : 0.0f),
      spacingY(cellsY_ > 0 ? (yMax_ - yMin_) / static_cast<float>(cellsY_) : 0.0f),
      elasticity(elasticity_),
      viscosity(viscosity_),
      tension(tension_),
      textured(textured_) {}

WaterSurface::~WaterSurface() = default;

// With no grid to search, every position maps to cell (0, 0).
CellIndex WaterSurface::WorldToCell(float, float) const { return CellIndex{0, 0}; }
void WaterSurface::Update() {}
void WaterSurface::Step(float) {}
void WaterSurface::StepReference(float) {}
void WaterSurface::ComputeNormal(int32_t, int32_t) {}
Vector3 WaterSurface::TriangleNormal(CellIndex, CellIndex, CellIndex) const { return Vector3{0.0f, 0.0f, 1.0f}; }

void WaterSurface::DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour) {
  effects_test::DisturbCall call;
  call.kind = effects_test::DisturbCall::Kind::Point;
  call.x0 = x;
  call.y0 = y;
  call.radius = radius;
  call.targetHeight = targetHeight;
  call.colour = colour;
  effects_test::Recorded().push_back(call);
}

void WaterSurface::DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight,
                               float strength, uint32_t colour) {
  effects_test::DisturbCall call;
  call.kind = effects_test::DisturbCall::Kind::Line;
  call.x0 = x0;
  call.y0 = y0;
  call.x1 = x1;
  call.y1 = y1;
  call.radius = radius;
  call.targetHeight = targetHeight;
  call.strength = strength;
  call.colour = colour;
  effects_test::Recorded().push_back(call);
}

void WaterSurface::Draw(IDirect3DDevice9*) {}
// Depends on the flag given at construction, unlike the fixed answers of the other stubs.
uint32_t WaterSurface::VertexStride() const { return textured ? 32u : 28u; }
void WaterSurface::BlendColour(WaterCell&, uint32_t, float) const {}
int32_t WaterSurface::WindowHalfWidth(float) const { return 0; }

}  // namespace rillora
