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

// Watches the work of the input passes. libjpeg calls the monitor before it
// decodes each row of MCUs of a scan; at the first call of a new scan the
// scan's size is known (its MCUs per row, MCU rows and blocks per MCU) and
// its whole work is charged to the budget before any of it is done, so a
// file of many full-size scans is refused at the first scan that would go
// beyond the budget, not after the work.
struct JpegWatch {
  jpeg_progress_mgr base;  // first, so libjpeg's pointer to it is ours too
  int scanCharged = 0;     // the last scan whose work was charged
  uint64_t blocksLeft = 0;
};

void WatchWork(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* watch = reinterpret_cast<JpegWatch*>(cinfo->progress);
  const int scan = decompress->input_scan_number;
  if (scan > kMaxJpegScans) EscapeFromDecoder(cinfo);
  if (scan == watch->scanCharged) return;
  watch->scanCharged = scan;
  const uint64_t blocks =
      uint64_t{decompress->MCUs_per_row} * decompress->MCU_rows_in_scan * static_cast<uint64_t>(decompress->blocks_in_MCU);
  if (blocks > watch->blocksLeft) EscapeFromDecoder(cinfo);
  watch->blocksLeft -= blocks;
}

// Blocks of coefficients in one scan over every component of the image, the
// partial MCUs at the right and bottom edges included.
uint64_t BlocksOfOnePass(const jpeg_decompress_struct& cinfo) {
  const uint64_t blockWidth = uint64_t{8} * static_cast<uint64_t>(cinfo.max_h_samp_factor);
  const uint64_t blockHeight = uint64_t{8} * static_cast<uint64_t>(cinfo.max_v_samp_factor);
  const uint64_t mcuColumns = (cinfo.image_width + blockWidth - 1) / blockWidth;
  const uint64_t mcuRows = (cinfo.image_height + blockHeight - 1) / blockHeight;
  uint64_t blocksPerMcu = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocksPerMcu += static_cast<uint64_t>(cinfo.comp_info[c].h_samp_factor) * cinfo.comp_info[c].v_samp_factor;
  return mcuColumns * mcuRows * blocksPerMcu;
}

}  // namespace

DecodeStatus DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  // Zeroed first, so that jpeg_destroy_decompress is safe even when
  // jpeg_create_decompress itself fails.
  jpeg_decompress_struct cinfo{};
  JpegErrorManager errors{};
  JpegWatch watch{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeFromDecoder;
  errors.base.emit_message = EmitMessage;
  errors.base.output_message = OutputNothing;
  watch.base.progress_monitor = WatchWork;

  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    return DecodeStatus::kInvalidData;
  }
  jpeg_create_decompress(&cinfo);
  // The store of a whole image's coefficients that a progressive or
  // multi-scan file needs is refused beyond this, when it is set up and
  // before any scan is decoded (libjpeg has no backing store to spill to).
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegDecoderBytes);
  cinfo.progress = &watch.base;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!ImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kInvalidData;
  }
  watch.blocksLeft = BlocksOfOnePass(cinfo) * kMaxJpegPasses;
  cinfo.out_color_space = JCS_EXT_BGRA;
  // A progressive or multi-scan file is read whole here, within the budget.
  jpeg_start_decompress(&cinfo);
  // No scaling was asked for, so the output has the header's size. The
  // pixels are allocated only now, so a file refused above costs none.
  const DecodeStatus allocated = AllocatePixels(cinfo.output_width, cinfo.output_height, out);
  if (allocated != DecodeStatus::kOk || cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    return allocated != DecodeStatus::kOk ? allocated : DecodeStatus::kInvalidData;
  }
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->bgra.data() + rowBytes * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      // Cannot happen with a memory source (it never suspends); refuse
      // rather than loop.
      jpeg_destroy_decompress(&cinfo);
      *out = DecodedImage{};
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
