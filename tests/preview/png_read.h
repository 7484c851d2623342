// png_read.h — reads a PNG back into 0xAARRGGBB pixels for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace previewtest {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// False when the file is missing or not a PNG.
bool ReadPng(const std::string& path, Picture* picture);

}  // namespace previewtest
