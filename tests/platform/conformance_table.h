// conformance_table.h — what a Direct3D 9 device answers to single calls:
// one row per call and arguments, with the HRESULT expected, what the call
// leaves behind, and why the row expects it.
//
// The table is plain data and RunRow uses only IDirect3DDevice9's own
// methods, so any device can be put through it: the platform's three
// devices here, and the system's own Direct3D 9 where a Windows program
// includes this header. Each row runs on a fresh device (or a fresh state)
// of at least kMinWidth x kMinHeight pixels.
//
// Where the documentation answers, the row follows it (kDocumented). Where it
// is silent, a call that would read or write outside a resource is refused
// (kSilentOutside) and any other call accepted (kSilentAccepted). Rows
// marked kDevice follow a capability of the platform's devices (a depth
// buffer without stencil bits, the two texture formats they make), which
// another device may lack or exceed.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "d3d9/d3d9.h"

namespace conformance {

enum class Call : uint8_t {
  kLock,                  // arg: offset, size, buffer length
  kClear,                 // arg: flags, colour, rects (kNoRects, kEmptyList, kCentreRect); z
  kSetRenderState,        // arg: state, value
  kSetTextureStageState,  // arg: stage, type, value
  kSetSamplerState,       // arg: sampler, type, value
  kSetTexture,            // arg: stage (a 1 x 1 texture of the device)
  kSetStreamSource,       // arg: stream, offset, stride (a buffer of the device)
  kSetTransform,          // arg: transform state (a matrix scaling by 2)
  kSetLight,              // arg: index, type; z: Range
  kDraw,                  // arg: type, start, count, buffer length (0: kFixtureLength); the fixture's FVF and stride
  kDrawFvf,               // arg: FVF, stride, offset of the diffuse colour; the fixture triangle in that format
  kDrawLocked,            // the fixture, drawn while its buffer is locked
  kCreateVertexBuffer,    // arg: length, FVF, pool, shared handle (1: a non-null one)
  kCreateTexture,         // arg: width, height, levels, format
};

// Clear's rectangles.
constexpr uint32_t kNoRects = 0;    // Count 0, pRects null: the whole target
constexpr uint32_t kEmptyList = 1;  // Count 0, pRects non-null: nothing
constexpr uint32_t kCentreRect = 2; // Count 1: a rectangle around the centre pixel

enum class Basis : uint8_t { kDocumented, kSilentOutside, kSilentAccepted, kDevice };

// What an accepted call leaves, or that a refused one left nothing.
enum class Leaves : uint8_t {
  kNothing,  // no state recorded, no picture changed, no pointer handed out
  kStored,   // the value is recorded (where the device shows its state)
  kMapped,   // Lock: a pointer to the range, writable
  kDrawn,    // the centre pixel has the fixture triangle's colour
  kCleared,  // the centre pixel has the Clear colour
  kCreated,  // a resource handed out
};

struct Row {
  const char* name;
  Call call;
  uint32_t arg[4];
  float z;
  HRESULT expected;
  Leaves leaves;
  Basis basis;
  const char* why;
};

constexpr int kMinWidth = 16;
constexpr int kMinHeight = 12;
// The target before each row, and what rows draw and clear with.
constexpr D3DCOLOR kBackground = 0xFF102030u;
constexpr D3DCOLOR kTriangleColour = 0xFFC08040u;
constexpr D3DCOLOR kClearColour = 0xFF40C080u;
// The fixture: three vertices of FVF XYZ | DIFFUSE (16 bytes) 20 bytes apart,
// a triangle covering the whole target; the last vertex ends at byte 56.
constexpr DWORD kFixtureFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr UINT kFixtureStride = 20;
constexpr UINT kFixtureLength = 2 * kFixtureStride + 16;

// FVF bits the plug-in never uses, so the stand-in's d3d9.h has no names
// for them: one blend weight, a position with w, three floats in set 0.
constexpr DWORD kXyzB1 = 0x006;
constexpr DWORD kXyzw = 0x4002;
constexpr DWORD kThreeFloatSet0 = 0x10000;

constexpr HRESULT kOk = D3D_OK;
constexpr HRESULT kInvalid = D3DERR_INVALIDCALL;

// [SECTION] The rows

// The table. Names are Call.Case; the first eight come in pairs with the
// answers the platform's devices used to disagree on.
inline const Row kRows[] = {
    // Vertex buffer locks.
    {"Lock.WholeBuffer", Call::kLock, {0, 0, 64}, 0, kOk, Leaves::kMapped, Basis::kDocumented,
     "offset 0 and size 0 lock the entire buffer"},
    {"Lock.ToTheEndFromAnOffset", Call::kLock, {60, 0, 64}, 0, kOk, Leaves::kMapped, Basis::kSilentAccepted,
     "size 0 maps from the offset to the end, all inside the buffer"},
    {"Lock.LastBytes", Call::kLock, {60, 4, 64}, 0, kOk, Leaves::kMapped, Basis::kSilentAccepted,
     "the range ends at the buffer's end"},
    {"Lock.AtOffsetEqualToTheSize", Call::kLock, {64, 0, 64}, 0, kInvalid, Leaves::kNothing, Basis::kSilentOutside,
     "the range is empty and starts at the end: any write through the pointer lands outside"},
    {"Lock.PastTheEnd", Call::kLock, {60, 8, 64}, 0, kInvalid, Leaves::kNothing, Basis::kSilentOutside,
     "the range reaches 4 bytes past the end"},
    {"Lock.OffsetPastTheEnd", Call::kLock, {65, 0, 64}, 0, kInvalid, Leaves::kNothing, Basis::kSilentOutside,
     "the range starts outside the buffer"},

    // Clear.
    {"Clear.WholeTarget", Call::kClear, {D3DCLEAR_TARGET, kClearColour, kNoRects}, 1.0f, kOk, Leaves::kCleared,
     Basis::kDocumented, "Count 0 with no rectangles clears the whole viewport"},
    {"Clear.NoFlags", Call::kClear, {0, kClearColour, kNoRects}, 1.0f, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Flags names one or more surfaces to clear"},
    {"Clear.UnknownFlag", Call::kClear, {D3DCLEAR_TARGET | 0x8, kClearColour, kNoRects}, 1.0f, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "Flags is a combination of D3DCLEAR values"},
    {"Clear.DepthOfTwo", Call::kClear, {D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, kClearColour, kNoRects}, 2.0f, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "the depth to clear to ranges from 0 to 1"},
    {"Clear.DepthOne", Call::kClear, {D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, kClearColour, kNoRects}, 1.0f, kOk,
     Leaves::kCleared, Basis::kDocumented, "1 is the far plane, inside 0 .. 1"},
    {"Clear.DepthIgnoredWithoutZBuffer", Call::kClear, {D3DCLEAR_TARGET, kClearColour, kNoRects}, 2.0f, kOk,
     Leaves::kCleared, Basis::kSilentAccepted, "Z is read only when the depth buffer is cleared"},
    {"Clear.Stencil", Call::kClear, {D3DCLEAR_STENCIL, kClearColour, kNoRects}, 1.0f, kInvalid, Leaves::kNothing,
     Basis::kDevice, "clearing stencil fails where the depth buffer has no stencil bits (ours has none)"},
    {"Clear.EmptyListOfRectangles", Call::kClear, {D3DCLEAR_TARGET, kClearColour, kEmptyList}, 1.0f, kOk,
     Leaves::kNothing, Basis::kDocumented, "Count 0 with a non-null list clears nothing"},
    {"Clear.OneRectangle", Call::kClear, {D3DCLEAR_TARGET, kClearColour, kCentreRect}, 1.0f, kOk, Leaves::kCleared,
     Basis::kDocumented, "the rectangle's pixels are cleared"},

    // Render states.
    {"SetRenderState.Lighting", Call::kSetRenderState, {D3DRS_LIGHTING, FALSE}, 0, kOk, Leaves::kStored,
     Basis::kDocumented, "a state Direct3D 9 defines"},
    {"SetRenderState.UndefinedIdBelowTheFirst", Call::kSetRenderState, {1, 1}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "State is a member of D3DRENDERSTATETYPE; 1 is none"},
    {"SetRenderState.UndefinedIdInAGap", Call::kSetRenderState, {100, 1}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "State is a member of D3DRENDERSTATETYPE; 100 is none"},
    {"SetRenderState.IdBeyondTheLast", Call::kSetRenderState, {1000, 1}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "State is a member of D3DRENDERSTATETYPE; the last is 209"},

    // Texture stage states.
    {"SetTextureStageState.ColourOp", Call::kSetTextureStageState, {1, D3DTSS_COLOROP, D3DTOP_ADD}, 0, kOk,
     Leaves::kStored, Basis::kDocumented, "stage 1 of 8, a defined type"},
    {"SetTextureStageState.TypeZero", Call::kSetTextureStageState, {0, 0, 1}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Type is a member of D3DTEXTURESTAGESTATETYPE; 0 is none"},
    {"SetTextureStageState.FormerSamplerState", Call::kSetTextureStageState, {0, 13, 1}, 0, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "13 was a stage state before Direct3D 9 moved it to samplers"},
    {"SetTextureStageState.StageEight", Call::kSetTextureStageState, {8, D3DTSS_COLOROP, D3DTOP_ADD}, 0, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "the fixed-function pipeline has stages 0 to 7"},

    // Sampler states.
    {"SetSamplerState.SamplerTwelve", Call::kSetSamplerState, {12, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, 0, kOk,
     Leaves::kStored, Basis::kDocumented, "a device has samplers 0 to 15"},
    {"SetSamplerState.SamplerSixteen", Call::kSetSamplerState, {16, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, 0, kInvalid,
     Leaves::kNothing, Basis::kDevice, "beyond 0 to 15; the displacement and vertex samplers (256 .. 260) are "
     "refused by the platform's devices, which have none"},
    {"SetSamplerState.TypeZero", Call::kSetSamplerState, {0, 0, 1}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Type is a member of D3DSAMPLERSTATETYPE; 0 is none"},

    // Textures.
    {"SetTexture.StageFifteen", Call::kSetTexture, {15}, 0, kOk, Leaves::kStored, Basis::kDocumented,
     "a texture may be set on samplers 0 to 15"},
    {"SetTexture.StageSixteen", Call::kSetTexture, {16}, 0, kInvalid, Leaves::kNothing, Basis::kDevice,
     "beyond 0 to 15 (see SetSamplerState.SamplerSixteen)"},

    // Streams.
    {"SetStreamSource.StreamZero", Call::kSetStreamSource, {0, 0, kFixtureStride}, 0, kOk, Leaves::kStored,
     Basis::kDocumented, "the stream an FVF draw reads"},
    {"SetStreamSource.StreamOne", Call::kSetStreamSource, {1, 0, kFixtureStride}, 0, kOk, Leaves::kStored,
     Basis::kDocumented, "streams run from 0 to MaxStreams - 1 (16 on Direct3D 9 hardware)"},
    {"SetStreamSource.StreamSixteen", Call::kSetStreamSource, {16, 0, kFixtureStride}, 0, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "beyond the 16 streams"},

    // Transforms.
    {"SetTransform.World", Call::kSetTransform, {D3DTS_WORLD}, 0, kOk, Leaves::kStored, Basis::kDocumented,
     "a defined transform"},
    {"SetTransform.Texture0", Call::kSetTransform, {D3DTS_TEXTURE0}, 0, kOk, Leaves::kNothing, Basis::kDocumented,
     "a defined transform; the platform's devices do not draw texture transforms (off by default)"},
    {"SetTransform.UndefinedState", Call::kSetTransform, {100}, 0, kInvalid, Leaves::kNothing, Basis::kDocumented,
     "State is a member of D3DTRANSFORMSTATETYPE or a world matrix; 100 is neither"},

    // Lights.
    {"SetLight.PointLight", Call::kSetLight, {0, D3DLIGHT_POINT}, 10.0f, kOk, Leaves::kStored, Basis::kDocumented,
     "a point light with a Range"},
    {"SetLight.UnknownType", Call::kSetLight, {0, 4}, 10.0f, kInvalid, Leaves::kNothing, Basis::kDocumented,
     "Type is a member of D3DLIGHTTYPE"},
    {"SetLight.RangeAboveTheLimit", Call::kSetLight, {0, D3DLIGHT_POINT}, 4e19f, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Range is at most sqrt(FLT_MAX)"},
    {"SetLight.NegativeRange", Call::kSetLight, {0, D3DLIGHT_SPOT}, -1.0f, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Range is the distance beyond which the light has no effect: 0 or more"},

    // Draws of the fixture (three vertices, stride 20, 16 bytes each).
    {"DrawPrimitive.EndsExactlyAtTheBufferEnd", Call::kDraw, {D3DPT_TRIANGLELIST, 0, 1, kFixtureLength}, 0, kOk,
     Leaves::kDrawn, Basis::kSilentAccepted, "the last vertex's 16 bytes end at the buffer's last byte"},
    {"DrawPrimitive.OneBytePastTheEnd", Call::kDraw, {D3DPT_TRIANGLELIST, 0, 1, kFixtureLength - 1}, 0, kInvalid,
     Leaves::kNothing, Basis::kSilentOutside, "the last vertex's last byte lies outside the buffer"},
    {"DrawPrimitive.StartPastTheEnd", Call::kDraw, {D3DPT_TRIANGLELIST, 1, 1, 0}, 0, kInvalid, Leaves::kNothing,
     Basis::kSilentOutside, "vertices 1 to 3 of 3"},
    {"DrawPrimitive.CountThatOverflows", Call::kDraw, {D3DPT_TRIANGLESTRIP, 0, 0xFFFFFFFFu, 0}, 0, kInvalid,
     Leaves::kNothing, Basis::kSilentOutside, "the vertex count wraps 32 bits: far past the end"},
    {"DrawPrimitive.NoPrimitives", Call::kDraw, {D3DPT_TRIANGLELIST, 0, 0, 0}, 0, kOk, Leaves::kNothing,
     Basis::kSilentAccepted, "nothing to draw, nothing read"},
    {"DrawPrimitive.UnknownType", Call::kDraw, {7, 0, 1, 0}, 0, kInvalid, Leaves::kNothing, Basis::kDocumented,
     "PrimitiveType is a member of D3DPRIMITIVETYPE"},
    {"DrawPrimitive.FromALockedBuffer", Call::kDrawLocked, {}, 0, kOk, Leaves::kDrawn, Basis::kSilentAccepted,
     "the draw reads the buffer as it stands, nothing outside it"},
    {"DrawPrimitive.BlendWeightsAreReadPast", Call::kDrawFvf, {kXyzB1 | D3DFVF_DIFFUSE, 20, 16}, 0, kOk,
     Leaves::kDrawn, Basis::kDocumented, "with vertex blending off (the default) the weight is ignored"},
    {"DrawPrimitive.ThreeFloatCoordinates", Call::kDrawFvf,
     {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | kThreeFloatSet0, 32, 12}, 0, kOk, Leaves::kDrawn, Basis::kDocumented,
     "a coordinate set of three floats is a valid format"},
    {"DrawPrimitive.PositionWithW", Call::kDrawFvf, {kXyzw | D3DFVF_DIFFUSE, 20, 16}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "XYZW is for the programmable vertex pipeline only"},
    {"DrawPrimitive.NormalWithTransformedPosition", Call::kDrawFvf, {D3DFVF_XYZRHW | D3DFVF_NORMAL, 28, 12}, 0,
     kInvalid, Leaves::kNothing, Basis::kDocumented, "a transformed vertex has no normal"},

    // Resources.
    {"CreateVertexBuffer.ShorterThanOneVertex", Call::kCreateVertexBuffer, {15, kFixtureFvf, D3DPOOL_MANAGED}, 0,
     kInvalid, Leaves::kNothing, Basis::kDocumented, "an FVF buffer holds at least one vertex (16 bytes here)"},
    {"CreateVertexBuffer.OneVertex", Call::kCreateVertexBuffer, {16, kFixtureFvf, D3DPOOL_MANAGED}, 0, kOk,
     Leaves::kCreated, Basis::kDocumented, "exactly one vertex; the length need not be a multiple"},
    {"CreateVertexBuffer.SharedHandle", Call::kCreateVertexBuffer, {64, 0, D3DPOOL_MANAGED, 1}, 0, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "pSharedHandle is reserved and must be null"},
    {"CreateVertexBuffer.UnknownPool", Call::kCreateVertexBuffer, {64, 0, 7}, 0, kInvalid, Leaves::kNothing,
     Basis::kDocumented, "Pool is a member of D3DPOOL"},
    {"CreateTexture.WholeChain", Call::kCreateTexture, {6, 5, 0, D3DFMT_A8R8G8B8}, 0, kOk, Leaves::kCreated,
     Basis::kDocumented, "Levels 0 makes every level down to 1 x 1"},
    {"CreateTexture.ZeroWidth", Call::kCreateTexture, {0, 4, 1, D3DFMT_A8R8G8B8}, 0, kInvalid, Leaves::kNothing,
     Basis::kSilentOutside, "a level of no texels: any lock of it would address nothing"},
    {"CreateTexture.MoreLevelsThanTheChain", Call::kCreateTexture, {4, 4, 4, D3DFMT_A8R8G8B8}, 0, kInvalid,
     Leaves::kNothing, Basis::kDocumented, "a 4 x 4 chain has 3 levels"},
    {"CreateTexture.UnknownFormat", Call::kCreateTexture, {4, 4, 1, D3DFMT_UNKNOWN}, 0, kInvalid, Leaves::kNothing,
     Basis::kDevice, "the platform's devices make A8R8G8B8 and X8R8G8B8 textures only"},
};

// [SECTION] Running a row

// What a row's call gave: its result and, for locks, whether a pointer
// came back.
struct Outcome {
  HRESULT result = E_FAIL;
  bool pointer = false;  // Lock or Create* handed out a non-null pointer
  bool setupFailed = false;  // a resource the row needs could not be made
};

// Around a draw: the system's Direct3D 9 draws only between BeginScene and
// EndScene, which the platform's devices do not have.
struct SceneHooks {
  std::function<void(IDirect3DDevice9*)> begin;
  std::function<void(IDirect3DDevice9*)> end;
};

namespace detail {

template <class T>
struct Released {
  T* object;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

// A buffer of `length` bytes holding the fixture triangle, a vertex every
// `stride` bytes (as many of the three as fit): the position first, the
// colour at byte 12 and at byte `colourAt`.
inline IDirect3DVertexBuffer9* FixtureBuffer(IDirect3DDevice9* device, UINT length, UINT stride,
                                             UINT colourAt = 12) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->CreateVertexBuffer(length, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr))) return nullptr;
  void* data = nullptr;
  if (FAILED(buffer->Lock(0, 0, &data, 0))) {
    buffer->Release();
    return nullptr;
  }
  // Far beyond the target: the triangle covers it whole, whatever clipping
  // a device does.
  const float corners[3][3] = {{-1.0f, -1.0f, 0.5f}, {-1.0f, 3.0f, 0.5f}, {3.0f, -1.0f, 0.5f}};
  // A vertex cut off by the buffer's end keeps the bytes that fit, so a
  // device that draws it anyway shows the triangle.
  uint8_t* bytes = static_cast<uint8_t*>(data);
  const auto put = [bytes, length](size_t at, const void* from, size_t n) {
    if (at < length) std::memcpy(bytes + at, from, at + n <= length ? n : length - at);
  };
  for (UINT k = 0; k < 3; ++k) {
    const size_t at = size_t{k} * stride;
    put(at, corners[k], 12);
    put(at + 12, &kTriangleColour, 4);
    put(at + colourAt, &kTriangleColour, 4);
  }
  buffer->Unlock();
  return buffer;
}

inline D3DMATRIX Scale2() {
  D3DMATRIX m;
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = 2.0f;
  m._44 = 1.0f;
  return m;
}

}  // namespace detail

// Prepares a fresh device the way every row starts: vertices show their own
// colour, nothing is culled, and the target holds kBackground.
inline void PrepareDevice(IDirect3DDevice9* device) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
}

// Makes the row's call on a device prepared with PrepareDevice and returns
// what it gave; the caller then checks what it left (Leaves).
inline Outcome RunRow(IDirect3DDevice9* device, const Row& row, const SceneHooks* scene = nullptr) {
  Outcome out;
  const uint32_t* a = row.arg;
  switch (row.call) {
    case Call::kLock: {
      IDirect3DVertexBuffer9* buffer = nullptr;
      if (FAILED(device->CreateVertexBuffer(a[2], 0, 0, D3DPOOL_MANAGED, &buffer, nullptr))) {
        out.setupFailed = true;
        return out;
      }
      detail::Released<IDirect3DVertexBuffer9> hold{buffer};
      void* data = reinterpret_cast<void*>(uintptr_t{16});  // a call must set it
      out.result = buffer->Lock(a[0], a[1], &data, 0);
      out.pointer = data != nullptr;
      if (SUCCEEDED(out.result)) {
        // Every byte of a range the table accepts is writable. A range it
        // refuses is not written even when a device hands out a pointer:
        // the bytes lie outside the buffer.
        if (row.expected == D3D_OK && data != nullptr) std::memset(data, 0x5A, a[1] == 0 ? a[2] - a[0] : a[1]);
        buffer->Unlock();
      }
      return out;
    }
    case Call::kClear: {
      // A rectangle around the centre pixel; a list of none for kEmptyList.
      const D3DRECT centre{kMinWidth / 2 - 2, kMinHeight / 2 - 2, kMinWidth / 2 + 2, kMinHeight / 2 + 2};
      const D3DRECT* rects = a[2] == kNoRects ? nullptr : &centre;
      const DWORD count = a[2] == kCentreRect ? 1 : 0;
      out.result = device->Clear(count, rects, a[0], a[1], row.z, 0);
      return out;
    }
    case Call::kSetRenderState:
      out.result = device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(a[0]), a[1]);
      return out;
    case Call::kSetTextureStageState:
      out.result = device->SetTextureStageState(a[0], static_cast<D3DTEXTURESTAGESTATETYPE>(a[1]), a[2]);
      return out;
    case Call::kSetSamplerState:
      out.result = device->SetSamplerState(a[0], static_cast<D3DSAMPLERSTATETYPE>(a[1]), a[2]);
      return out;
    case Call::kSetTexture: {
      IDirect3DTexture9* texture = nullptr;
      if (FAILED(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
        out.setupFailed = true;
        return out;
      }
      detail::Released<IDirect3DTexture9> hold{texture};
      out.result = device->SetTexture(a[0], texture);
      return out;
    }
    case Call::kSetStreamSource: {
      IDirect3DVertexBuffer9* buffer = detail::FixtureBuffer(device, kFixtureLength, kFixtureStride);
      if (buffer == nullptr) {
        out.setupFailed = true;
        return out;
      }
      detail::Released<IDirect3DVertexBuffer9> hold{buffer};
      out.result = device->SetStreamSource(a[0], buffer, a[1], a[2]);
      return out;
    }
    case Call::kSetTransform: {
      const D3DMATRIX m = detail::Scale2();
      out.result = device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(a[0]), &m);
      return out;
    }
    case Call::kSetLight: {
      D3DLIGHT9 light;
      std::memset(&light, 0, sizeof light);
      light.Type = static_cast<D3DLIGHTTYPE>(a[1]);
      light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
      light.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
      light.Range = row.z;
      light.Attenuation0 = 1.0f;
      light.Theta = 0.5f;
      light.Phi = 1.0f;
      out.result = device->SetLight(a[0], &light);
      return out;
    }
    case Call::kDraw:
    case Call::kDrawFvf:
    case Call::kDrawLocked: {
      const bool fixture = row.call != Call::kDrawFvf;
      const UINT stride = fixture ? kFixtureStride : a[1];
      const UINT length = fixture ? (a[3] == 0 ? kFixtureLength : a[3]) : 3 * stride;
      IDirect3DVertexBuffer9* buffer = detail::FixtureBuffer(device, length, stride, fixture ? 12 : a[2]);
      if (buffer == nullptr) {
        out.setupFailed = true;
        return out;
      }
      detail::Released<IDirect3DVertexBuffer9> hold{buffer};
      device->SetFVF(fixture ? kFixtureFvf : a[0]);
      device->SetStreamSource(0, buffer, 0, stride);
      void* locked = nullptr;
      if (row.call == Call::kDrawLocked && FAILED(buffer->Lock(0, 0, &locked, 0))) {
        out.setupFailed = true;
        return out;
      }
      if (scene != nullptr && scene->begin) scene->begin(device);
      if (row.call == Call::kDraw) {
        out.result = device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(a[0]), a[1], a[2]);
      } else {
        out.result = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
      }
      if (scene != nullptr && scene->end) scene->end(device);
      if (locked != nullptr) buffer->Unlock();
      return out;
    }
    case Call::kCreateVertexBuffer: {
      IDirect3DVertexBuffer9* buffer = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t{16});
      HANDLE shared = nullptr;
      out.result = device->CreateVertexBuffer(a[0], 0, a[1], static_cast<D3DPOOL>(a[2]), &buffer,
                                              a[3] != 0 ? &shared : nullptr);
      out.pointer = buffer != nullptr;
      if (SUCCEEDED(out.result) && buffer != nullptr) buffer->Release();
      return out;
    }
    case Call::kCreateTexture: {
      IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{16});
      out.result = device->CreateTexture(a[0], a[1], a[2], 0, static_cast<D3DFORMAT>(a[3]), D3DPOOL_MANAGED,
                                         &texture, nullptr);
      out.pointer = texture != nullptr;
      if (SUCCEEDED(out.result) && texture != nullptr) texture->Release();
      return out;
    }
  }
  return out;
}

}  // namespace conformance
