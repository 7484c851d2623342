// recording_water.h — the log kept by the recording WaterSurface of the
// effects' tests: every DisturbPoint and DisturbLine call, in call order,
// with its arguments as passed. The recording surface changes no node.
#pragma once

#include <cstdint>
#include <vector>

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

std::vector<DisturbCall>& Recorded();
inline void ClearRecorded() { Recorded().clear(); }

}  // namespace effects_test
