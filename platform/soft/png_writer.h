// png_writer.h — writes a 32-bit ARGB picture (a render target's pixels) as a
// PNG file through libpng.
#pragma once

#include <cstdint>
#include <string>

namespace soft {

enum class PngChannels {
  kOpaqueRgb,  // 8-bit RGB; the alpha byte of every pixel is ignored
  kRgba,       // 8-bit RGBA, alpha from the top byte of each pixel
};

// Writes width x height pixels, row-major, top row first, each 0xAARRGGBB.
// Returns false and sets *error (when error is not null) to a one-line reason
// on any failure: bad arguments, a file that cannot be created or written
// (with the system's reason), a libpng error. The file is written as an
// OutputFile: complete or not at all, and what was at path before is never
// removed.
bool WritePng(const std::string& path, const uint32_t* argb, int width, int height, std::string* error,
              PngChannels channels = PngChannels::kOpaqueRgb);

}  // namespace soft
