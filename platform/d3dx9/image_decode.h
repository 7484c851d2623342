// image_decode.h — whole image files held in memory, decoded to 8-bit B, G,
// R, A bytes (the memory layout of D3DFMT_A8R8G8B8 on a little-endian
// machine), rows top to bottom, no padding.
//
// Formats are told apart by their first bytes, never by a name:
//   PNG  (libpng, every colour type and bit depth; gamma and transparency
//         chunks applied; converted to 8-bit sRGB, alpha not premultiplied)
//   JPEG (libjpeg-turbo, baseline and progressive, grey, YCbCr or RGB;
//         alpha 255; CMYK files are refused)
// Anything else is refused.
//
// Limits: either side at most kMaxImageSide pixels and kMaxImagePixels in
// all, checked from the header
// before the pixel buffer is allocated; a JPEG has at most kMaxJpegScans
// scans, costs at most kMaxJpegPasses passes over its blocks and at most
// kMaxJpegDecoderBytes of decoder memory, all refused before the work. Input is only read, never past its size. A broken, truncated or
// hostile file gives kInvalidData: decoder errors and warnings (a JPEG that
// ends early, corrupt data) are caught inside the decoder and nothing of the
// half-decoded image is kept. Both formats must reach their end marker (PNG's
// IEND chunk, JPEG's EOI), so a file cut anywhere is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d3dx9_image {

// The largest texture side Direct3D 9 class hardware accepts.
constexpr uint32_t kMaxImageSide = 16384;
// And at most this many pixels in all (8192 x 8192, 256 MiB of texels): a
// tiny hostile JPEG can announce 16384 x 16384 and decode "successfully" to
// a gigabyte of nothing. Long thin images up to the side limit stay fine.
constexpr uint64_t kMaxImagePixels = uint64_t{8192} * 8192;
// Progressive JPEGs may split the data into many scans, each a pass over
// the coefficients of one or more components; a hostile file uses hundreds
// of full-size scans to burn time. The work of all scans together is held
// to kMaxJpegPasses passes over every block of the image, charged as each
// scan starts: libjpeg's own progression takes about five, so four times
// that leaves room for any real encoder. Tiny images pass through many
// scans cheaply; kMaxJpegScans caps their count all the same (real encoders
// write at most a few dozen).
constexpr uint64_t kMaxJpegPasses = 20;
constexpr int kMaxJpegScans = 500;
// libjpeg's own memory limit: the coefficient store a progressive file of
// the largest accepted picture needs (8192 x 8192, three components at full
// resolution, 2 bytes per coefficient: 384 MiB) and 16 MiB of working space.
// Set when the decoder is made, it refuses a larger store before any scan is
// decoded.
constexpr uint64_t kMaxJpegDecoderBytes = (uint64_t{384} + 16) << 20;

enum class DecodeStatus { kOk, kInvalidData, kOutOfMemory };

enum class ImageKind { kUnknown, kPng, kJpeg };

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;  // width * height * 4 bytes
};

// The format the first bytes announce (kUnknown for a short buffer).
ImageKind SniffImage(const uint8_t* data, size_t size);

// True when a width x height image may be decoded (both sides
// 1..kMaxImageSide, at most kMaxImagePixels in all).
bool ImageSizeAllowed(uint32_t width, uint32_t height);

// Decodes by content. On failure *out is left empty.
DecodeStatus DecodeImage(const uint8_t* data, size_t size, DecodedImage* out);

// The two decoders behind DecodeImage; each expects its own format's bytes.
DecodeStatus DecodePng(const uint8_t* data, size_t size, DecodedImage* out);
DecodeStatus DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out);

// Sizes out->bgra for a width x height image without throwing.
DecodeStatus AllocatePixels(uint32_t width, uint32_t height, DecodedImage* out);

}  // namespace d3dx9_image
