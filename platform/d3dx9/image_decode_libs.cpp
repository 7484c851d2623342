// image_decode_libs.cpp — DecodeImage over the libraries of the Linux build:
// the first bytes choose libpng or libjpeg-turbo.
#include "d3dx9/image_decode.h"

namespace d3dx9_image {

DecodeStatus DecodeImage(const uint8_t* data, size_t size, DecodedImage* out) {
  *out = DecodedImage{};
  DecodeStatus status = DecodeStatus::kInvalidData;
  switch (SniffImage(data, size)) {
    case ImageKind::kPng:
      status = DecodePng(data, size, out);
      break;
    case ImageKind::kJpeg:
      status = DecodeJpeg(data, size, out);
      break;
    case ImageKind::kUnknown:
      break;
  }
  if (status != DecodeStatus::kOk) *out = DecodedImage{};
  return status;
}

}  // namespace d3dx9_image
