// d3dx9_texture.cpp — D3DXCreateTextureFromFileInMemory over our own image
// decoders (image_decode.h: PNG and JPEG, recognised by content).
//
// Unlike the original, the texture keeps the image's own size (no rounding
// up to powers of two, no stretching) and has exactly one level: with the
// mip filter off the sampler reads only the top level anyway. The format is
// always D3DFMT_A8R8G8B8, in the managed pool. Either side may be at most
// d3dx9_image::kMaxImageSide (16384) pixels; larger images are refused from
// their header, before any pixel memory is allocated.
//
// Results: D3D_OK; D3DERR_INVALIDCALL for a null argument or no data;
// D3DXERR_INVALIDDATA for data that is not a complete, sound PNG or JPEG
// within the limits; E_OUTOFMEMORY; or the device's own failure from
// CreateTexture or LockRect. On every failure nothing is left behind: no
// texture, no reference, *ppTexture untouched.
#include <bit>
#include <cstring>

#include "d3dx9/d3dx9.h"
#include "d3dx9/image_decode.h"

static_assert(std::endian::native == std::endian::little,
              "the decoders' B, G, R, A bytes are A8R8G8B8 only on a little-endian machine");

namespace {

HRESULT ToResult(d3dx9_image::DecodeStatus status) {
  switch (status) {
    case d3dx9_image::DecodeStatus::kOk:
      return D3D_OK;
    case d3dx9_image::DecodeStatus::kOutOfMemory:
      return E_OUTOFMEMORY;
    case d3dx9_image::DecodeStatus::kInvalidData:
      break;
  }
  return D3DXERR_INVALIDDATA;
}

// Copies the decoded rows into level 0, whatever pitch the device chose.
HRESULT FillTexture(IDirect3DTexture9* texture, const d3dx9_image::DecodedImage& image) {
  D3DLOCKED_RECT locked{};
  const HRESULT lockResult = texture->LockRect(0, &locked, nullptr, 0);
  if (FAILED(lockResult)) return lockResult;
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  if (locked.pBits == nullptr || locked.Pitch < 0 || static_cast<size_t>(locked.Pitch) < rowBytes) {
    texture->UnlockRect(0);
    return E_FAIL;
  }
  auto* target = static_cast<uint8_t*>(locked.pBits);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(target + static_cast<size_t>(locked.Pitch) * y, image.bgra.data() + rowBytes * y, rowBytes);
  }
  return texture->UnlockRect(0);
}

HRESULT CreateTextureFromImage(IDirect3DDevice9* device, const d3dx9_image::DecodedImage& image,
                               IDirect3DTexture9** ppTexture) {
  IDirect3DTexture9* texture = nullptr;
  const HRESULT created =
      device->CreateTexture(image.width, image.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  if (FAILED(created)) return created;
  if (texture == nullptr) return E_FAIL;
  const HRESULT filled = FillTexture(texture, image);
  if (FAILED(filled)) {
    texture->Release();
    return filled;
  }
  *ppTexture = texture;
  return D3D_OK;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture) {
  if (pDevice == nullptr || pSrcData == nullptr || SrcDataSize == 0 || ppTexture == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  try {
    d3dx9_image::DecodedImage image;
    const d3dx9_image::DecodeStatus status =
        d3dx9_image::DecodeImage(static_cast<const uint8_t*>(pSrcData), SrcDataSize, &image);
    if (status != d3dx9_image::DecodeStatus::kOk) return ToResult(status);
    return CreateTextureFromImage(pDevice, image, ppTexture);
  } catch (...) {
    // Nothing in here is meant to throw; callers are C-style code that
    // cannot take an exception.
    return E_FAIL;
  }
}
