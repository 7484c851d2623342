// The x64 DLL in the Windows host on Wine's Direct3D 9 and the Linux library
// on our software device draw the same water: the same preset and seed (the
// Linux side's rand scripted to the sequence msvcrt gives for that seed, the
// Windows side using msvcrt's own rand), frames 1, 60, 120 and 240 of every
// shipped preset at 640 x 360.
//
// What must hold, per frame:
//   * PSNR over the red, green and blue channels of the whole frame of at
//     least kMinPsnr (40 dB);
//   * away from triangle edges, no channel differs by more than
//     kMaxInteriorDifference. "Away" means: not on an edge pixel of the
//     Linux run's triangles (drawn as lines) for the filled presets, and
//     more than one pixel from one for the wireframe preset.
// Which pixels may differ more, and why:
//   * pixels on a triangle edge (rasterization ties): both
//     follow Direct3D 9's integer pixel centres and top-left rule, but reach
//     the vertex positions through different float operations (Wine's
//     vertex pipeline runs on the GPU driver, llvmpipe here), so an edge
//     within rounding of a pixel centre can fall on either side, and there
//     the pixel takes the colour of the other triangle, or of the
//     background at the mesh's outline;
//   * lines of the wireframe preset: a line exactly half-way between two
//     pixel rows is drawn on either, so whole runs of line pixels may sit
//     one pixel apart, hence the wider mask there;
// and inside triangles only rounding differs: lighting in float on two
// vertex pipelines, 8-bit steps of Gouraud interpolation and of the
// bilinear filter's weights (texture filtering) in the textured presets.
//
// RILLORA_AGREEMENT_DUMP=<folder> writes the compared frames as PNG files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "agreement_support.h"
#include "png_read.h"
#include "preview_process.h"
#include "wine_support.h"

namespace {

using namespace wine_test;

constexpr double kMinPsnr = 40.0;
constexpr int kMaxInteriorDifference = 6;
const std::vector<int> kFrames = {1, 60, 120, 240};

// The host's frames of one preset: a run of 240 frames keeping every 60th,
// and a run of one frame for frame 1 (the same seed draws the same frames).
bool HostFrames(const WindowsBuild& build, const std::string& preset, uint32_t seed, std::vector<Frame>* frames,
                std::string* error) {
  const std::string dir = ScratchDir("agree-" + preset);
  for (const auto& [count, every] : {std::pair{1, 1}, std::pair{240, 60}}) {
    const std::string out = dir + "/run" + std::to_string(count);
    auto run = Wine::Get().Run(build.HostExe(), {"--addon", WindowsPath(build.AddonDir()), "--preset", preset,
                                                 "--seed", std::to_string(seed), "--frames", std::to_string(count),
                                                 "--every", std::to_string(every), "--out", WindowsPath(out)});
    if (run.exitCode != 0) {
      *error = "rillora-host exit " + std::to_string(run.exitCode) + ": " + run.err + run.out;
      return false;
    }
    for (int frame = every; frame <= count; frame += every) {
      if (count == 240 && frame == 180) continue;
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
      previewtest::Picture picture;
      if (!previewtest::ReadPng(out + name, &picture) || picture.width != kWidth || picture.height != kHeight) {
        *error = "no frame of 640x360 in " + out + name;
        return false;
      }
      frames->push_back(picture.pixels);
    }
  }
  return true;
}

TEST(WineAgreement, EveryPresetDrawsTheSameOnWineAndOnTheSoftwareDevice) {
  WINE_OR_SKIP(build, "x64");
  const std::vector<std::string> presets = LinuxPresets(build.AddonDir());
  ASSERT_FALSE(presets.empty()) << "no presets in " << build.AddonDir();
  std::printf("%-10s %5s %8s %7s %8s %7s %8s\n", "preset", "frame", "PSNR dB", "max", "interior", "edges", "differ");
  for (size_t index = 0; index < presets.size(); ++index) {
    const std::string& preset = presets[index];
    SCOPED_TRACE(preset);
    const uint32_t seed = 2000u + static_cast<uint32_t>(index);
    std::vector<Frame> drawn;
    std::string error;
    ASSERT_TRUE(HostFrames(build, preset, seed, &drawn, &error)) << error;
    const LinuxRun reference = RunOnSoftwareDevice(build.AddonDir(), preset, seed, kFrames, true);
    const bool lines = previewtest::ReadFile(build.AddonDir() + "/resources/presets/" + preset + ".xml")
                           .find("<wireframe>true</wireframe>") != std::string::npos;
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.frames.size(), kFrames.size());
    ASSERT_EQ(drawn.size(), kFrames.size());
    for (size_t k = 0; k < kFrames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << kFrames[k]);
      const std::string tag = preset + "_" + std::to_string(kFrames[k]);
      Dump(tag + "_soft", reference.frames[k]);
      Dump(tag + "_wine", drawn[k]);
      Dump(tag + "_edges", reference.edges[k]);
      const Agreement a = Compare(reference.frames[k], drawn[k], EdgeMask(reference.edges[k], lines ? 1 : 0));
      std::printf("%-10s %5d %8.2f %7d %8d %6.1f%% %7.2f%%\n", preset.c_str(), kFrames[k], a.psnr, a.maxDifference,
                  a.maxInterior, 100.0 * a.edgeShare, 100.0 * a.differingShare);
      EXPECT_GE(a.psnr, kMinPsnr);
      EXPECT_LE(a.maxInterior, kMaxInteriorDifference);
    }
  }
}

}  // namespace
