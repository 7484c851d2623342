// image_writer.cpp — libpng, libjpeg-turbo and zlib behind image_writer.h.
#include "image_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t before it
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace rillora_tools {

// [SECTION] PNG through libpng

namespace {

// libpng hands over its output in pieces, so each call appends. The pointer is the vector that
// WritePng registers with png_set_write_fn.
void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The bytes are already in the vector, so there is nothing to flush. A null flush function would
// make libpng use its default, which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// The colour type decides how many bytes per pixel libpng reads from each row: 1, 4, or 3 for
// every other channel count. The pixel buffer has to be laid out to match.
int PngColourType(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 4:
      return PNG_COLOR_TYPE_RGBA;
    default:
      return PNG_COLOR_TYPE_RGB;
  }
}

// Kept apart from EncodePng so that libpng's longjmp crosses no object with
// a destructor.
bool WritePng(const Image& image, const PngOptions& options, std::vector<png_bytep>* rows,
              std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Errors in the libpng calls below jump back to this setjmp, which then returns nonzero, so one
  // branch cleans up for all of them. The null check comes first so that no jump target is set
  // without an info struct. Bytes already appended to out stay there; EncodePng clears them.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendPngBytes, FlushNothing);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PngColourType(image.channels),
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // All row pointers are given at once because an interlaced picture is written in several passes,
  // each going over the rows again; png_write_image runs those passes itself.
  png_write_image(png, rows->data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image, const PngOptions& options) {
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    // The size_t cast comes first so that the product is not computed in 32 bits: 50000 rows of
    // 50000 RGBA pixels pass 4 GiB. The const_cast only satisfies libpng's parameter type.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * image.width * image.channels);
  }
  std::vector<uint8_t> out;
  if (!WritePng(image, options, &rows, &out)) out.clear();
  return out;
}

// [SECTION] JPEG through libjpeg-turbo

namespace {

// The base must stay the first member: libjpeg keeps only a pointer to it, and EscapeFromEncoder
// casts that pointer back to the whole struct.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

// Replaces libjpeg's default handler, which would end the process. libjpeg does not expect
// error_exit to return, so after printing the message this jumps to the setjmp in WriteJpeg.
[[noreturn]] void EscapeFromEncoder(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->escape, 1);
}

bool WriteJpeg(const Image& image, const JpegOptions& options, const std::vector<uint8_t>& samples,
               unsigned char** buffer, unsigned long* size) {
  // Zeroed so that jpeg_destroy_compress can also run when jpeg_create_compress itself fails. The
  // handler and the jump target are set up before creation for the same reason.
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeFromEncoder;
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  const int components = options.cmyk ? 4 : image.channels;
  cinfo.input_components = components;
  cinfo.in_color_space = options.cmyk ? JCS_CMYK : (components == 1 ? JCS_GRAYSCALE : JCS_RGB);
  // The defaults depend on in_color_space, so it is set before this call. Quality, sampling and
  // scan settings come after, since this call would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  cinfo.optimize_coding = TRUE;
  // By default colour is stored at half resolution both ways for RGB input. Factors of 1 for each
  // component keep it at full resolution.
  if (options.fullChroma) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (options.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t rowBytes = size_t(image.width) * components;
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    auto row = const_cast<JSAMPROW>(samples.data() + rowBytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Inverted CMYK as Adobe applications write it: 255 means no ink.
std::vector<uint8_t> ToInvertedCmyk(const Image& image) {
  std::vector<uint8_t> out;
  out.reserve(size_t(image.width) * image.height * 4);
  // Reads three bytes per pixel, so the image must be RGB; a tail shorter than a pixel is ignored.
  for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
    const uint8_t r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
    const uint8_t k = 255 - std::max(r, std::max(g, b));
    // Black takes the share common to all three inks and the rest is rescaled. For (200, 100, 50),
    // k is 55 and the inks are 0, 127 and 191, stored as 255, 128, 64 and 200. Pure black has k =
    // 255, which would divide by zero, so its inks are 0.
    const auto ink = [k](uint8_t v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
    out.push_back(static_cast<uint8_t>(255 - ink(r)));
    out.push_back(static_cast<uint8_t>(255 - ink(g)));
    out.push_back(static_cast<uint8_t>(255 - ink(b)));
    out.push_back(static_cast<uint8_t>(255 - k));
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const Image& image, const JpegOptions& options) {
  const std::vector<uint8_t> cmyk = options.cmyk ? ToInvertedCmyk(image) : std::vector<uint8_t>{};
  // A null buffer with size 0 makes jpeg_mem_dest allocate the memory with malloc, which is why it
  // is released with std::free and not delete. A failed encode returns an empty vector.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (WriteJpeg(image, options, options.cmyk ? cmyk : image.pixels, &buffer, &size)) out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// [SECTION] PNG chunk by chunk

void AppendBigEndian32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The signature is in place before any chunk is added. Chunks are stored in call order, which the
// class does not check, so a normal file needs Header, then ImageData, then End.
PngChunkWriter::PngChunkWriter() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

void PngChunkWriter::Chunk(const char type[4], const std::vector<uint8_t>& data) {
  AppendBigEndian32(&bytes_, static_cast<uint32_t>(data.size()));
  // An offset is kept, not a pointer, because the inserts below may move the buffer. The length
  // written above counts the data alone, without type or CRC.
  const size_t typeAt = bytes_.size();
  bytes_.insert(bytes_.end(), type, type + 4);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  // The CRC covers the type and the data.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes_.data() + typeAt, static_cast<uInt>(4 + data.size()));
  AppendBigEndian32(&bytes_, static_cast<uint32_t>(crc));
}

// The 13 bytes of IHDR. Depth, colour type and interlace are written as given, with no check that
// they fit together.
void PngChunkWriter::Header(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace) {
  std::vector<uint8_t> data;
  AppendBigEndian32(&data, width);
  AppendBigEndian32(&data, height);
  data.push_back(static_cast<uint8_t>(bitDepth));
  data.push_back(static_cast<uint8_t>(colourType));
  data.push_back(0);  // deflate
  data.push_back(0);  // adaptive filtering
  data.push_back(static_cast<uint8_t>(interlace));
  Chunk("IHDR", data);
}

// The raw bytes must already be PNG scanlines, each led by its filter byte, as nothing here adds
// one. The buffer starts at zlib's worst-case size; compress2 then stores the real length in
// packedSize, and the vector is trimmed to it.
void PngChunkWriter::ImageData(const std::vector<uint8_t>& raw) {
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);
  Chunk("IDAT", packed);
}

void PngChunkWriter::End() { Chunk("IEND", {}); }

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // EncodePng and EncodeJpeg report failure as an empty vector. Returning before fopen leaves an
  // existing file at this path untouched.
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: nothing to write (the encoder failed)\n", path.c_str());
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is evaluated first so the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

}  // namespace rillora_tools
