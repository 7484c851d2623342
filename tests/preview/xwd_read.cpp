// xwd_read.cpp — the dump's header is 25 big-endian 32-bit words, then the
// window name, the colour map (12 bytes an entry) and the pixel rows.

#include "xwd_read.h"

namespace previewtest {
namespace {

uint32_t Word(const std::string& b, size_t index) {
  size_t at = index * 4;
  // Each char goes through uint8_t first, since a signed char of 0x80 or more would sign-extend
  // and set the higher bytes.
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}

// The mask's value scaled to 0..255.
uint32_t Level(uint32_t pixel, uint32_t mask) {
  // A zero mask has no set bit, so the shift loop below would never find one.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t max = mask >> shift;
  // With mask 0x1F, max is 31 and a field of 16 becomes 16 * 255 / 31 = 131.
  return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace

bool ReadXwd(const std::string& b, Picture* picture, std::string* error) {
  // 100 bytes are the 25 header words, so every Word call below stays inside the text.
  if (b.size() < 100) {
    *error = "too short for a dump";
    return false;
  }
  const uint32_t headerSize = Word(b, 0), version = Word(b, 1), format = Word(b, 2);
  const uint32_t width = Word(b, 4), height = Word(b, 5), byteOrder = Word(b, 7);
  const uint32_t bitsPerPixel = Word(b, 11), bytesPerLine = Word(b, 12);
  const uint32_t redMask = Word(b, 14), greenMask = Word(b, 15), blueMask = Word(b, 16);
  const uint32_t colours = Word(b, 19);
  if (version != 7 || format != 2) {
    *error = "not a version 7 ZPixmap dump";
    return false;
  }
  if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    *error = "unexpected " + std::to_string(bitsPerPixel) + " bits a pixel";
    return false;
  }
  // headerSize already counts the window name, so only the colour map is added: 120 and 256
  // colours put the pixels at 3192.
  const size_t start = headerSize + static_cast<size_t>(colours) * 12;
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      start + static_cast<size_t>(bytesPerLine) * height > b.size()) {
    *error = "truncated dump";
    return false;
  }
  const int bytes = static_cast<int>(bitsPerPixel / 8);
  // The picture is first written here, so a refused dump leaves it as it was.
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are stepped by bytesPerLine, not width * bytes, because they may end in padding.
      size_t at = start + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * bytes;
      uint32_t pixel = 0;
      for (int k = 0; k < bytes; ++k) {
        uint32_t byte = static_cast<uint8_t>(b[at + k]);
        // Bytes 11 22 33 make 0x332211 when byteOrder is 0, and 0x112233 otherwise.
        pixel |= byteOrder == 0 ? byte << (8 * k) : byte << (8 * (bytes - 1 - k));
      }
      picture->pixels[static_cast<size_t>(y) * width + x] =
          (Level(pixel, redMask) << 16) | (Level(pixel, greenMask) << 8) | Level(pixel, blueMask);
    }
  }
  return true;
}

}  // namespace previewtest
