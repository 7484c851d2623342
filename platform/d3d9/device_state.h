// device_state.h — the values a device's Set* calls record, starting at
// their documented Direct3D 9 defaults; shared by the devices that draw.
#pragma once

#include <cstdint>
#include <map>

#include "d3d9/d3d9.h"

namespace d3d9state {

constexpr int kRenderStateCount = 256;
constexpr int kStageCount = 8;  // texture stages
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
  DWORD stage[kStageCount][kStageStateCount];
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

}  // namespace d3d9state
