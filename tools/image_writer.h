// image_writer.h — writing PNG and JPEG files for the image generators, with
// fixed encoder settings so that the same pixels give the same bytes on
// every run (no time stamps, fixed compression level and filters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rillora_tools {

// 8-bit pixels, rows top to bottom, no padding.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 3;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(uint32_t w, uint32_t h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c, 0) {}
  uint8_t* At(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * channels; }
};

struct PngOptions {
  bool interlaced = false;
};

struct JpegOptions {
  int quality = 90;
  bool fullChroma = false;   // 4:4:4 instead of 4:2:0
  bool progressive = false;  // several scans instead of one
  bool cmyk = false;         // store the RGB input as (inverted) CMYK
};

// The whole file as bytes; an empty vector when the encoder fails.
std::vector<uint8_t> EncodePng(const Image& image, const PngOptions& options = {});
std::vector<uint8_t> EncodeJpeg(const Image& image, const JpegOptions& options = {});

// A PNG written chunk by chunk, for fixtures no encoder would write (a header
// claiming a size the data do not have). 16-bit grey and palette images go
// through this too.
class PngChunkWriter {
 public:
  PngChunkWriter();
  void Chunk(const char type[4], const std::vector<uint8_t>& data);
  // IHDR for the given size, bit depth, colour type and interlace method.
  void Header(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace = 0);
  // One IDAT holding the zlib-compressed bytes (filter bytes included).
  void ImageData(const std::vector<uint8_t>& raw);
  void End();
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

void AppendBigEndian32(std::vector<uint8_t>* out, uint32_t value);

// Writes the bytes to path; false (with a message on stderr) on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace rillora_tools
