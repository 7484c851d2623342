// mirror_device.h — a device that passes every call to another device and
// replays what that device accepted into the reference pipeline, so that a
// program's own frames (the plug-in's, a fuzzer's) can be held to the
// reference as they are drawn.
//
// The mirror keeps its own record of the state the calls set, starting from
// Direct3D 9's documented defaults, and reads the vertices of each draw from
// the bound buffer and the texels of the bound texture through the ordinary
// Lock calls. A draw that uses anything the reference does not model (a
// render state it does not know, stage 1 on, alpha blending, a vertex format
// it cannot read, a texture it cannot lock ...) is not replayed: from then
// on the reference picture says nothing, and Unmodelled() says why.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "platform/reference/reference_pipeline.h"

namespace reference {

class MirrorDevice final : public IDirect3DDevice9 {
 public:
  // `inner` is borrowed (it must outlive the mirror); the picture starts
  // as `colour` at depth 1 (what the inner device's target holds before
  // its first clear).
  MirrorDevice(IDirect3DDevice9* inner, int width, int height, uint32_t colour = 0xFF000000u);

  // Whether clears and draws are replayed into the reference (state is
  // always kept). Off, the picture is stale until both buffers are cleared
  // again.
  void SetReplaying(bool on) { replaying_ = on; }

  const Picture& picture() const { return picture_; }
  // The first reason a draw could not be replayed, or "".
  const std::string& Unmodelled() const { return unmodelled_; }
  // Draws replayed since the mirror was made.
  int Replayed() const { return replayed_; }

  ULONG AddRef() override { return inner_->AddRef(); }
  ULONG Release() override { return inner_->Release(); }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;

 private:
  struct LightSlot {
    D3DLIGHT9 light;
    bool enabled;
  };
  // Why the current state is outside the reference, or "".
  std::string CheckState() const;
  // The scene of the current state; "" or why it cannot be built.
  std::string BuildScene(Scene* scene);
  std::string ReadVertices(UINT start, size_t count, std::vector<Vertex>* out, Scene* scene);
  void Refuse(const std::string& why);

  IDirect3DDevice9* inner_;
  Picture picture_;
  bool replaying_ = true;
  std::string unmodelled_;
  int replayed_ = 0;

  std::map<DWORD, DWORD> render_;     // the render states the reference reads
  std::vector<DWORD> unknownRender_;  // others that were set
  DWORD stage_[8][33];
  DWORD sampler0_[14];
  D3DMATRIX world_, view_, projection_;
  D3DMATERIAL9 material_{};
  std::map<DWORD, LightSlot> lights_;
  DWORD fvf_ = 0;
  IDirect3DVertexBuffer9* stream_ = nullptr;  // not held: the inner device holds it
  UINT streamOffset_ = 0, streamStride_ = 0;
  IDirect3DBaseTexture9* texture0_ = nullptr;
  // The bound texture's texels, read at its first draw after it was bound.
  Texture texels_;
  const void* texelsOf_ = nullptr;
  UINT texelsLevels_ = 0;
};

}  // namespace reference
