// water_stability.h — when the wave model's coefficients make the water
// grow without bound, and the nearest coefficients that do not.
//
// The step is linear: with L the grid's coupling (sum = -L h, L the
// Laplacian of the grid in which every node touches its up to 8
// neighbours), each eigenvector of L with eigenvalue l evolves on its own as
//   v' = (1 - viscosity) v - k h,   h' = h + dt v',   k = elasticity + tension l
// a 2 x 2 map with determinant 1 - viscosity and trace 2 - viscosity - dt k.
// It decays when 0 < viscosity < 2 and 0 < dt k < 2 (2 - viscosity). The
// eigenvalues lie in [0, 12): 0 (the level of the whole surface) always,
// and near 12 (neighbouring rows moving against each other) on large grids.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rillora {

struct WaterCoefficients {
  float elasticity;
  float viscosity;
  float tension;
};

namespace water_stability_detail {

// The coupling's eigenvalues stay below this on every grid (the Laplacian of
// the infinite grid reaches it; a finite grid's is smaller, as it lacks the
// missing neighbours' terms).
inline constexpr double kEigenvalueBound = 12.0;

// The stiffness k up to which a wave decays: dt k < 2 (2 - viscosity).
inline double StiffnessLimit(double viscosity, double dt) { return 2.0 * (2.0 - viscosity) / dt; }

// The Rayleigh quotient of the wave whose rows (along y) alternate in sign,
// each row level: a lower bound of the largest eigenvalue. A node with c
// columns in its block and a rows beside it has 2 c a times its own value in
// L x, so the quotient is 2 (sum of c) (sum of a) / (columns x rows).
inline double AlternatingRowsQuotient(int32_t columns, int32_t rows) {
  const double sumC = columns == 1 ? 1.0 : 3.0 * columns - 2.0;
  const double sumA = rows == 1 ? 0.0 : 2.0 * rows - 2.0;
  return 2.0 * sumC * sumA / (static_cast<double>(columns) * rows);
}

inline double LargestEigenvalueLowerBound(int32_t cellsX, int32_t cellsY) {
  if (cellsX < 1 || cellsY < 1) return 0.0;
  return std::max(AlternatingRowsQuotient(cellsX, cellsY), AlternatingRowsQuotient(cellsY, cellsX));
}

// NaN as 0; everything else as it is (a float is always within the double
// range).
inline double OrZero(float v) { return std::isnan(v) ? 0.0 : static_cast<double>(v); }

}  // namespace water_stability_detail

// True when these coefficients certainly make some wave grow exponentially
// on a cellsX x cellsY grid stepped by dt: a growing wave exists for the
// eigenvalue 0 or for the grid's largest one, of which a lower bound is used,
// so a grid whose waves all stay bounded is never reported. A coefficient
// that is NaN or infinite counts as growing (infinite tension times a zero
// sum is NaN).
inline bool WaterStepDiverges(const WaterCoefficients& c, int32_t cellsX, int32_t cellsY, float dt) {
  using namespace water_stability_detail;
  if (!std::isfinite(c.elasticity) || !std::isfinite(c.viscosity) || !std::isfinite(c.tension)) return true;
  const double e = c.elasticity;
  const double mu = c.viscosity;
  const double t = c.tension;
  // |determinant| above 1: every wave grows.
  if (mu < 0.0 || mu > 2.0) return true;
  const double limit = StiffnessLimit(mu, dt);
  // The level of the whole surface (eigenvalue 0) has stiffness e.
  if (e < 0.0 || e > limit) return true;
  // The largest eigenvalue, at least this: with negative tension its
  // stiffness is at most e + t l, with positive tension at least.
  const double k = e + t * LargestEigenvalueLowerBound(cellsX, cellsY);
  return k < 0.0 || k > limit;
}

// The nearest coefficients under which every wave of every grid decays (or,
// with no viscosity, keeps its size), each coefficient kept where it can be:
// viscosity into [0, 1] (beyond 1 it reverses the velocity every step),
// elasticity and tension not below 0, then elasticity at most half the
// stiffness the viscosity allows and tension at most what is left of it,
// with a margin of a tenth. NaN counts as 0. Coefficients already within
// these bounds come back unchanged, bit for bit. dt must be above 0.
inline WaterCoefficients StableWaterCoefficients(const WaterCoefficients& c, float dt) {
  using namespace water_stability_detail;
  const double mu = std::clamp(OrZero(c.viscosity), 0.0, 1.0);
  const double budget = 0.9 * StiffnessLimit(mu, dt);
  const double e = std::clamp(OrZero(c.elasticity), 0.0, 0.5 * budget);
  // Every eigenvalue's stiffness e + t l stays below e + 12 t <= budget.
  const double t = std::clamp(OrZero(c.tension), 0.0, (budget - e) / kEigenvalueBound);
  return WaterCoefficients{static_cast<float>(e), static_cast<float>(mu), static_cast<float>(t)};
}

}  // namespace rillora
