// image_png.cpp — PNG through libpng's simplified reader.
//
// The simplified reader catches libpng's own error exits (it keeps its jump
// buffer inside the library, so no jump ever crosses our frames), reads from
// the memory buffer with a bounds check on every read, and converts every
// colour type and bit depth to the one 8-bit BGRA layout we ask for. Warnings
// are kept in the image record, never printed.
#include <png.h>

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

}  // namespace

DecodeStatus DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
  PngImage png;
  png_image* image = png.get();
  // Reads the signature and the chunks up to the image data; no pixel memory
  // is allocated yet, so a huge header is refused for the price of a header.
  if (png_image_begin_read_from_memory(image, data, size) == 0) return DecodeStatus::kInvalidData;
  if (!ImageSizeAllowed(image->width, image->height)) return DecodeStatus::kInvalidData;

  const DecodeStatus allocated = AllocatePixels(image->width, image->height, out);
  if (allocated != DecodeStatus::kOk) return allocated;

  image->format = PNG_FORMAT_BGRA;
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
