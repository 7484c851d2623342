// image_jpeg.cpp — JPEG through libjpeg-turbo.
//
// libjpeg reports errors by calling error_exit, which must not return; ours
// jumps back to DecodeJpeg's setjmp. Only libjpeg's C frames and the
// callbacks below lie between the two, and none of them owns anything with a
// destructor, so the jump skips no clean-up. Warnings jump too: libjpeg
// answers a file that ends early or corrupt entropy data with a warning and
// invents the missing pixels, and we would rather refuse the file.
//
// libjpeg-turbo converts grey, YCbCr and RGB files straight to B, G, R, A
// (alpha 255); CMYK and YCCK files have no such conversion and are refused.
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t before it
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "d3dx9/image_decode.h"

namespace d3dx9_image {

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is ours too
  std::jmp_buf escape;
};

[[noreturn]] void EscapeFromDecoder(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(errors->escape, 1);
}

// Level −1 is a warning (always fatal here); levels 0 and up are trace
// messages, ignored.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) EscapeFromDecoder(cinfo);
}

void OutputNothing(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->is_decompressor && decompress->input_scan_number > kMaxJpegScans) EscapeFromDecoder(cinfo);
}

}  // namespace

DecodeStatus DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  // Zeroed first, so that jpeg_destroy_decompress is safe even when
  // jpeg_create_decompress itself fails.
  jpeg_decompress_struct cinfo{};
  JpegErrorManager errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeFromDecoder;
  errors.base.emit_message = EmitMessage;
  errors.base.output_message = OutputNothing;
  progress.progress_monitor = LimitScans;

  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kInvalidData;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!ImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kInvalidData;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // No scaling was asked for, so the output has the header's size.
  const DecodeStatus allocated = AllocatePixels(cinfo.output_width, cinfo.output_height, out);
  if (allocated != DecodeStatus::kOk || cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    return allocated != DecodeStatus::kOk ? allocated : DecodeStatus::kInvalidData;
  }
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->bgra.data() + rowBytes * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      // Cannot happen with a memory source (it never suspends); refuse
      // rather than loop.
      jpeg_destroy_decompress(&cinfo);
      return DecodeStatus::kInvalidData;
    }
  }
  // Reads on to the end-of-image marker, so a file cut after its last scan
  // is refused as well.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return DecodeStatus::kOk;
}

}  // namespace d3dx9_image
