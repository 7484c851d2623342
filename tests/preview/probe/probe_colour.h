// probe_colour.h — the colour the probe add-on paints in a frame, so tests
// can tell which frame a picture shows.
#pragma once

#include <cstdint>

namespace probe {

// Odd frames are painted; even frames are left as the host gave them, which
// must be the black of the host's clear.
inline bool Painted(int frame) { return frame % 2 == 1; }

inline uint32_t FrameColour(int preset, int frame) {
  uint32_t r = static_cast<uint32_t>(40 + 60 * preset) & 0xFFu;
  uint32_t g = static_cast<uint32_t>(frame * 5) & 0xFFu;
  uint32_t b = static_cast<uint32_t>(255 - frame * 3) & 0xFFu;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace probe
