// d3dx9.h — the seven D3DX 9 functions Rillora uses, with their documented
// definitions: matrices row-major for row vectors, left-handed, radians.
// Every function returns its output pointer (the texture loader an HRESULT),
// and the maths functions tolerate an output that aliases an input.
#pragma once

#include "d3d9/d3d9.h"

constexpr float D3DX_PI = 3.141592654f;

// D3DXERR_INVALIDDATA: MAKE_DDHRESULT(2905).
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  D3DXVECTOR3(float vx, float vy, float vz) : D3DVECTOR{vx, vy, vz} {}
};

struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
};

// View matrix of a camera at pEye looking at pAt with the up direction pUp.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp);

// Projection with vertical field of view fovy; view z = zn maps to depth 0, zf to 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf);

// pOut = v / |v|; a zero vector gives (0, 0, 0).
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float Yaw, float Pitch, float Roll);

// Identity with the translation (x, y, z) in the fourth row.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z);

// pOut = pM1 * pM2 ("M1, then M2").
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);

// Decodes a whole image file held in memory (recognised by its content) into
// a new A8R8G8B8 texture of the image's own size, one level, created on
// pDevice. On success *ppTexture holds one reference owned by the caller; on
// failure nothing is created, *ppTexture is left untouched and an error code
// is returned. The source bytes are only read, never past SrcDataSize.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture);
