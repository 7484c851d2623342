// water_test_support.h — small helpers shared by the water tests: float bits
// and a surface built with the defaults of a run.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "d3d9/d3d9.h"
#include "water/water_surface.h"

namespace rillora::testing {

inline uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

struct SurfaceParams {
  float xMin = -10.0f, xMax = 10.0f, yMin = -10.0f, yMax = 10.0f;
  int32_t cellsX = 8, cellsY = 8;
  float restLevel = 0.0f, elasticity = 0.5f, viscosity = 0.05f, tension = 1.0f;
  bool textured = false;
};

// A surface on device (none by default: the surface then moves but draws
// nothing).
inline std::unique_ptr<WaterSurface> MakeSurface(const SurfaceParams& s, IDirect3DDevice9* device = nullptr) {
  return std::make_unique<WaterSurface>(device, s.xMin, s.xMax, s.yMin, s.yMax, s.cellsX, s.cellsY, s.restLevel,
                                        s.elasticity, s.viscosity, s.tension, s.textured);
}

inline void SetAllHeights(WaterSurface& w, float h) {
  for (int32_t i = 0; i < w.cellsX; ++i)
    for (int32_t j = 0; j < w.cellsY; ++j) w.Cell(i, j).height = h;
}

}  // namespace rillora::testing
