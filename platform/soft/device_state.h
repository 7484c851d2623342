// device_state.h — the values set through the device's Set* calls, and their
// Direct3D 9 defaults.
#pragma once

#include <cstdint>
#include <map>

#include "d3d9/d3d9.h"
#include "soft/pipeline_types.h"

namespace soft {

constexpr int kRenderStateCount = 256;
constexpr int kStageStateCount = 33;
constexpr int kSamplerStateCount = 14;
constexpr int kSamplerCount = 16;
constexpr int kMaxActiveLights = 8;

struct LightSlot {
  D3DLIGHT9 light;
  bool enabled;
};

struct DeviceState {
  DWORD render[kRenderStateCount];
  bool renderKnown[kRenderStateCount];  // ids Direct3D 9 defines
  DWORD stage[kMaxStages][kStageStateCount];
  DWORD sampler[kSamplerCount][kSamplerStateCount];
  D3DMATRIX world, view, projection;
  D3DMATERIAL9 material;
  std::map<DWORD, LightSlot> lights;
  DWORD fvf;

  DeviceState();
};

// The identity matrix.
D3DMATRIX IdentityMatrix();

// The light LightEnable creates on an index that was never set.
D3DLIGHT9 DefaultLight();

}  // namespace soft
