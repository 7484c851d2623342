// wrong_d3d9.h — a stand-in Direct3D 9 header written with one mistake of
// each kind the header agreement check looks for, so the check is seen to
// find them: a wrong value, an enumerator in the wrong enumeration, an
// enumeration with a fixed underlying type, a typedef of the wrong
// signedness, fields in the wrong order, and a method with a wrong
// parameter type.
#pragma once

#include <cstdint>

typedef int32_t HRESULT;
typedef int32_t DWORD;  // the platform's is unsigned
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint32_t ULONG;

enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 2, D3DCULL_FORCE_DWORD = 0x7fffffff };
enum D3DFILLMODE { D3DFILL_SOLID = 3, D3DCMP_NEVER = 1, D3DFILL_FORCE_DWORD = 0x7fffffff };
enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0 };

struct D3DVIEWPORT9 {
  float MinZ, MaxZ;
  DWORD X, Y, Width, Height;
};

struct D3DLIGHT9;

class IUnknownLike {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class IDirect3DDevice9 : public IUnknownLike {
 public:
  virtual HRESULT SetLight(DWORD Index, D3DLIGHT9* pLight) = 0;
  virtual HRESULT LightEnable(DWORD Index, BOOL Enable) = 0;
};
