// Temporary: a device that only clears, until the pipeline lands.
#include <vector>

#include "soft/soft_device.h"

namespace soft {

// The constructor sizes both vectors to width * height and nothing changes their size later, so
// pointers from Pixels() and Depth() hold for the device's life.
struct SoftwareDevice::Impl {
  int width = 0;
  int height = 0;
  // Starts at 1 for the creator, so a single Release with no AddRef deletes the device.
  ULONG refs = 1;
  std::vector<uint32_t> colour;
  std::vector<float> depth;
};

SoftwareDevice::SoftwareDevice(int width, int height) : impl_(std::make_unique<Impl>()) {
  // One side out of range empties both: 9000 x 100 becomes 0 x 0, while 8192 x 8192 is kept.
  if (width < 0 || height < 0 || width > kMaxSize || height > kMaxSize) width = height = 0;
  impl_->width = width;
  impl_->height = height;
  impl_->colour.assign(static_cast<size_t>(width) * height, 0);
  // Depth starts at 1.0, the far end.
  impl_->depth.assign(static_cast<size_t>(width) * height, 1.0f);
}
SoftwareDevice::~SoftwareDevice() = default;
ULONG SoftwareDevice::AddRef() { return ++impl_->refs; }
ULONG SoftwareDevice::Release() {
  // Copied out because the count lives in impl_, which the delete frees.
  ULONG n = --impl_->refs;
  if (n == 0) delete this;
  return n;
}
// Reports success but leaves colour and depth as they are; ClearTarget is what writes colour.
HRESULT SoftwareDevice::Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) { return D3D_OK; }
HRESULT SoftwareDevice::SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) { return D3D_OK; }
HRESULT SoftwareDevice::SetLight(DWORD, const D3DLIGHT9*) { return D3D_OK; }
HRESULT SoftwareDevice::LightEnable(DWORD, BOOL) { return D3D_OK; }
HRESULT SoftwareDevice::SetMaterial(const D3DMATERIAL9*) { return D3D_OK; }
HRESULT SoftwareDevice::SetRenderState(D3DRENDERSTATETYPE, DWORD) { return D3D_OK; }
HRESULT SoftwareDevice::SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) { return D3D_OK; }
HRESULT SoftwareDevice::SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) { return D3D_OK; }
HRESULT SoftwareDevice::SetTexture(DWORD, IDirect3DBaseTexture9*) { return D3D_OK; }
HRESULT SoftwareDevice::CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** out, HANDLE*) {
  // Nulled before failing, so the caller is not left with a stale pointer; out itself may be null.
  if (out) *out = nullptr;
  return D3DERR_NOTAVAILABLE;
}
HRESULT SoftwareDevice::CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** out,
                                      HANDLE*) {
  if (out) *out = nullptr;
  return D3DERR_NOTAVAILABLE;
}
HRESULT SoftwareDevice::SetFVF(DWORD) { return D3D_OK; }
HRESULT SoftwareDevice::SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) { return D3D_OK; }
HRESULT SoftwareDevice::DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) { return D3D_OK; }
// For an empty target the pointer may be null and must not be read.
const uint32_t* SoftwareDevice::Pixels() const { return impl_->colour.data(); }
const float* SoftwareDevice::Depth() const { return impl_->depth.data(); }
int SoftwareDevice::Width() const { return impl_->width; }
int SoftwareDevice::Height() const { return impl_->height; }
// Assigning the current size overwrites the pixels in place, so pointers from Pixels() stay valid;
// depth is untouched.
void SoftwareDevice::ClearTarget(uint32_t argb) { impl_->colour.assign(impl_->colour.size(), argb); }
void SoftwareDevice::SetThreadCount(int) {}
// Stays 1 whatever SetThreadCount was given.
int SoftwareDevice::ThreadCount() const { return 1; }

}  // namespace soft
