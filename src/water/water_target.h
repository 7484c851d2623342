// water_target.h — WaterTarget, what the animation effects see of the water:
// its extent and the two ways they move it. The water surface is one; the
// effects' tests hand the effects a recording one.
#pragma once

#include <cstdint>

namespace rillora {

class WaterTarget {
 public:
  // The extent as passed to construction.
  virtual float GetXMin() const = 0;
  virtual float GetXMax() const = 0;
  virtual float GetYMin() const = 0;
  virtual float GetYMax() const = 0;

  // Pulls a disc of nodes around (x, y) toward targetHeight and blends
  // colour into them (colour 0: colours untouched).
  virtual void DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour) = 0;
  // A row of such discs from (x0, y0) to (x1, y1), each pulling with the
  // weight strength.
  virtual void DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight,
                           float strength, uint32_t colour) = 0;

 protected:
  // Never deleted through this type: whoever made the water owns it.
  ~WaterTarget() = default;
};

}  // namespace rillora
