// The software device and the OpenGL device (on llvmpipe) agree on the
// plug-in's frames: every shipped preset is run through the plug-in's entry
// points on each device, fresh devices and the same random seed for both,
// and frames 1, 20 and 40 of 640 x 360 are compared.
//
// What must hold, per frame:
//   * PSNR over the red, green and blue channels of the whole frame of at
//     least kMinPsnr (40 dB);
//   * away from triangle edges (more than one pixel from any edge), no
//     channel differs by more than kMaxInteriorDifference.
// Which pixels may differ more, and why: pixels on or next to a triangle
// edge, by the rasterization tie rules. Both devices snap vertices to 1/256
// pixel and fill by Direct3D's top-left rule, but they reach the snapped
// positions through different float operations, so an edge that passes
// within rounding of a pixel centre can fall on either side; where the
// colours on the two sides differ (the mesh's outline against the
// background, a wave hiding the water behind it) that pixel takes the other
// colour. Lines differ more: a line exactly half-way between two pixel rows
// (or columns) is drawn on the lower (right) one by the software device and
// on the upper (left) one by llvmpipe, so in the wireframe preset whole
// runs of line pixels can sit one pixel apart. That is why the wireframe
// frames score lowest; the bound still holds for them here, but a
// wireframe frame whose grid rows land exactly on half pixels (960 x 540,
// frame 1 does) can lose a whole line and drop below it.
// The edge mask is made by drawing the same frame a third time as wireframe
// lines of every triangle in one colour, and widening the lines by one
// pixel on every side. Inside triangles the colours differ only by
// rounding: lighting in float on two vertex pipelines, 8-bit steps of
// Gouraud interpolation and of the bilinear filter's weights.
//
// RILLORA_AGREEMENT_DUMP=<folder> writes the compared frames as PNG files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edge_device.h"
#include "gl_test_support.h"
#include "plugin_host_support.h"
#include "host/exports.h"
#include "soft/png_writer.h"
#include "soft/soft_device.h"

namespace {

using namespace gl_test;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kMinPsnr = 40.0;
constexpr int kMaxInteriorDifference = 6;
// The frames compared in each run: the first (a still pool, the first
// disturbances) and two once the waves have spread.
const std::vector<int> kFrames = {1, 20, 40};

// The edge mask: the same frame drawn a third time as white lines.
using testsupport::EdgeDevice;

// [SECTION] Running the plug-in

ScreensaverProps PropsFor(IDirect3DDevice9* device) { return plugin_host::PropsFor(device, kWidth, kHeight); }

// The "preset" entries the plug-in lists after Create, in its order.
std::vector<std::string> PresetNames(IDirect3DDevice9* device) {
  ScreensaverProps props = PropsFor(device);
  if (Create(nullptr, &props) != rillora::kStatusCreated) return {};
  std::vector<std::string> names = plugin_host::PresetNames();
  Destroy();
  return names;
}

struct Host {
  IDirect3DDevice9* device;
  const uint32_t* (*pixels)(void* target);
  void (*clear)(void* target);
  void* target;
};

// Runs preset `index` as a host does, with the C library seeded, and returns
// the frames of kFrames. Empty when Create refuses.
std::vector<std::vector<uint32_t>> RunPlugin(const Host& host, int32_t index, unsigned seed) {
  std::vector<std::vector<uint32_t>> frames;
  std::srand(seed);
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = PropsFor(host.device);
  if (Create(nullptr, &props) != rillora::kStatusCreated) return frames;
  SetSetting("preset", &index);
  callbacks.Start();
  for (int frame = 1; frame <= kFrames.back(); ++frame) {
    host.clear(host.target);
    callbacks.Render();
    if (std::find(kFrames.begin(), kFrames.end(), frame) != kFrames.end()) {
      const uint32_t* p = host.pixels(host.target);
      frames.emplace_back(p, p + size_t(kWidth) * kHeight);
    }
  }
  Stop();
  Destroy();
  return frames;
}

template <class Device>
Host HostFor(Device* device, IDirect3DDevice9* face) {
  return Host{face, [](void* t) { return static_cast<Device*>(t)->Pixels(); },
              [](void* t) { static_cast<Device*>(t)->ClearTarget(0xFF000000u); }, device};
}

// [SECTION] Comparison

// Writes a compared frame of either device or its edge lines to the folder
// RILLORA_AGREEMENT_DUMP names, if it is set.
void Dump(const std::string& preset, int frame, const char* what, const std::vector<uint32_t>& pixels) {
  const char* folder = std::getenv("RILLORA_AGREEMENT_DUMP");
  if (folder == nullptr || *folder == '\0') return;
  const std::string path = std::string(folder) + "/" + preset + "_" + std::to_string(frame) + "_" + what + ".png";
  std::string error;
  if (!soft::WritePng(path, pixels.data(), kWidth, kHeight, &error)) ADD_FAILURE() << error;
}

struct Agreement {
  double psnr = 0.0;            // over r, g, b of the whole frame; infinite when equal
  int maxDifference = 0;        // any channel, any pixel
  int maxInterior = 0;          // any channel, pixels away from edges
  double edgeShare = 0.0;       // share of the frame masked as edge
  double differingShare = 0.0;  // share of pixels with any difference
};

// Pixels within one pixel of a drawn edge pixel.
std::vector<bool> WidenedMask(const std::vector<uint32_t>& lines) {
  std::vector<bool> mask(lines.size(), false);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if ((lines[size_t(y) * kWidth + x] & 0xFFFFFFu) == 0) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight) mask[size_t(ny) * kWidth + nx] = true;
        }
      }
    }
  }
  return mask;
}

