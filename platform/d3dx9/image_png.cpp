// image_png.cpp — PNG through libpng's simplified reader.
//
// The simplified reader catches libpng's own error exits (it keeps its jump
// buffer inside the library, so no jump ever crosses our frames), reads from
// the memory buffer with a bounds check on every read, and converts every
// colour type and bit depth to the one 8-bit BGRA layout we ask for. Warnings
// are kept in the image record, never printed. A file must run on to its
// IEND chunk; one cut anywhere is refused.
#include <png.h>

#include <cstring>

#include "d3dx9/image_decode.h"

namespace d3dx9_image {

namespace {

// Frees libpng's state on every way out of DecodePng.
class PngImage {
 public:
  PngImage() {
    image_.version = PNG_IMAGE_VERSION;
    image_.opaque = nullptr;
  }
  ~PngImage() { png_image_free(&image_); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  png_image* get() { return &image_; }

 private:
  png_image image_{};
};

// True when the chunks, followed by their lengths from the signature on,
// reach an IEND chunk inside the buffer. libpng's reader stops once it has
// the pixels, so without this a file cut inside its last chunk would pass.
bool ChunksReachEnd(const uint8_t* data, size_t size) {
  size_t at = 8;  // after the signature
  while (size - at >= 12) {
    const uint32_t length = png_get_uint_32(data + at);
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    // Length, type, data and checksum; stays within size_t since length < 2^32.
    if (length > size - at - 12) return false;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

}  // namespace

DecodeStatus DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
  if (size < 8 || !ChunksReachEnd(data, size)) return DecodeStatus::kInvalidData;
  PngImage png;
  png_image* image = png.get();
  // Reads the signature and the chunks up to the image data; no pixel memory
  // is allocated yet, so a huge header is refused for the price of a header.
  if (png_image_begin_read_from_memory(image, data, size) == 0) return DecodeStatus::kInvalidData;
  if (!ImageSizeAllowed(image->width, image->height)) return DecodeStatus::kInvalidData;

  const DecodeStatus allocated = AllocatePixels(image->width, image->height, out);
  if (allocated != DecodeStatus::kOk) return allocated;

  image->format = PNG_FORMAT_BGRA;
  // 16-bit samples without gamma information are taken as sRGB, as for
  // 8-bit ones (libpng would otherwise take them as linear light and brighten
  // them).
  image->flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  // Row stride in components; at most 4 * 16384, well inside png_int_32.
  const auto rowStride = static_cast<png_int_32>(image->width * 4);
  if (png_image_finish_read(image, nullptr, out->bgra.data(), rowStride, nullptr) == 0) {
    return DecodeStatus::kInvalidData;
  }
  // A warning means the reader repaired something on the way (a bad CRC in
  // an ancillary chunk, surplus data): the pixels are still the file's.
  return DecodeStatus::kOk;
}

}  // namespace d3dx9_image
