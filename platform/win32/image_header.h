// image_header.h — the picture size a PNG, JPEG, BMP or GIF file announces,
// read from its header alone, so a hostile size is refused before any
// decoder allocates for it or reads further.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d3dx9_image {

enum class HeaderSize {
  kKnown,    // *width and *height hold the announced size (which may be 0)
  kBroken,   // a format these readers know, but its header is cut or unsound
  kOtherFormat,
};

// For GIF the larger of the logical screen and the first frame counts, each
// side on its own. Never reads outside [data, data + size).
HeaderSize ReadHeaderSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);

}  // namespace d3dx9_image
