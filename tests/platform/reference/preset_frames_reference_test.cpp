// The plug-in's own frames, every shipped preset, drawn by the software
// device and replayed call by call into the reference pipeline: the plug-in
// runs through its entry points on a mirror device that passes each call to
// the software device and repeats the draws in the reference (strips of lit
// triangles, solid, textured or as wireframe lines, clipped where they
// cross the clip volume). Frames 1, 20 and 40 of each run are compared at
// 320 x 180, the C library seeded per preset.
//
// As in the random scenes' agreement test, the reference computes in double
// what the device computes in single precision, so a pixel the reference
// marks as within rounding of a decision (an edge through or near its
// centre, a corner near a half step of the snapping grid, two depths within
// rounding, a texel boundary, a line passing a pixel's diamond at its edge)
// is left out, and colours may differ by one step per channel. Every other
// pixel must agree: colour within one step, depth within rounding, and the
// same coverage. The table printed gives, per frame, the pixels the water
// covers and how many of all pixels are compared: 97 to 99 in a hundred of
// the frame's 57,600 for the untextured solid presets, 94 to 97 for the
// wireframe one (its lines are drawn twice, once by each triangle of an
// edge, at depths within rounding of each other; both outcomes leave the
// same colour, so they count as certain), 92 to 93 for the textured ones
// (where a corner may snap a grid step otherwise, a pixel is left out when
// moving its texture coordinates by what that step can move them changes
// its colour).
//
// RILLORA_REFERENCE_DUMP=<folder> writes each compared frame of the device
// and of the reference, and a map of the compared pixels, as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/exports.h"
#include "platform/reference/mirror_device.h"
#include "platform/soft_test_support.h"
#include "plugin_host_support.h"
#include "soft/png_writer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const int kFrames[] = {1, 20, 40};
constexpr uint32_t kBackground = 0xFF000000u;

// The "preset" entries the plug-in lists after Create, in its order.
std::vector<std::string> PresetNames() {
  soft_test::DevicePtr probe = soft_test::MakeDevice(kWidth, kHeight);
  ScreensaverProps props = plugin_host::PropsFor(probe.get(), kWidth, kHeight);
  if (Create(nullptr, &props) != rillora::kStatusCreated) return {};
  std::vector<std::string> names = plugin_host::PresetNames();
  Destroy();
  return names;
}

struct FrameResult {
  int frame = 0;
  int covered = 0;     // pixels the reference drew on
  int compared = 0;    // pixels not marked uncertain
  int coveredCompared = 0;
  int mismatches = 0;  // of those, pixels that differ beyond rounding
  std::string firstMismatch;
  std::string unmodelled;
};

// Writes the frames to the folder RILLORA_REFERENCE_DUMP names, if set.
void Dump(const std::string& preset, int frame, const std::vector<uint32_t>& device, const reference::Picture& p) {
  const char* folder = std::getenv("RILLORA_REFERENCE_DUMP");
  if (folder == nullptr || *folder == '\0') return;
  std::vector<uint32_t> marks(p.colour.size());
  for (size_t i = 0; i < marks.size(); ++i) {
    marks[i] = p.uncertain[i] ? 0xFFFF0000u : 0xFF000000u | (p.colour[i] & 0x3F3F3F);
  }
  const std::string stem = std::string(folder) + "/" + preset + "_" + std::to_string(frame);
  std::string error;
  for (const auto& [what, pixels] : {std::pair{"device", &device}, std::pair{"reference", &p.colour},
                                     std::pair{"uncertain", &std::as_const(marks)}}) {
    if (!soft::WritePng(stem + "_" + what + ".png", pixels->data(), kWidth, kHeight, &error)) ADD_FAILURE() << error;
  }
}

// Compares the device's frame with the mirror's picture.
FrameResult Compare(const std::string& preset, int frame, const soft::SoftwareDevice& device,
                    const reference::MirrorDevice& mirror) {
  FrameResult r;
  r.frame = frame;
  r.unmodelled = mirror.Unmodelled();
  const reference::Picture& p = mirror.picture();
  const std::vector<uint32_t> got = soft_test::AllPixels(device);
  const float* depth = device.Depth();
  Dump(preset, frame, got, p);
  for (size_t i = 0; i < got.size(); ++i) {
    if (p.colour[i] != kBackground) ++r.covered;
    if (p.uncertain[i]) continue;
    ++r.compared;
    if (p.colour[i] != kBackground) ++r.coveredCompared;
    const bool colourOk = soft_test::MaxChannelDifference(got[i], p.colour[i]) <= 1;
    const bool depthOk =
        p.depthUncertain[i] || std::fabs(depth[i] - p.depth[i]) <= 1e-5 * (1.0 + p.depthSlope[i]);
    if (colourOk && depthOk) continue;
    if (r.mismatches++ == 0) {
      char text[160];
      std::snprintf(text, sizeof text, "pixel (%zu, %zu): device %08x depth %.7f, reference %08x depth %.7f",
                    i % kWidth, i / kWidth, got[i], depth[i], p.colour[i], p.depth[i]);
      r.firstMismatch = text;
    }
  }
  return r;
}

// Runs preset `index` as a host does and compares the frames of kFrames.
std::vector<FrameResult> RunPreset(const std::string& preset, int32_t index, unsigned seed) {
  std::vector<FrameResult> results;
  soft_test::DevicePtr device = soft_test::MakeDevice(kWidth, kHeight);
  reference::MirrorDevice mirror(device.get(), kWidth, kHeight);
  std::srand(seed);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(&mirror, kWidth, kHeight);
  if (Create(nullptr, &props) != rillora::kStatusCreated) return results;
  SetSetting("preset", &index);
  callbacks.Start();
  const int last = *std::max_element(std::begin(kFrames), std::end(kFrames));
  for (int frame = 1; frame <= last; ++frame) {
    const bool compared = std::find(std::begin(kFrames), std::end(kFrames), frame) != std::end(kFrames);
    mirror.SetReplaying(compared);
    // The host clears the target; the plug-in clears depth itself.
    mirror.Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    callbacks.Render();
    if (compared) results.push_back(Compare(preset, frame, *device, mirror));
  }
  Stop();
  Destroy();
  return results;
}

TEST(PresetFramesReference, EveryShippedPresetMatchesTheReference) {
  const std::vector<std::string> presets = PresetNames();
  ASSERT_FALSE(presets.empty()) << "no presets in " << RILLORA_ADDON_DIR;
  std::printf("%-10s %5s %8s %8s %7s %15s\n", "preset", "frame", "covered", "compared", "share", "covered+compared");
  for (size_t index = 0; index < presets.size(); ++index) {
    SCOPED_TRACE(presets[index]);
    const std::vector<FrameResult> results =
        RunPreset(presets[index], static_cast<int32_t>(index), 2000u + static_cast<unsigned>(index));
    ASSERT_EQ(results.size(), std::size(kFrames));
    for (const FrameResult& r : results) {
      SCOPED_TRACE("frame " + std::to_string(r.frame));
      const int pixels = kWidth * kHeight;
      std::printf("%-10s %5d %8d %8d %6.1f%% %15d\n", presets[index].c_str(), r.frame, r.covered, r.compared,
                  100.0 * r.compared / pixels, r.coveredCompared);
      EXPECT_EQ(r.unmodelled, "");
      EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
      // The water covers much of the frame, and most pixels are compared.
      EXPECT_GT(r.covered, pixels / 4);
      EXPECT_GT(r.compared, pixels * 3 / 4);
      EXPECT_GT(r.coveredCompared, r.covered * 3 / 4);
    }
  }
}

}  // namespace