Agreement Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const std::vector<bool>& edges) {
  Agreement out;
  double squares = 0.0;
  size_t differing = 0;
  size_t edgeCount = 0;
  for (size_t p = 0; p < a.size(); ++p) {
    const int e = MaxRgbDifference(a[p], b[p]);
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = Channel(a[p], shift) - Channel(b[p], shift);
      squares += d * d;
    }
    out.maxDifference = std::max(out.maxDifference, e);
    if (!edges[p]) out.maxInterior = std::max(out.maxInterior, e);
    differing += e != 0;
    edgeCount += edges[p];
  }
  const double mse = squares / (3.0 * double(a.size()));
  out.psnr = mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
  out.edgeShare = double(edgeCount) / double(a.size());
  out.differingShare = double(differing) / double(a.size());
  return out;
}

TEST(GlAgreement, EveryPresetDrawsTheSameOnBothDevices) {
  std::vector<std::string> presets;
  {
    GL_DEVICE_OR_SKIP(probe, kWidth, kHeight);
    presets = PresetNames(probe.get());
  }
  ASSERT_FALSE(presets.empty()) << "no presets in " << RILLORA_ADDON_DIR;
  std::printf("%-10s %5s %8s %7s %8s %7s %8s\n", "preset", "frame", "PSNR dB", "max", "interior", "edges",
              "differ");
  for (size_t index = 0; index < presets.size(); ++index) {
    SCOPED_TRACE(presets[index]);
    // Fresh devices for every run, as a host would make: a device keeps the
    // states and bindings a run leaves behind.
    const unsigned seed = 1000u + static_cast<unsigned>(index);
    soft::SoftwareDevice* software = new soft::SoftwareDevice(kWidth, kHeight);
    const auto reference = RunPlugin(HostFor(software, software), static_cast<int32_t>(index), seed);
    software->Release();
    GL_DEVICE_OR_SKIP(gl, kWidth, kHeight);
    const auto drawn = RunPlugin(HostFor(gl.get(), gl.get()), static_cast<int32_t>(index), seed);
    GL_DEVICE_OR_SKIP(lines, kWidth, kHeight);
    EdgeDevice edgeDevice(lines.get());
    const auto outlines = RunPlugin(HostFor(lines.get(), &edgeDevice), static_cast<int32_t>(index), seed);
    ASSERT_EQ(reference.size(), kFrames.size());
    ASSERT_EQ(drawn.size(), kFrames.size());
    ASSERT_EQ(outlines.size(), kFrames.size());
    for (size_t k = 0; k < kFrames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << kFrames[k]);
      Dump(presets[index], kFrames[k], "soft", reference[k]);
      Dump(presets[index], kFrames[k], "gl", drawn[k]);
      Dump(presets[index], kFrames[k], "edges", outlines[k]);
      const Agreement a = Compare(reference[k], drawn[k], WidenedMask(outlines[k]));
      std::printf("%-10s %5d %8.2f %7d %8d %6.1f%% %7.2f%%\n", presets[index].c_str(), kFrames[k], a.psnr,
                  a.maxDifference, a.maxInterior, 100.0 * a.edgeShare, 100.0 * a.differingShare);
      EXPECT_GE(a.psnr, kMinPsnr);
      EXPECT_LE(a.maxInterior, kMaxInteriorDifference);
    }
  }
}

}  // namespace
