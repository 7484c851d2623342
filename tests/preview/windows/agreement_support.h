// agreement_support.h — the Linux side of the comparisons with the Windows
// build: the plug-in run in this process on the software device, with the C
// library's rand scripted to what the Windows C run-time (msvcrt) gives for
// the same seed, and the measures two frames are compared by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wine_test {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// What msvcrt's rand returns after srand(seed), by its documented
// generator: state = state * 214013 + 2531011 (mod 2^32), and each value
// is (state >> 16) & 0x7FFF.
std::vector<int> MsvcrtRandSequence(uint32_t seed, size_t count);

using Frame = std::vector<uint32_t>;  // 0xAARRGGBB, kWidth x kHeight

struct LinuxRun {
  std::vector<Frame> frames;  // the wanted frames, in order
  std::vector<Frame> edges;   // the same frames drawn as white triangle outlines
  std::string error;          // empty on success
};

// Runs the preset called `preset` of the add-on folder addonDir as a host
// does (Create, the preset chosen, Start, a black clear and Render per frame,
// Stop, Destroy), on fresh software devices, with rand scripted for seed;
// keeps the frames whose numbers (from 1) are in `wanted` (ascending). An
// empty preset name chooses none (the plug-in's built-in defaults).
// With edges, a second run draws every triangle's outline instead.
LinuxRun RunOnSoftwareDevice(const std::string& addonDir, const std::string& preset, uint32_t seed,
                             const std::vector<int>& wanted, bool edges);

// The presets the Linux library lists for addonDir, in its order.
std::vector<std::string> LinuxPresets(const std::string& addonDir);

struct Agreement {
  double psnr = 0.0;            // over r, g, b of the whole frame; infinite when equal
  int maxDifference = 0;        // any channel, any pixel
  int maxInterior = 0;          // any channel, pixels away from triangle edges
  double edgeShare = 0.0;       // share of the frame within one pixel of an edge
  double differingShare = 0.0;  // share of pixels with any difference
};

// The lit pixels of the outline frame (radius 0), or every pixel within
// `radius` pixels of one.
std::vector<bool> EdgeMask(const Frame& outlines, int radius);
inline std::vector<bool> WidenedEdgeMask(const Frame& outlines) { return EdgeMask(outlines, 1); }
Agreement Compare(const Frame& a, const Frame& b, const std::vector<bool>& edges);

// The share of pixels that are not black: how much of the frame shows water.
double LitShare(const Frame& frame);

// Writes frame to $RILLORA_AGREEMENT_DUMP/<name>.png when that is set.
void Dump(const std::string& name, const Frame& frame);

}  // namespace wine_test
