// wic_png.h — PNG files through the Windows Imaging Component.
#pragma once

#include <cstdint>
#include <string>

namespace rillora_host {

// Writes width x height pixels (0xAARRGGBB, top row first) as an 8-bit RGB
// PNG; COM must be initialised on the thread. False with a one-line reason;
// an existing file of that name is replaced only by a complete picture.
bool WritePngWic(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error);

}  // namespace rillora_host
