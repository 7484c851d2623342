// The preview with --device gl, headless: the water it draws agrees with the
// software device's frames of the same seed, the host's clear and the
// read-back are exact (the probe add-on's flat colours), and a machine
// without a working OpenGL device gets a one-line error, not a crash.
//
// The bound here is loose on purpose (the exact agreement of the two devices,
// pixel by pixel, is held by the platform's agreement test): it catches a
// preview that hands the add-on the wrong device, flips or shifts the
// picture, or reads back the wrong buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "gl_available.h"
#include "png_read.h"
#include "preview_process.h"
#include "probe_colour.h"

namespace previewtest {
namespace {

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

// Peak signal-to-noise ratio over red, green and blue, in dB; infinite for
// equal pictures.
double Psnr(const Picture& a, const Picture& b) {
  double squares = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      double d = static_cast<double>((a.pixels[i] >> shift) & 0xFF) -
                 static_cast<double>((b.pixels[i] >> shift) & 0xFF);
      squares += d * d;
    }
  }
  if (squares == 0) return INFINITY;
  double mse = squares / (3.0 * static_cast<double>(a.pixels.size()));
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

size_t DistinctColours(const Picture& p) {
  std::set<uint32_t> colours(p.pixels.begin(), p.pixels.end());
  return colours.size();
}

class PreviewGl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = GlUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// Frames 10, 20, 30 and 40 of a preset on one device (the first drops
// fall after frame 15 with this seed).
std::vector<Picture> RenderFrames(const std::string& device, const std::string& preset) {
  std::string dir = TempDir("gl-" + device);
  ProcessResult r = RunPreview({"--device", device, "--preset", preset, "--seed", "7", "--frames", "40", "--size",
                                "240x135", "--every", "10", "--out", dir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The run says which renderer drew it, and only the OpenGL device does.
  EXPECT_EQ(r.out.find("\nOpenGL: ") != std::string::npos, device == "gl") << r.out;
  std::vector<Picture> frames;
  for (const char* name : {"frame-0010.png", "frame-0020.png", "frame-0030.png", "frame-0040.png"}) {
    Picture p;
    EXPECT_TRUE(ReadPng(dir + "/" + name, &p)) << device << " " << name;
    frames.push_back(std::move(p));
  }
  return frames;
}

// Lit, textured and wireframe water. The wireframe's bound is lower: a line
// lying exactly half-way between two pixel rows is drawn on the lower row by
// the software device and on the upper one by llvmpipe, so whole runs of
// line pixels can sit a row apart (32 dB on this seed's still frames).
TEST_F(PreviewGl, HeadlessFramesShowMovingWaterLikeTheSoftwareDevice) {
  struct Case {
    const char* preset;
    double minPsnr;
  };
  for (const Case& c : {Case{"Calm", 35.0}, Case{"Pebbles", 35.0}, Case{"Lattice", 28.0}}) {
    SCOPED_TRACE(c.preset);
    std::vector<Picture> gl = RenderFrames("gl", c.preset);
    std::vector<Picture> soft = RenderFrames("soft", c.preset);
    for (size_t i = 0; i < gl.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(gl[i].width, 240);
      ASSERT_EQ(gl[i].height, 135);
      ASSERT_EQ(soft[i].pixels.size(), gl[i].pixels.size());
      EXPECT_GT(DistinctColours(gl[i]), 50u) << "not water";
      EXPECT_GE(Psnr(gl[i], soft[i]), c.minPsnr);
    }
    EXPECT_NE(gl.front().pixels, gl.back().pixels) << "the water does not move";
  }
}

// The probe add-on paints odd frames in one colour through Clear and leaves
// even ones as the host cleared them: every pixel of either is exact.
TEST_F(PreviewGl, HostClearAndReadBackAreExact) {
  std::string dir = TempDir("gl-probe");
  ProcessResult r = RunPreview(
      {"--addon", kProbe, "--device", "gl", "--seed", "1", "--frames", "4", "--size", "33x17", "--out", dir},
      {"RILLORA_PROBE_LOG=" + dir + "/calls.log"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    Picture p;
    ASSERT_TRUE(ReadPng(dir + "/frame-000" + std::to_string(frame) + ".png", &p));
    ASSERT_EQ(p.width, 33);
    ASSERT_EQ(p.height, 17);
    uint32_t expected = probe::Painted(frame) ? probe::FrameColour(0, frame) : 0xFF000000u;
    EXPECT_EQ(std::set<uint32_t>(p.pixels.begin(), p.pixels.end()), std::set<uint32_t>{expected});
  }
}

TEST_F(PreviewGl, GalleryDrawsWithItAndSaysSoInItsCommands) {
  std::string dir = TempDir("gl-gallery");
  ProcessResult r = RunPreview({"--addon", kProbe, "--device", "gl", "--gallery", dir + "/g", "--frames", "3",
                                "--size", "40x30", "--seed", "9"},
                               {"RILLORA_PROBE_LOG=" + dir + "/calls.log"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("OpenGL: "), std::string::npos) << r.out;
  Picture last;
  ASSERT_TRUE(ReadPng(dir + "/g/storm-frame.png", &last));
  EXPECT_EQ(last.At(39, 29), probe::FrameColour(1, 3));
  for (const char* page : {"/g/index.html", "/g/index.md"}) {
    EXPECT_NE(ReadFile(dir + page).find(" --device gl --contact-sheet"), std::string::npos) << page;
  }
}

// Hiding the EGL vendor files from glvnd's loader leaves EGL without an
// implementation, as on a machine without Mesa: a headless run and a gallery
// end with one line, before the add-on is handed a device.
TEST(PreviewGlMissing, NoDeviceIsAOneLineFailure) {
#if RILLORA_PREVIEW_HAVE_GL
  std::string reason = EglCannotBeHiddenReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
#endif
  const std::vector<std::string> modes[] = {{"--frames", "2", "--size", "32x18"},
                                            {"--gallery", TempDir("gl-missing-gallery"), "--frames", "2"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[0]);
    std::string log = TempDir("gl-missing") + "/calls.log";
    std::vector<std::string> args = {"--addon", kProbe, "--device", "gl", "--seed", "1"};
    args.insert(args.end(), mode.begin(), mode.end());
    ProcessResult r = RunPreview(args, {"RILLORA_PROBE_LOG=" + log, kHideEglVendors[0], kHideEglVendors[1]});
#if RILLORA_PREVIEW_HAVE_GL
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.rfind("rillora-preview: no OpenGL device: ", 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(log), "get_addon\n");
#else
    // Refused with the command line's status before the add-on is loaded.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("rillora-preview: this build has no OpenGL device", 0), 0u) << r.err;
#endif
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace previewtest
