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
#include <cstddef>
#include <cstdint>
#include <vector>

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

// y = L x over the grid, node (i, j) at i * rows + j: for each node, its
// value times the nodes of its clipped 3 x 3 block, less their sum.
inline void ApplyCoupling(const std::vector<double>& x, std::vector<double>& y, int32_t columns, int32_t rows) {
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t kLo = std::max(i - 1, 0);
    const int32_t kHi = std::min(i + 1, columns - 1);
    for (int32_t j = 0; j < rows; ++j) {
      const int32_t lLo = std::max(j - 1, 0);
      const int32_t lHi = std::min(j + 1, rows - 1);
      double sum = 0.0;
      for (int32_t k = kLo; k <= kHi; ++k) {
        for (int32_t l = lLo; l <= lHi; ++l) sum += x[static_cast<size_t>(k) * rows + l];
      }
      const double count = static_cast<double>((kHi - kLo + 1) * (lHi - lLo + 1));
      y[static_cast<size_t>(i) * rows + j] = count * x[static_cast<size_t>(i) * rows + j] - sum;
    }
  }
}

// A lower bound of L's largest eigenvalue on this grid: the Rayleigh
// quotient (never above the largest eigenvalue, whatever the vector) of a
// few power steps from the alternating wave, which is close to the top
// eigenvector already. Twenty steps bring a 57 x 43 grid from 11.58 to
// 11.96 (the eigenvalue is about 11.98). The steps are bounded to about
// four million node visits, so a grid at the node limit takes a few.
inline double LargestEigenvalueLowerBound(int32_t cellsX, int32_t cellsY) {
  if (cellsX < 1 || cellsY < 1) return 0.0;
  const bool alongY = AlternatingRowsQuotient(cellsX, cellsY) >= AlternatingRowsQuotient(cellsY, cellsX);
  double best = std::max(AlternatingRowsQuotient(cellsX, cellsY), AlternatingRowsQuotient(cellsY, cellsX));
  const int64_t nodes = int64_t{cellsX} * cellsY;
  const int64_t steps = std::clamp<int64_t>(4000000 / nodes, 0, 20);
  if (nodes < 2 || steps == 0) return best;
  std::vector<double> x(static_cast<size_t>(nodes));
  std::vector<double> y(static_cast<size_t>(nodes));
  for (int32_t i = 0; i < cellsX; ++i) {
    for (int32_t j = 0; j < cellsY; ++j) x[static_cast<size_t>(i) * cellsY + j] = ((alongY ? j : i) % 2) ? -1.0 : 1.0;
  }
  for (int64_t k = 0; k < steps; ++k) {
    ApplyCoupling(x, y, cellsX, cellsY);
    double xx = 0.0, xy = 0.0, yy = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
      xx += x[n] * x[n];
      xy += x[n] * y[n];
      yy += y[n] * y[n];
    }
    if (!(xx > 0.0) || !(yy > 0.0)) break;
    best = std::max(best, xy / xx);
    const double scale = 1.0 / std::sqrt(yy);
    for (size_t n = 0; n < x.size(); ++n) x[n] = y[n] * scale;
  }
  return best;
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
