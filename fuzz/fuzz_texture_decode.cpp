// fuzz_texture_decode — D3DXCreateTextureFromFileInMemory over arbitrary
// bytes, on the trace device.
//
// A failure must leave the output alone and no texture behind; a success
// must give one texture of a sane size whose every texel can be read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "d3dx9/d3dx9.h"
#include "d3dx9/image_decode.h"
#include "trace/trace_device.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_texture_decode: broken promise: %s\n", what);
    std::abort();
  }
}

trace::TraceDevice& Device() {
  static trace::TraceDevice* device = [] {
    trace::TraceDevice* d = trace::TraceDevice::Create();
    d->SetRecording(false);
    return d;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* const untouched = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x1234});
  IDirect3DTexture9* texture = untouched;
  const HRESULT result =
      D3DXCreateTextureFromFileInMemory(&Device(), data, static_cast<UINT>(size), &texture);
  if (FAILED(result)) {
    Check(texture == untouched, "a failure leaves the output alone");
    return 0;
  }
  Check(texture != untouched && texture != nullptr, "a success hands out a texture");
  D3DSURFACE_DESC desc{};
  Check(texture->GetLevelDesc(0, &desc) == D3D_OK, "level 0 exists");
  Check(desc.Width >= 1 && desc.Height >= 1 && desc.Width <= d3dx9_image::kMaxImageSide &&
            desc.Height <= d3dx9_image::kMaxImageSide,
        "the size is within the limit");
  D3DLOCKED_RECT locked{};
  Check(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK, "the level can be locked");
  uint32_t sum = 0;
  const auto* bytes = static_cast<const uint8_t*>(locked.pBits);
  for (UINT y = 0; y < desc.Height; ++y) {
    for (UINT x = 0; x < desc.Width * 4; ++x) sum += bytes[static_cast<size_t>(locked.Pitch) * y + x];
  }
  texture->UnlockRect(0);
  Check(texture->Release() == 0, "the caller holds the only reference");
  return static_cast<int>(sum & 0);
}
