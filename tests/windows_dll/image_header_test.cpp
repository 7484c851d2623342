// The picture sizes the Windows build reads from PNG, JPEG, BMP and GIF
// headers before a system decoder sees the file.
#include "image_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using d3dx9_image::HeaderSize;
using d3dx9_image::ReadHeaderSize;
using Bytes = std::vector<uint8_t>;

// Taking ints lets character and number literals mix in one list without narrowing errors; each
// value is then cut to its low byte.
void Put(Bytes& b, std::initializer_list<int> values) {
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
}
// Shifts bind tighter than &, so v >> 16 & 255 is the third byte from the bottom. 640 becomes 00
// 00 02 80.
void Be32(Bytes& b, uint32_t v) { Put(b, {int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }
void Le16(Bytes& b, uint32_t v) { Put(b, {int(v & 255), int(v >> 8 & 255)}); }
// The low half goes first. A BMP height of -200 arrives as 0xFFFFFF38 and is written 38 FF FF FF.
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

// The signature and the start of one chunk, 29 bytes with no CRC. The length argument changes only
// the declared number; the same 13 data bytes follow, so 12 makes a header that contradicts
// itself. Width starts at byte 16 and height at 20, so the cut at 20 keeps the width alone.
Bytes Png(uint32_t w, uint32_t h, const char* chunk = "IHDR", uint32_t length = 13) {
  Bytes b;
  Put(b, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  Be32(b, length);
  for (const char* c = chunk; *c != '\0'; ++c) b.push_back(static_cast<uint8_t>(*c));
  Be32(b, w);
  Be32(b, h);
  Put(b, {8, 6, 0, 0, 0});
  return b;
}

// SOI, an APP0 segment, fill bytes, then a frame header of the given marker.
Bytes Jpeg(uint32_t w, uint32_t h, int frameMarker = 0xC0) {
  Bytes b;
  // The APP0 length 6 counts its own two bytes and the four letters. The first 0xFF after them is
  // fill and the second introduces the marker. The frame length 11 likewise counts itself, the
  // precision byte 8, both sizes and four component bytes.
  Put(b, {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F', 0xFF, 0xFF, frameMarker, 0, 11, 8});
  // JPEG stores height before width, two bytes each, so neither may exceed 65535. Height is at
  // bytes 16 and 17, so a cut at 18 loses the width.
  Put(b, {int(h >> 8), int(h & 255), int(w >> 8), int(w & 255), 1, 1, 0x11, 0});
  return b;
}

Bytes Bmp(int32_t w, int32_t h, uint32_t infoSize = 40) {
  Bytes b;
  Put(b, {'B', 'M'});
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, 54);
  Le32(b, infoSize);
  // The 12-byte core header holds 16-bit sizes, while the other sizes used here are written with
  // 32-bit fields. In those a negative height marks rows stored from the top down.
  if (infoSize == 12) {
    Le16(b, static_cast<uint32_t>(w));
    Le16(b, static_cast<uint32_t>(h));
  } else {
    Le32(b, static_cast<uint32_t>(w));
    Le32(b, static_cast<uint32_t>(h));
    Put(b, {1, 0, 24, 0});
  }
  return b;
}

// A logical screen with a two-entry colour table, one extension, then the
// first frame.
Bytes Gif(uint32_t screenW, uint32_t screenH, uint32_t frameW, uint32_t frameH) {
  Bytes b;
  for (char c : std::string("GIF89a")) b.push_back(static_cast<uint8_t>(c));
  Le16(b, screenW);
  Le16(b, screenH);
  // In 0x80 the top bit announces a global colour table and the low three bits, all zero, give it
  // two entries, hence the six bytes at the end of this list.
  Put(b, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  // A graphic control extension: one block of four bytes, then a zero terminator. A reader must
  // step over it to reach the frame, which starts at byte 27, so the cut at 27 ends just before
  // it.
  Put(b, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
  Put(b, {0x2C, 0, 0, 0, 0});
  Le16(b, frameW);
  Le16(b, frameH);
  Put(b, {0});
  return b;
}

// The vector is taken by value, so the caller's bytes stay whole. The size should not exceed the
// length, as resize would then pad with zeros instead of cutting.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// Width and height are compared only in rows that expect kKnown; the zeros in the others are
// placeholders.
struct Case {
  const char* what;
  Bytes data;
  HeaderSize expected;
  uint32_t width;
  uint32_t height;
};

TEST(ImageHeader, SizesAreReadFromEachFormatsHeaderAndBrokenHeadersAreRefused) {
  // For GIF the expected size covers both screen and frame: a 4 x 3 screen with a 65535 x 65535
  // frame gives the frame's size. The BMP height INT32_MIN has the magnitude 0x80000000, which
  // fits uint32_t but not int32_t.
  const Case cases[] = {
      {"PNG", Png(640, 360), HeaderSize::kKnown, 640, 360},
      {"PNG larger than any limit", Png(100000, 100000), HeaderSize::kKnown, 100000, 100000},
      {"PNG whose first chunk is not IHDR", Png(4, 4, "IDAT"), HeaderSize::kBroken, 0, 0},
      {"PNG with a wrong IHDR length", Png(4, 4, "IHDR", 12), HeaderSize::kBroken, 0, 0},
      {"PNG cut inside IHDR", Cut(Png(4, 4), 20), HeaderSize::kBroken, 0, 0},
      {"JPEG, baseline", Jpeg(65000, 65000), HeaderSize::kKnown, 65000, 65000},
      {"JPEG, progressive", Jpeg(24, 16, 0xC2), HeaderSize::kKnown, 24, 16},
      {"JPEG, arithmetic", Jpeg(16133, 16243, 0xC9), HeaderSize::kKnown, 16133, 16243},
      {"JPEG whose only segment after APP0 is a table (0xC4 is no frame)", Jpeg(8, 8, 0xC4), HeaderSize::kBroken,
       0, 0},
      {"JPEG with a scan before any frame", Jpeg(8, 8, 0xDA), HeaderSize::kBroken, 0, 0},
      {"JPEG cut inside the frame header", Cut(Jpeg(8, 8), 18), HeaderSize::kBroken, 0, 0},
      {"JPEG of SOI only", Cut(Jpeg(8, 8), 2), HeaderSize::kBroken, 0, 0},
      {"BMP, bottom-up", Bmp(300, 200), HeaderSize::kKnown, 300, 200},
      {"BMP, top-down", Bmp(300, -200), HeaderSize::kKnown, 300, 200},
      {"BMP, top-down at the most negative height", Bmp(1, INT32_MIN), HeaderSize::kKnown, 1, 0x80000000u},
      {"BMP with a core header", Bmp(70, 50, 12), HeaderSize::kKnown, 70, 50},
      {"BMP of negative width", Bmp(-3, 3), HeaderSize::kBroken, 0, 0},
      {"BMP with an unknown header size", Bmp(3, 3, 20), HeaderSize::kBroken, 0, 0},
      {"GIF, frame inside the screen", Gif(40, 30, 20, 10), HeaderSize::kKnown, 40, 30},
      {"GIF, frame larger than the screen", Gif(4, 3, 65535, 65535), HeaderSize::kKnown, 65535, 65535},
      {"GIF cut before the frame", Cut(Gif(4, 3, 2, 2), 27), HeaderSize::kBroken, 0, 0},
      {"nothing known", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, HeaderSize::kOtherFormat, 0, 0},
      {"empty", Bytes{}, HeaderSize::kOtherFormat, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No row expects 7, so a reader that answers kKnown without storing a size fails the
    // comparison.
    uint32_t width = 7;
    uint32_t height = 7;
    EXPECT_EQ(ReadHeaderSize(c.data.data(), c.data.size(), &width, &height), c.expected);
    if (c.expected == HeaderSize::kKnown) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
}

// The loop stops one byte short of the full header, and size 0 is included.
TEST(ImageHeader, EveryCutOfAHeaderIsRefusedOrReadTheSameInsideTheBytesGiven) {
  // Each prefix is copied to a buffer of exactly its size, so a read past
  // the end is caught by the address sanitizer in that build.
  for (const Bytes& whole : {Png(5, 6), Jpeg(5, 6), Bmp(5, 6), Bmp(5, 6, 12), Gif(5, 6, 5, 6)}) {
    for (size_t size = 0; size < whole.size(); ++size) {
      const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      uint32_t width = 0;
      uint32_t height = 0;
      const HeaderSize got = ReadHeaderSize(prefix.data(), prefix.size(), &width, &height);
      // A cut behind the size fields may be answered either way, refused or read, but a size that
      // is read must be right. Since 5 and 6 differ, swapped width and height fail too.
      const bool sameSize = got == HeaderSize::kKnown && width == 5 && height == 6;
      // Shorter than its signature (at most 8 bytes), a file is no known format.
      const bool unrecognised = got == HeaderSize::kOtherFormat && size < 8;
      EXPECT_TRUE(got == HeaderSize::kBroken || sameSize || unrecognised)
          << "a cut at " << size << " of " << whole.size() << " bytes";
    }
  }
}

}  // namespace
