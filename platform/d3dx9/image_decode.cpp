// image_decode.cpp — telling the formats apart, the size limits and the
// shared pixel buffer, for every decoder.
#include "d3dx9/image_decode.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace d3dx9_image {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Start-of-image marker followed by the first byte of the next marker.
constexpr uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};

bool StartsWith(const uint8_t* data, size_t size, const uint8_t* magic, size_t magicSize) {
  return size >= magicSize && std::memcmp(data, magic, magicSize) == 0;
}

}  // namespace

ImageKind SniffImage(const uint8_t* data, size_t size) {
  if (data == nullptr) return ImageKind::kUnknown;
  if (StartsWith(data, size, kPngSignature, sizeof(kPngSignature))) return ImageKind::kPng;
  if (StartsWith(data, size, kJpegSignature, sizeof(kJpegSignature))) return ImageKind::kJpeg;
  return ImageKind::kUnknown;
}

bool ImageSizeAllowed(uint32_t width, uint32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         uint64_t{width} * height <= kMaxImagePixels;
}

DecodeStatus AllocatePixels(uint32_t width, uint32_t height, DecodedImage* out) {
  if (!ImageSizeAllowed(width, height)) return DecodeStatus::kInvalidData;
  // At most 8192 * 8192 * 4 bytes = 256 MiB: no overflow in size_t.
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  try {
    out->bgra.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    out->bgra = {};
    return DecodeStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    out->bgra = {};
    return DecodeStatus::kOutOfMemory;
  }
  out->width = width;
  out->height = height;
  return DecodeStatus::kOk;
}

}  // namespace d3dx9_image
