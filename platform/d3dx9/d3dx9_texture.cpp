// d3dx9_texture.cpp — placeholder texture loader: recognises no format yet,
// so every image is rejected as invalid data and nothing is created.
#include "d3dx9/d3dx9.h"

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* /*pDevice*/, const void* /*pSrcData*/,
                                          UINT /*SrcDataSize*/, IDirect3DTexture9** /*ppTexture*/) {
  return D3DXERR_INVALIDDATA;
}
