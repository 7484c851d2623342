// front_end.h — DeviceFrontEnd: the part of a Direct3D 9 device every device
// of the platform shares. It implements each Set* call with one set of
// rules over the recorded DeviceState, binds streams and textures (holding
// one reference on each), checks Clear, DrawPrimitive and the creation of
// resources, and leaves to the device only what differs: how it clears,
// draws and makes its resources, and what it does when the state changes.
//
// The rules (what is refused with D3DERR_INVALIDCALL; a refused call
// changes nothing):
//   * null pointers where a record or an out-pointer is needed;
//   * ids that Direct3D 9 does not define: render states, texture-stage
//     states (type 0 included), sampler states, transform states, light
//     types, primitive types;
//   * texture stages from 8 on (the fixed-function stages), samplers
//     beyond 0..15 and the displacement-map and vertex samplers (256 ..
//     260), streams from 16 on;
//   * a point or spot light whose Range is negative, NaN or above
//     sqrt(FLT_MAX);
//   * resources another device made (SetTexture, SetStreamSource);
//   * Clear: no flags, unknown flags, STENCIL (the depth buffer has no
//     stencil bits), a depth outside 0..1 when ZBUFFER is cleared;
//   * DrawPrimitive: no buffer on stream 0, an FVF the fixed-function
//     pipeline cannot draw, a stride below the vertex size, a vertex read
//     past the buffer's end (a locked buffer is read as it stands);
//   * CreateVertexBuffer / CreateTexture: a shared handle, a size beyond
//     the device's limits, a buffer shorter than one vertex of its FVF (a
//     buffer without one may be empty), a texture side of 0, a texture
//     format other than A8R8G8B8 / X8R8G8B8, an unknown pool.
// A draw of 0 primitives, and a Clear of 0 rectangles from a non-null list,
// succeed and do nothing.
#pragma once

#include <cstdint>

#include "d3d9/com_ptr.h"
#include "d3d9/d3d9.h"
#include "d3d9/device_state.h"
#include "d3d9/resources.h"
#include "d3d9/vertex_format.h"

namespace d3d9state {

constexpr UINT kStreamCount = 16;

// What a checked draw reads: every vertex lies inside the buffer.
struct DrawRequest {
  D3DPRIMITIVETYPE type;
  UINT startVertex;
  UINT primitives;      // at least 1
  uint64_t vertices;    // VertexCount(type, primitives)
  VertexLayout layout;  // drawable, size <= stride
  VertexBuffer* buffer;  // stream 0
  UINT offset;           // stream 0's
  UINT stride;
};

class DeviceFrontEnd : public RefCounted<IDirect3DDevice9> {
 public:
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;

  // What the Set* calls recorded.
  const DeviceState& State() const { return state_; }
  // The texture bound to a stage or sampler (0 .. 15), or null.
  Texture* BoundTexture(DWORD stage) const { return stage < kSamplerCount ? textures_[stage].Get() : nullptr; }
  VertexBuffer* StreamBuffer(UINT stream) const {
    return stream < kStreamCount ? streams_[stream].buffer.Get() : nullptr;
  }
  UINT StreamOffset(UINT stream) const { return stream < kStreamCount ? streams_[stream].offset : 0; }
  UINT StreamStride(UINT stream) const { return stream < kStreamCount ? streams_[stream].stride : 0; }

  // The part of a rectangle inside a width x height target; false when
  // nothing is left.
  static bool ClipRect(const D3DRECT& rect, int width, int height, D3DRECT* out);

 protected:
  DeviceFrontEnd() = default;
  ~DeviceFrontEnd() override = default;

  // The token this device's resources carry (see resources.h); set once,
  // before the first resource is made.
  void SetOwnerToken(const void* token) { token_ = token; }

  // Called after a Set* call changed what draws use (not after stream
  // bindings, which every draw reads anew).
  virtual void StateChanged() {}
  // A checked Clear: rects null clears the whole target, otherwise count
  // (at least 1) rectangles as given, still to be clipped to the target.
  virtual HRESULT ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) = 0;
  // A checked draw.
  virtual HRESULT Draw(const DrawRequest& request) = 0;
  // A new resource with one reference and the owner token; may throw
  // std::bad_alloc (the call then returns E_OUTOFMEMORY).
  virtual VertexBuffer* NewVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) = 0;
  virtual Texture* NewTexture(TextureLevels levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) = 0;
  // The largest texture side the device accepts.
  virtual UINT MaxTextureSize() const { return 16384; }

  const void* OwnerToken() const { return token_; }

 private:
  struct Stream {
    Binding<VertexBuffer> buffer;
    UINT offset = 0;
    UINT stride = 0;
  };

  DeviceState state_;
  Stream streams_[kStreamCount];
  Binding<Texture> textures_[kSamplerCount];
  const void* token_ = nullptr;
};

}  // namespace d3d9state
