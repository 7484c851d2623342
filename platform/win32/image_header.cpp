// image_header.cpp — the announced picture sizes of PNG, JPEG, BMP and GIF.
#include "image_header.h"

#include <algorithm>
#include <cstring>

namespace d3dx9_image {

namespace {

// Reads from a bounded byte range; every read past the end fails.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  uint32_t Byte(size_t at) const { return data_[at]; }
  uint32_t Be16(size_t at) const { return Byte(at) << 8 | Byte(at + 1); }
  uint32_t Le16(size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
  uint32_t Be32(size_t at) const { return Be16(at) << 16 | Be16(at + 2); }
  uint32_t Le32(size_t at) const { return Le16(at) | Le16(at + 2) << 16; }
  bool Starts(const char* magic, size_t count) const { return Has(0, count) && std::memcmp(data_, magic, count) == 0; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The first chunk must be IHDR: width and height, big-endian.
HeaderSize Png(const Reader& r, uint32_t* width, uint32_t* height) {
  if (!r.Has(8, 16) || r.Be32(8) != 13 || !(r.Byte(12) == 'I' && r.Byte(13) == 'H' && r.Byte(14) == 'D' && r.Byte(15) == 'R')) {
    return HeaderSize::kBroken;
  }
  *width = r.Be32(16);
  *height = r.Be32(20);
  return HeaderSize::kKnown;
}

// The markers up to the first frame header (SOF0..SOF15 but DHT, JPG, DAC),
// each segment skipped by its length; a scan before any frame is unsound.
HeaderSize Jpeg(const Reader& r, uint32_t* width, uint32_t* height) {
  size_t at = 2;
  while (true) {
    if (!r.Has(at, 2) || r.Byte(at) != 0xFF) return HeaderSize::kBroken;
    while (r.Has(at + 1, 1) && r.Byte(at + 1) == 0xFF) ++at;  // fill bytes
    if (!r.Has(at + 1, 1)) return HeaderSize::kBroken;
    const uint32_t marker = r.Byte(at + 1);
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return HeaderSize::kBroken;
    if (!r.Has(at, 2)) return HeaderSize::kBroken;
    const uint32_t length = r.Be16(at);
    if (length < 2 || !r.Has(at, length)) return HeaderSize::kBroken;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return HeaderSize::kBroken;
      *height = r.Be16(at + 3);
      *width = r.Be16(at + 5);
      return HeaderSize::kKnown;
    }
    at += length;
  }
}

// BITMAPCOREHEADER (12 bytes, 16-bit sides) or a later info header (signed
// 32-bit sides; a negative height means rows top to bottom).
HeaderSize Bmp(const Reader& r, uint32_t* width, uint32_t* height) {
  if (!r.Has(14, 4)) return HeaderSize::kBroken;
  const uint32_t infoSize = r.Le32(14);
  if (infoSize == 12) {
    if (!r.Has(18, 4)) return HeaderSize::kBroken;
    *width = r.Le16(18);
    *height = r.Le16(20);
    return HeaderSize::kKnown;
  }
  if (infoSize < 40 || !r.Has(18, 8)) return HeaderSize::kBroken;
  const int64_t w = static_cast<int32_t>(r.Le32(18));
  const int64_t h = static_cast<int32_t>(r.Le32(22));
  if (w < 0) return HeaderSize::kBroken;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h < 0 ? -h : h);
  return HeaderSize::kKnown;
}

// The logical screen, then the blocks up to the first image descriptor.
HeaderSize Gif(const Reader& r, uint32_t* width, uint32_t* height) {
  if (!r.Has(6, 7)) return HeaderSize::kBroken;
  uint32_t w = r.Le16(6);
  uint32_t h = r.Le16(8);
  size_t at = 13;
  if ((r.Byte(10) & 0x80) != 0) at += size_t{3} << ((r.Byte(10) & 7) + 1);
  while (true) {
    if (!r.Has(at, 1)) return HeaderSize::kBroken;
    const uint32_t block = r.Byte(at);
    if (block == 0x2C) {  // image descriptor: left, top, width, height
      if (!r.Has(at + 1, 8)) return HeaderSize::kBroken;
      *width = std::max(w, r.Le16(at + 5));
      *height = std::max(h, r.Le16(at + 7));
      return HeaderSize::kKnown;
    }
    if (block != 0x21 || !r.Has(at + 1, 1)) return HeaderSize::kBroken;  // only extensions come before
    at += 2;
    while (true) {  // the extension's sub-blocks, up to the empty one
      if (!r.Has(at, 1)) return HeaderSize::kBroken;
      const size_t length = r.Byte(at);
      at += 1 + length;
      if (length == 0) break;
    }
  }
}

}  // namespace

HeaderSize ReadHeaderSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  if (data == nullptr) return HeaderSize::kOtherFormat;
  const Reader r(data, size);
  if (r.Starts("\x89PNG\r\n\x1A\n", 8)) return Png(r, width, height);
  if (r.Starts("\xFF\xD8", 2)) return Jpeg(r, width, height);
  if (r.Starts("BM", 2)) return Bmp(r, width, height);
  if (r.Starts("GIF87a", 6) || r.Starts("GIF89a", 6)) return Gif(r, width, height);
  return HeaderSize::kOtherFormat;
}

}  // namespace d3dx9_image
