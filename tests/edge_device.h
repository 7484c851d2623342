// edge_device.h — a device wrapper for agreement tests: what it draws is
// where the plug-in's triangle edges are, so a comparison can tell pixels
// near an edge (where rasterization ties may fall either way) from the rest.
#pragma once

#include "d3d9/d3d9.h"

namespace testsupport {

// Passes every call to an inner device, but draws every triangle as lines
// of one colour (white) with nothing culled, lit, textured or depth tested:
// what it draws is where the triangle edges are.
class EdgeDevice final : public IDirect3DDevice9 {
 public:
  explicit EdgeDevice(IDirect3DDevice9* inner) : inner_(inner) {
    inner_->SetRenderState(D3DRS_LIGHTING, FALSE);
    inner_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    inner_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    inner_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    inner_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
    inner_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    inner_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    inner_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    inner_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  }
  ULONG AddRef() override { return inner_->AddRef(); }
  ULONG Release() override { return inner_->Release(); }
  HRESULT Clear(DWORD c, const D3DRECT* r, DWORD f, D3DCOLOR colour, float z, DWORD s) override {
    return inner_->Clear(c, r, f, colour, z, s);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m) override { return inner_->SetTransform(s, m); }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
  HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
  HRESULT CreateVertexBuffer(UINT l, DWORD u, DWORD f, D3DPOOL p, IDirect3DVertexBuffer9** vb, HANDLE* h) override {
    return inner_->CreateVertexBuffer(l, u, f, p, vb, h);
  }
  HRESULT CreateTexture(UINT w, UINT h, UINT l, DWORD u, D3DFORMAT f, D3DPOOL p, IDirect3DTexture9** t,
                        HANDLE* s) override {
    return inner_->CreateTexture(w, h, l, u, f, p, t, s);
  }
  HRESULT SetFVF(DWORD f) override { return inner_->SetFVF(f); }
  HRESULT SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT o, UINT s) override {
    return inner_->SetStreamSource(n, vb, o, s);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE t, UINT s, UINT c) override { return inner_->DrawPrimitive(t, s, c); }

 private:
  IDirect3DDevice9* inner_;
};

}  // namespace testsupport
