// recording_water.h — the water of the effects' tests: it has an extent and
// records every DisturbPoint and DisturbLine call, in call order, with its
// arguments as passed. It has no nodes to change.
#pragma once

#include <cstdint>
#include <vector>

#include "water/water_target.h"

namespace effects_test {

struct DisturbCall {
  enum class Kind { Point, Line };
  Kind kind = Kind::Point;
  // Point: (x0, y0) is the centre; x1, y1 and strength stay 0.
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float radius = 0.0f;
  float targetHeight = 0.0f;
  float strength = 0.0f;
  uint32_t colour = 0;
};

class RecordingWater final : public rillora::WaterTarget {
 public:
  RecordingWater(float x0, float x1, float y0, float y1) : xMin(x0), xMax(x1), yMin(y0), yMax(y1) {}

  float GetXMin() const override { return xMin; }
  float GetXMax() const override { return xMax; }
  float GetYMin() const override { return yMin; }
  float GetYMax() const override { return yMax; }

  void DisturbPoint(float x, float y, float radius, float targetHeight, uint32_t colour) override {
    DisturbCall call;
    call.kind = DisturbCall::Kind::Point;
    call.x0 = x;
    call.y0 = y;
    call.radius = radius;
    call.targetHeight = targetHeight;
    call.colour = colour;
    calls.push_back(call);
  }

  void DisturbLine(float x0, float y0, float x1, float y1, float radius, float targetHeight, float strength,
                   uint32_t colour) override {
    DisturbCall call;
    call.kind = DisturbCall::Kind::Line;
    call.x0 = x0;
    call.y0 = y0;
    call.x1 = x1;
    call.y1 = y1;
    call.radius = radius;
    call.targetHeight = targetHeight;
    call.strength = strength;
    call.colour = colour;
    calls.push_back(call);
  }

  float xMin, xMax, yMin, yMax;
  std::vector<DisturbCall> calls;
};

}  // namespace effects_test
