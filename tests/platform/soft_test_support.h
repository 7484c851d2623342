// soft_test_support.h — small helpers for the software device's tests:
// owning device pointers, vertices placed in pixels, one-call draws and
// pixel reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "device_test_support.h"
#include "soft/kernels.h"
#include "soft/soft_device.h"

namespace soft_test {

using device_test::At;
using device_test::Channel;
using device_test::ColourVertex;
using device_test::DrawTriangles;
using device_test::DrawVertices;
using device_test::kColourFvf;
using device_test::kTexFvf;
using device_test::NdcX;
using device_test::NdcY;
using device_test::PixelAt;
using device_test::Releaser;
using device_test::TexturePtr;
using device_test::TexVertex;

using DevicePtr = std::unique_ptr<soft::SoftwareDevice, Releaser>;

inline DevicePtr MakeDevice(int width, int height, int threads = 3) {
  DevicePtr d(new soft::SoftwareDevice(width, height));
  d->SetThreadCount(threads);
  return d;
}

// The tables of vector loops this processor runs, widest first (the
// baseline is always among them). SoftKernels.EveryTableTheProcessorRuns
// reports, as skipped, each table that is left out here and why.
inline std::vector<const soft::Kernels*> KernelTables() {
  soft::NamedKernels tables[soft::kKernelTableCount];
  soft::ListKernels(tables);
  std::vector<const soft::Kernels*> out;
  for (const soft::NamedKernels& t : tables) {
    if (t.kernels != nullptr) out.push_back(t.kernels);
  }
  return out;
}

// Turns off lighting: vertices show their own colours.
inline void Unlit(soft::SoftwareDevice* d) { d->SetRenderState(D3DRS_LIGHTING, FALSE); }

inline std::vector<uint32_t> AllPixels(const soft::SoftwareDevice& d) {
  const uint32_t* p = d.Pixels();
  return std::vector<uint32_t>(p, p + static_cast<size_t>(d.Width()) * d.Height());
}

// Largest difference of any of the four channels.
inline int MaxChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = Channel(a, shift) - Channel(b, shift);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

}  // namespace soft_test
