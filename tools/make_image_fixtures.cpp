// make_image_fixtures.cpp — writes the small image files the decoder tests
// read from tests/fixtures/images. Each is tiny, asymmetric and has distinct
// channels, so flips, transpositions, channel swaps and pitch mistakes show.
// The expected texels are restated in the tests; keep the formulas in step.
//
// Usage: rillora_make_image_fixtures [output folder]
//        (default tests/fixtures/images)
#include <cstdio>
#include <string>
#include <vector>

#include "image_writer.h"

using namespace rillora_tools;

namespace {

// rgba_6x5.png: every texel different.
Image Rgba6x5() {
  Image image(6, 5, 4);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      uint8_t* p = image.At(x, y);
      p[0] = static_cast<uint8_t>(40 * x + 10);
      p[1] = static_cast<uint8_t>(50 * y + 5);
      p[2] = static_cast<uint8_t>(255 - 30 * x - 20 * y);
      p[3] = static_cast<uint8_t>((x + y) % 3 == 0 ? 255 : 100 + 25 * x);
    }
  }
  return image;
}

// 24 x 16 in solid 8 x 8 blocks (one JPEG block each, so the encoder keeps
// them nearly exact): red, green, blue over white, black, yellow.
Image Blocks24x16() {
  static const uint8_t kColours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                         {255, 255, 255}, {0, 0, 0}, {255, 255, 0}};
  Image image(24, 16, 3);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      const uint8_t* c = kColours[(y / 8) * 3 + x / 8];
      uint8_t* p = image.At(x, y);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
  }
  return image;
}

// gray_16x8.jpg: two grey blocks, 64 then 192.
Image Grey16x8() {
  Image image(16, 8, 1);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) *image.At(x, y) = x < 8 ? 64 : 192;
  }
  return image;
}

// palette_4x3.png: index (x + 2y) % 4 into red, green, blue, white with
// alphas 255, 200, 0, 64.
std::vector<uint8_t> Palette4x3() {
  PngChunkWriter png;
  png.Header(4, 3, 8, 3);
  png.Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  png.Chunk("tRNS", {255, 200, 0, 64});
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < 3; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < 4; ++x) raw.push_back(static_cast<uint8_t>((x + 2 * y) % 4));
  }
  png.ImageData(raw);
  png.End();
  return png.bytes();
}

// gray16_3x2_adam7.png: 16-bit grey, interlaced, levels 257 * k for k =
// 0, 40, 80 / 160, 200, 255 (so the 8-bit result is k).
std::vector<uint8_t> Grey16Interlaced() {
  // Adam7 on a 3 x 2 image: pass 1 holds (0,0); pass 4 holds (2,0); pass 6
  // holds (1,0); pass 7 holds row 1 whole. Passes 2, 3 and 5 are empty.
  const uint16_t level[2][3] = {{0, 40 * 257, 80 * 257}, {160 * 257, 200 * 257, 255 * 257}};
  std::vector<uint8_t> raw;
  const auto row = [&raw](std::initializer_list<uint16_t> values) {
    raw.push_back(0);
    for (uint16_t v : values) {
      raw.push_back(static_cast<uint8_t>(v >> 8));
      raw.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  };
  row({level[0][0]});                           // pass 1
  row({level[0][2]});                           // pass 4
  row({level[0][1]});                           // pass 6
  row({level[1][0], level[1][1], level[1][2]});  // pass 7
  PngChunkWriter png;
  png.Header(3, 2, 16, 0, 1);
  png.ImageData(raw);
  png.End();
  return png.bytes();
}

// An 8-bit grey image of the given size, every row filter byte 0.
std::vector<uint8_t> PlainGrey(uint32_t width, uint32_t height, uint32_t dataRows) {
  PngChunkWriter png;
  png.Header(width, height, 8, 0);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < dataRows; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<uint8_t>((x * 7 + y * 13) & 0xFF));
  }
  png.ImageData(raw);
  png.End();
  return png.bytes();
}

// short_data_4x4.png: a sound file in every chunk, but its image data end
// after two of the four rows.
std::vector<uint8_t> ShortData() {
  PngChunkWriter png;
  png.Header(4, 4, 8, 2);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < 2; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < 12; ++x) raw.push_back(static_cast<uint8_t>(x * 20 + y));
  }
  png.ImageData(raw);
  png.End();
  return png.bytes();
}

// The SOF marker's height and width replaced: a header claiming a size the
// data cannot fill.
std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
      // FF Cn, length (2), precision (1), height (2), width (2)
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height & 0xFF);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width & 0xFF);
      return jpeg;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = std::string(argc > 1 ? argv[1] : "tests/fixtures/images") + "/";
  JpegOptions exact;
  exact.quality = 100;
  exact.fullChroma = true;
  JpegOptions progressive = exact;
  progressive.progressive = true;
  JpegOptions cmyk = exact;
  cmyk.cmyk = true;
  const std::vector<uint8_t> blocks = EncodeJpeg(Blocks24x16(), exact);

  bool ok = true;
  ok &= WriteFile(folder + "rgba_6x5.png", EncodePng(Rgba6x5()));
  ok &= WriteFile(folder + "palette_4x3.png", Palette4x3());
  ok &= WriteFile(folder + "gray16_3x2_adam7.png", Grey16Interlaced());
  ok &= WriteFile(folder + "blocks_24x16.jpg", blocks);
  ok &= WriteFile(folder + "blocks_24x16_progressive.jpg", EncodeJpeg(Blocks24x16(), progressive));
  ok &= WriteFile(folder + "gray_16x8.jpg", EncodeJpeg(Grey16x8(), exact));
  ok &= WriteFile(folder + "cmyk_24x16.jpg", EncodeJpeg(Blocks24x16(), cmyk));
  ok &= WriteFile(folder + "wide_16384x1.png", PlainGrey(16384, 1, 1));
  ok &= WriteFile(folder + "wide_16385x1.png", PlainGrey(16385, 1, 1));
  ok &= WriteFile(folder + "tall_1x16385.png", PlainGrey(1, 16385, 16385));
  ok &= WriteFile(folder + "huge_100000x100000.png", PlainGrey(100000, 100000, 1));
  ok &= WriteFile(folder + "huge_65000x65000.jpg", WithJpegSize(blocks, 65000, 65000));
  ok &= WriteFile(folder + "short_data_4x4.png", ShortData());
  return ok ? 0 : 1;
}
