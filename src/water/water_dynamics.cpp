// water_dynamics.cpp — one step of the damped wave model per frame, and the
// node normals that lighting and the textured wobble use.
//
// Model, per node and per step (the coefficients act per step, not per unit
// of time):
//   v += (restLevel - h) * elasticity - viscosity * v + tension * sum
// where sum adds (neighbour height - h) over the 3 x 3 block clipped to the
// grid (diagonals weigh as much as direct neighbours, nothing is averaged);
// then h += v * dt.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "d3dx9/d3dx9.h"
#include "water/water_stability.h"
#include "water/water_surface.h"

namespace rillora {

// Step, the fast sweep that Update uses, is in water_dynamics_fast.cpp; this
// is the plain sweep it must match bit for bit.

void WaterSurface::Update() {
  Step(kWaterTimeStep);
  if (!HeightsFinite()) Calm();
}

// Step leaves every new height in scratch.newHeight: one pass over a plain
// array of floats, which the compiler vectorises. A velocity that overflowed
// shows in its height in the same step, since h + v dt is then infinite or
// NaN too.
bool WaterSurface::HeightsFinite() const {
  uint32_t largest = 0;
  for (const float h : scratch.newHeight) largest = std::max(largest, std::bit_cast<uint32_t>(h) & 0x7FFFFFFFu);
  return largest < 0x7F800000u;  // the bits of infinity; NaN lies above
}

// The water has overflowed: it would stay infinite or NaN, and so undrawn,
// for the rest of the run. It is put back at rest (flat at restLevel,
// still, facing up, its colours kept) and from now on steps with the
// nearest coefficients under which no wave grows, so the run goes on
// showing water.
void WaterSurface::Calm() {
  const float level = std::isfinite(restLevel) ? restLevel : 0.0f;
  for (auto& column : cells) {
    for (WaterCell& cell : column) {
      cell.height = level;
      cell.velocity = 0.0f;
      cell.normal = Vector3{0.0f, 0.0f, 1.0f};
    }
  }
  std::fill(scratch.newHeight.begin(), scratch.newHeight.end(), level);
  const WaterCoefficients stable =
      StableWaterCoefficients(WaterCoefficients{elasticity, viscosity, tension}, kWaterTimeStep);
  elasticity = stable.elasticity;
  viscosity = stable.viscosity;
  tension = stable.tension;
}

void WaterSurface::StepReference(float dt) {
  // Pass 1: velocities. No height changes here, so every node sees the
  // heights as they were when the step began; each velocity reads only its
  // own previous value, so it is safe to write in place.
  const double rest = restLevel;
  const double elastic = elasticity;
  const double viscous = viscosity;
  const double coupling = tension;
  for (int32_t i = 0; i < cellsX; ++i) {
    const int32_t kLo = std::max(i - 1, 0);
    const int32_t kHi = std::min(i + 1, cellsX - 1);
    for (int32_t j = 0; j < cellsY; ++j) {
      const int32_t lLo = std::max(j - 1, 0);
      const int32_t lHi = std::min(j + 1, cellsY - 1);
      WaterCell& cell = cells[i][j];
      const double h = cell.height;
      float sum = 0.0f;  // rounded after each addition
      for (int32_t k = kLo; k <= kHi; ++k) {
        const WaterCell* column = cells[k].data();
        for (int32_t l = lLo; l <= lHi; ++l) {
          sum = static_cast<float>(sum + (static_cast<double>(column[l].height) - h));
        }
      }
      const double v = cell.velocity;
      cell.velocity = static_cast<float>(v + ((rest - h) * elastic - viscous * v + coupling * sum));
    }
  }

  // Pass 2: heights, each followed at once by its normal. A normal therefore
  // sees the new heights of the nodes already swept (smaller i, or the same i
  // and smaller j) and the old heights of the rest.
  const double step = dt;
  for (int32_t i = 0; i < cellsX; ++i) {
    for (int32_t j = 0; j < cellsY; ++j) {
      WaterCell& cell = cells[i][j];
      cell.height = static_cast<float>(cell.height + cell.velocity * step);
      ComputeNormal(i, j);
    }
  }
}

void WaterSurface::ComputeNormal(int32_t i, int32_t j) {
  // With a single node along an axis the triangle below collapses onto a
  // line; such a strip of water faces straight up.
  if (cellsX < 2 || cellsY < 2) {
    cells[i][j].normal = Vector3{0.0f, 0.0f, 1.0f};
    return;
  }
  // Asymmetric stencil: two nodes back along x at the same y, against two
  // nodes ahead along x and two to either side along y, clamped to the grid.
  const int32_t back = std::max(i - 2, 0);
  const int32_t ahead = std::min(i + 2, cellsX - 1);
  const CellIndex a{back, j};
  const CellIndex b{ahead, std::max(j - 2, 0)};
  const CellIndex c{ahead, std::min(j + 2, cellsY - 1)};
  cells[i][j].normal = TriangleNormal(a, b, c);
}

Vector3 WaterSurface::TriangleNormal(CellIndex a, CellIndex b, CellIndex c) const {
  // Edge vectors from node offsets times the spacings (not world positions),
  // so the normal does not depend on xMin or yMin. Each component is stored.
  const double ha = cells[a.i][a.j].height;
  const float e1x = static_cast<float>(static_cast<double>(b.i - a.i) * spacingX);
  const float e1y = static_cast<float>(static_cast<double>(b.j - a.j) * spacingY);
  const float e1z = static_cast<float>(cells[b.i][b.j].height - ha);
  const float e2x = static_cast<float>(static_cast<double>(c.i - a.i) * spacingX);
  const float e2y = static_cast<float>(static_cast<double>(c.j - a.j) * spacingY);
  const float e2z = static_cast<float>(cells[c.i][c.j].height - ha);

  // Right-handed cross product e1 x e2, each component stored.
  D3DXVECTOR3 n(static_cast<float>(static_cast<double>(e1y) * e2z - static_cast<double>(e1z) * e2y),
                static_cast<float>(static_cast<double>(e1z) * e2x - static_cast<double>(e1x) * e2z),
                static_cast<float>(static_cast<double>(e1x) * e2y - static_cast<double>(e1y) * e2x));
  D3DXVec3Normalize(&n, &n);
  return Vector3{n.x, n.y, n.z};
}

}  // namespace rillora
