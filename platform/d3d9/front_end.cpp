// front_end.cpp — the shared checks and bookkeeping of every device call.
//
// [SECTION] Helpers
// [SECTION] State calls
// [SECTION] Bindings
// [SECTION] Resources
// [SECTION] Clear and DrawPrimitive

#include "d3d9/front_end.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace d3d9state {

// [SECTION] Helpers

namespace {

// The texture-stage state ids Direct3D 9 defines (1 .. 32, with gaps where
// Direct3D 8's sampler states were).
bool KnownStageState(DWORD type) {
  return (type >= 1 && type <= 11) || type == 22 || type == 23 || type == 24 || type == 26 || type == 27 ||
         type == 28 || type == 32;
}

// D3DSAMP_ADDRESSU (1) .. D3DSAMP_DMAPOFFSET (13).
bool KnownSamplerState(DWORD type) { return type >= 1 && type < static_cast<DWORD>(kSamplerStateCount); }

bool KnownPool(D3DPOOL pool) { return pool <= D3DPOOL_SCRATCH; }

// The largest Range a point or spot light may have: sqrt(FLT_MAX).
constexpr float kMaxLightRange = 1.8446743e19f;

}  // namespace

bool DeviceFrontEnd::ClipRect(const D3DRECT& rect, int width, int height, D3DRECT* out) {
  out->x1 = std::clamp<LONG>(rect.x1, 0, width);
  out->y1 = std::clamp<LONG>(rect.y1, 0, height);
  out->x2 = std::clamp<LONG>(rect.x2, 0, width);
  out->y2 = std::clamp<LONG>(rect.y2, 0, height);
  return out->x1 < out->x2 && out->y1 < out->y2;
}

// [SECTION] State calls

