// The work a JPEG may cost the decoder: progressive files of many scans,
// each a pass over the image's blocks, made here with libjpeg's encoder and
// a scan script of our own. Within the budget of passes they decode; past it
// they are refused before the extra scans are decoded.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "d3dx9/image_decode.h"

namespace {

using d3dx9_image::DecodedImage;
using d3dx9_image::DecodeJpeg;
using d3dx9_image::DecodeStatus;

// One scan of a script: the components it covers, its band of coefficients
// and its successive-approximation bits.
struct Scan {
  std::vector<int> components;
  int ss, se, ah, al;
};

struct EncodeErrors {
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

[[noreturn]] void EscapeFromEncoder(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<EncodeErrors*>(cinfo->err)->escape, 1);
}

// A width x height picture of gentle gradients, in `components` channels
// (1 grey, 3 YCbCr at full resolution), written as progressive scans of the
// given script, or of libjpeg's own progression when the script is empty.
// Empty when libjpeg refuses the script.
std::vector<uint8_t> Encode(int width, int height, int components, const std::vector<Scan>& script) {
  jpeg_compress_struct cinfo{};
  EncodeErrors errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeFromEncoder;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  std::vector<jpeg_scan_info> scans;
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(bytes);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &bytes, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (script.empty()) {
    jpeg_simple_progression(&cinfo);
  } else {
    for (const Scan& s : script) {
      jpeg_scan_info info{};
      info.comps_in_scan = static_cast<int>(s.components.size());
      for (size_t k = 0; k < s.components.size(); ++k) info.component_index[k] = s.components[k];
      info.Ss = s.ss;
      info.Se = s.se;
      info.Ah = s.ah;
      info.Al = s.al;
      scans.push_back(info);
    }
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) row[static_cast<size_t>(x) * components + c] = static_cast<JSAMPLE>((x * 3 + y * 5 + c * 40) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// The DC scan of all components, then each component's AC coefficients in
// bands of `band` coefficients, each band sent without its lowest `bits`
// bits and then refined one bit at a time.
std::vector<Scan> BandScript(int components, int band, int bits) {
  std::vector<Scan> script;
  std::vector<int> all;
  for (int c = 0; c < components; ++c) all.push_back(c);
  script.push_back({all, 0, 0, 0, 0});
  for (int c = 0; c < components; ++c) {
    for (int ss = 1; ss <= 63; ss += band) {
      const int se = ss + band - 1 > 63 ? 63 : ss + band - 1;
      script.push_back({{c}, ss, se, 0, bits});
      for (int al = bits - 1; al >= 0; --al) script.push_back({{c}, ss, se, al + 1, al});
    }
  }
  return script;
}

// Scans of one component, each a full pass over the picture's blocks: the
// DC scan and then AC bands until there are `scans`.
std::vector<Scan> GreyPasses(int scans) {
  std::vector<Scan> script = {{{0}, 0, 0, 0, 0}};
  // 63 AC coefficients shared out over scans - 1 bands.
  const int bands = scans - 1;
  int ss = 1;
  for (int k = 0; k < bands; ++k) {
    const int left = 63 - ss + 1;
    const int width = left / (bands - k);
    script.push_back({{0}, ss, ss + width - 1, 0, 0});
    ss += width;
  }
  return script;
}

DecodeStatus Decode(const std::vector<uint8_t>& bytes, DecodedImage* out) {
  return DecodeJpeg(bytes.data(), bytes.size(), out);
}

TEST(JpegWork, ScansWithinTheBudgetOfPassesDecode) {
  struct Case {
    const char* what;
    int width, height, components;
    std::vector<Scan> script;
  };
  const int budget = static_cast<int>(d3dx9_image::kMaxJpegPasses);
  const Case cases[] = {
      {"libjpeg's own progression, colour", 96, 64, 3, {}},
      {"libjpeg's own progression, grey", 96, 64, 1, {}},
      {"grey, as many full passes as the budget", 64, 48, 1, GreyPasses(budget)},
      {"colour, one band per component at a time", 40, 24, 3, BandScript(3, 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Encode(c.width, c.height, c.components, c.script);
    ASSERT_FALSE(bytes.empty()) << "libjpeg refused the script";
    DecodedImage image;
    ASSERT_EQ(Decode(bytes, &image), DecodeStatus::kOk);
    EXPECT_EQ(image.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(image.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(image.bgra.size(), static_cast<size_t>(c.width) * c.height * 4);
  }
}

// One scan more than the budget, or hundreds: refused, with nothing kept.
// The scans are all valid (a progression that never repeats a coefficient),
// so only their number of passes tells them from a real picture.
TEST(JpegWork, ScansBeyondTheBudgetOfPassesAreRefused) {
  struct Case {
    const char* what;
    int width, height, components;
    std::vector<Scan> script;
  };
  const int budget = static_cast<int>(d3dx9_image::kMaxJpegPasses);
  const Case cases[] = {
      {"grey, one pass more than the budget", 64, 48, 1, GreyPasses(budget + 1)},
      {"grey, a band per coefficient", 64, 48, 1, GreyPasses(64)},
      {"grey, every coefficient sent bit by bit", 16, 16, 1, BandScript(1, 1, 9)},
      {"colour, every coefficient of every component", 32, 32, 3, BandScript(3, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Encode(c.width, c.height, c.components, c.script);
    ASSERT_FALSE(bytes.empty()) << "libjpeg refused the script";
    DecodedImage image;
    EXPECT_EQ(Decode(bytes, &image), DecodeStatus::kInvalidData);
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.bgra.empty());
  }
}

}  // namespace
