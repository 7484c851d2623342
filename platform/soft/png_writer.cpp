// png_writer.cpp — 8-bit RGB or RGBA PNG files through libpng.
//
// libpng reports errors by longjmp back to the setjmp in WriteRows; nothing
// with a destructor is created between that setjmp and the calls that may
// jump, so no destructor is skipped. The bytes go through an OutputFile, so
// a failed write never costs the file that was there before.

#include "soft/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "soft/output_file.h"

namespace soft {
namespace {

struct PngErrorSink {
  char message[256] = "";
  OutputFile* file = nullptr;
  std::string writeError;  // the file's own reason, which says more than libpng's
};

void OnPngWrite(png_structp png, png_bytep data, size_t size) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  if (!sink->file->Write(data, size, &sink->writeError)) png_error(png, "write error");
}

void OnPngFlush(png_structp) {}

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message != nullptr ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Converts one row of 0xAARRGGBB pixels to the file's byte order.
void PackRow(const uint32_t* argb, int width, bool alpha, png_byte* out) {
  for (int x = 0; x < width; ++x) {
    const uint32_t c = argb[x];
    *out++ = static_cast<png_byte>(c >> 16);
    *out++ = static_cast<png_byte>(c >> 8);
    *out++ = static_cast<png_byte>(c);
    if (alpha) *out++ = static_cast<png_byte>(c >> 24);
  }
}

// Returns true when every row was written; row is scratch of one packed row.
bool WriteRows(const uint32_t* argb, int width, int height, bool alpha, png_byte* row,
               PngErrorSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "cannot start libpng");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "cannot start libpng");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, nullptr, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Frames are written often and read rarely: favour speed over size.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    PackRow(argb + static_cast<size_t>(y) * width, width, alpha, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const uint32_t* argb, int width, int height, std::string* error,
              PngChannels channels) {
  if (argb == nullptr) return Fail(error, "no pixels");
  // PNG allows up to 2^31 - 1 per side; this bound keeps a row buffer sane.
  if (width <= 0 || height <= 0 || width > 1 << 16 || height > 1 << 16) return Fail(error, "bad image size");
  if (path.empty()) return Fail(error, "empty path");

  const bool alpha = channels == PngChannels::kRgba;
  std::vector<png_byte> row(static_cast<size_t>(width) * (alpha ? 4 : 3));
  OutputFile file;
  std::string reason;
  if (!file.Open(path, &reason)) return Fail(error, reason);

  PngErrorSink sink;
  sink.file = &file;
  if (!WriteRows(argb, width, height, alpha, row.data(), &sink)) {
    file.Abandon();
    return Fail(error, !sink.writeError.empty() ? sink.writeError
                                                : "cannot write " + path + ": " + sink.message);
  }
  if (!file.Commit(&reason)) return Fail(error, reason);
  return true;
}

}  // namespace soft