HRESULT DeviceFrontEnd::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  if (pMatrix == nullptr) return D3DERR_INVALIDCALL;
  switch (State) {
    case D3DTS_WORLD: state_.world = *pMatrix; break;
    case D3DTS_VIEW: state_.view = *pMatrix; break;
    case D3DTS_PROJECTION: state_.projection = *pMatrix; break;
    default:
      // The texture transforms and the further world matrices of vertex
      // blending are accepted and not drawn (both are off by default).
      if ((State >= D3DTS_TEXTURE0 && State < D3DTS_TEXTURE0 + 8) || (State > D3DTS_WORLD && State < 512)) {
        return D3D_OK;
      }
      return D3DERR_INVALIDCALL;
  }
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  if (pLight == nullptr) return D3DERR_INVALIDCALL;
  const D3DLIGHTTYPE type = pLight->Type;
  if (type != D3DLIGHT_POINT && type != D3DLIGHT_SPOT && type != D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  if (type != D3DLIGHT_DIRECTIONAL && !(pLight->Range >= 0.0f && pLight->Range <= kMaxLightRange)) {
    return D3DERR_INVALIDCALL;
  }
  try {
    auto [slot, added] = state_.lights.try_emplace(Index, LightSlot{*pLight, false});
    if (!added) slot->second.light = *pLight;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::LightEnable(DWORD Index, BOOL Enable) {
  try {
    // An index never set gets the default light.
    auto [slot, added] = state_.lights.try_emplace(Index, LightSlot{DefaultLight(), false});
    (void)added;
    slot->second.enabled = Enable != FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetMaterial(const D3DMATERIAL9* pMaterial) {
  if (pMaterial == nullptr) return D3DERR_INVALIDCALL;
  state_.material = *pMaterial;
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  if (State >= static_cast<DWORD>(kRenderStateCount) || !state_.renderKnown[State]) return D3DERR_INVALIDCALL;
  state_.render[State] = Value;
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  if (Stage >= static_cast<DWORD>(kStageCount) || !KnownStageState(Type)) return D3DERR_INVALIDCALL;
  state_.stage[Stage][Type] = Value;
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  if (Sampler >= static_cast<DWORD>(kSamplerCount) || !KnownSamplerState(Type)) return D3DERR_INVALIDCALL;
  state_.sampler[Sampler][Type] = Value;
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetFVF(DWORD FVF) {
  // Callers often set the same format before every draw; that changes
  // nothing a device derived from the state.
  if (FVF == state_.fvf) return D3D_OK;
  state_.fvf = FVF;
  StateChanged();
  return D3D_OK;
}

// [SECTION] Bindings

HRESULT DeviceFrontEnd::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  if (Stage >= static_cast<DWORD>(kSamplerCount)) return D3DERR_INVALIDCALL;
  Texture* texture = nullptr;
  if (pTexture != nullptr) {
    texture = dynamic_cast<Texture*>(pTexture);
    if (texture == nullptr || texture->Owner() != token_) return D3DERR_INVALIDCALL;
  }
  textures_[Stage].Set(texture);
  StateChanged();
  return D3D_OK;
}

HRESULT DeviceFrontEnd::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                        UINT Stride) {
  if (StreamNumber >= kStreamCount) return D3DERR_INVALIDCALL;
  VertexBuffer* buffer = nullptr;
  if (pStreamData != nullptr) {
    buffer = dynamic_cast<VertexBuffer*>(pStreamData);
    if (buffer == nullptr || buffer->Owner() != token_) return D3DERR_INVALIDCALL;
  }
  Stream& stream = streams_[StreamNumber];
  stream.buffer.Set(buffer);
  stream.offset = OffsetInBytes;
  stream.stride = Stride;
  return D3D_OK;
}

// [SECTION] Resources

HRESULT DeviceFrontEnd::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                           IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  if (ppVertexBuffer == nullptr) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  if (pSharedHandle != nullptr || !KnownPool(Pool)) return D3DERR_INVALIDCALL;
  if (Length > VertexBuffer::kMaxLength) return D3DERR_INVALIDCALL;
  // A buffer declared with a format holds at least one such vertex; the
  // length of one without is not checked (it may be empty: nothing in it
  // can then be locked or drawn).
  if (FVF != 0) {
    const VertexLayout layout = DecodeFvf(FVF);
    if (layout.valid && Length < layout.size) return D3DERR_INVALIDCALL;
  }
  try {
    *ppVertexBuffer = NewVertexBuffer(Length, Usage, FVF, Pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT DeviceFrontEnd::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                      D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  if (ppTexture == nullptr) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  if (pSharedHandle != nullptr || !KnownPool(Pool)) return D3DERR_INVALIDCALL;
  if (Format != D3DFMT_A8R8G8B8 && Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  // Levels 0 asks for the whole chain down to 1 x 1.
  const UINT count = TextureLevels::ChainLength(Width, Height, Levels, MaxTextureSize());
  if (count == 0) return D3DERR_INVALIDCALL;
  try {
    *ppTexture = NewTexture(TextureLevels(Width, Height, count), Usage, Format, Pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// [SECTION] Clear and DrawPrimitive

HRESULT DeviceFrontEnd::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
  constexpr DWORD kKnown = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  if (Flags == 0 || (Flags & ~kKnown) != 0) return D3DERR_INVALIDCALL;
  // The depth buffer has no stencil bits.
  if (Flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;
  if ((Flags & D3DCLEAR_ZBUFFER) && !(Z >= 0.0f && Z <= 1.0f)) return D3DERR_INVALIDCALL;
  if (pRects == nullptr) return ClearArea(Flags, Color, Z, nullptr, 0);
  if (Count == 0) return D3D_OK;  // an empty list clears nothing
  return ClearArea(Flags, Color, Z, pRects, Count);
}

HRESULT DeviceFrontEnd::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  const int64_t count = VertexCount(PrimitiveType, PrimitiveCount);
  if (count < 0) return D3DERR_INVALIDCALL;
  if (count == 0) return D3D_OK;
  const Stream& stream = streams_[0];
  VertexBuffer* buffer = stream.buffer.Get();
  // A locked buffer is read as it stands.
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  const VertexLayout layout = DecodeFvf(state_.fvf);
  if (!layout.drawable || stream.stride < layout.size) return D3DERR_INVALIDCALL;
  const uint64_t end = uint64_t{stream.offset} + (uint64_t{StartVertex} + static_cast<uint64_t>(count) - 1) *
                                                     stream.stride + layout.size;
  if (end > buffer->Length()) return D3DERR_INVALIDCALL;
  return Draw(DrawRequest{PrimitiveType, StartVertex, PrimitiveCount, static_cast<uint64_t>(count), layout, buffer,
                          stream.offset, stream.stride});
}

}  // namespace d3d9state
