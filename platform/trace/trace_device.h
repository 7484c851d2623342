// trace_device.h — a Direct3D 9 device that draws nothing and records every
// call, for tests and for the preview's --trace output.
//
// The device executes what it can without a picture: it owns real vertex
// buffers and textures (Lock/LockRect hand out writable memory), counts
// references as d3d9.h describes, and keeps one reference on the bound stream
// buffer and on each bound texture. Every call (on the device and on the
// resources it created) is recorded in call order as a TraceCall, stamped with
// the frame number the host last set; at each DrawPrimitive the vertices the
// draw reads are decoded from the bound stream by the current FVF and kept
// with the call, float bits intact.
//
// The JSON Lines form (one call a line) is described in FORMAT.md next to this
// file; ReadJsonLines reads it back into the same records.
//
// Not thread-safe: one caller at a time, as with the host's render thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/front_end.h"

namespace trace {

struct TraceArgument;

// The value of one recorded argument. Pointers to records (matrices, lights,
// materials, rectangles) are recorded by value; a null pointer as Null;
// resources by their object number (see TraceDevice).
struct TraceValue {
  enum class Kind : uint8_t { Null, Int, Float, Ints, Floats, Record };
  Kind kind = Kind::Null;
  int64_t i = 0;
  float f = 0.0f;
  std::vector<int64_t> ints;
  std::vector<float> floats;
  std::vector<TraceArgument> fields;  // Record: named fields in declaration order

  static TraceValue Null();
  static TraceValue Int(int64_t v);
  static TraceValue Float(float v);
  static TraceValue Ints(std::vector<int64_t> v);
  static TraceValue Floats(std::vector<float> v);
  static TraceValue Record(std::vector<TraceArgument> v);

  // Equal kinds and equal contents; floats compare by their bits.
  bool operator==(const TraceValue& other) const;
};

struct TraceArgument {
  std::string name;  // the Direct3D parameter (or record field) name
  TraceValue value;
  bool operator==(const TraceArgument& other) const = default;
};

// Defined here, where TraceArgument is complete: clang instantiates the
// fields' destructor inside the function body.
inline TraceValue TraceValue::Null() { return TraceValue{}; }

// One vertex as the draw read it: its 32-bit words in FVF memory order
// (position, normal, point size, diffuse, specular, texture coordinates).
// D3DCOLOR words are integers, all others floats.
struct TraceVertex {
  std::vector<uint32_t> words;
  std::vector<bool> isColour;  // one flag per word

  size_t size() const { return words.size(); }
  float Float(size_t index) const;  // the word's bits as a float
  uint32_t Uint(size_t index) const { return words.at(index); }
  bool operator==(const TraceVertex& other) const = default;
};

// One recorded call. Device methods are named as in IDirect3DDevice9
// ("SetRenderState"); methods of resources carry their interface
// ("IDirect3DVertexBuffer9::Lock") and an "object" argument first.
struct TraceCall {
  int32_t frame = 0;
  std::string call;
  std::vector<TraceArgument> args;
  std::vector<TraceVertex> vertices;  // DrawPrimitive only

  // A name reaches into records with dots: "pLight.Diffuse".
  const TraceValue* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // These throw std::out_of_range when the argument is missing or of another
  // kind, so a test fails loudly instead of comparing against a default.
  int64_t Int(std::string_view name) const;
  float Float(std::string_view name) const;
  std::vector<int64_t> Ints(std::string_view name) const;
  std::vector<float> Floats(std::string_view name) const;
  bool IsNull(std::string_view name) const;

  bool operator==(const TraceCall& other) const = default;
};

class TraceDevice final : public d3d9state::DeviceFrontEnd {
 public:
  // A new device with reference count 1; the last Release frees it.
  static TraceDevice* Create();

  // [SECTION] IUnknownLike and IDirect3DDevice9: recorded, then checked by
  // the platform's front end (d3d9/front_end.h), which answers as the
  // drawing devices do.
  ULONG AddRef() override;
  ULONG Release() override;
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

  // [SECTION] Recording controls (not recorded themselves)

  // The frame number stamped on every following call: the host sets 0 before
  // Start and n before the n-th Render.
  void SetFrame(int32_t frame);
  int32_t Frame() const;
  // Off: calls are executed but neither kept nor written (for benchmarks).
  void SetRecording(bool on);
  bool Recording() const;
  // Off: recorded calls are only written to the JSON output, not kept in
  // Calls() (long preview runs). On by default.
  void SetKeepCalls(bool keep);
  // Each recorded call is written to out as one JSON line as it happens;
  // null stops it. The stream must outlive the device and its resources.
  void SetJsonOutput(std::ostream* out);

  const std::vector<TraceCall>& Calls() const;
  void ClearCalls();
  // The kept calls as JSON Lines.
  void WriteJsonLines(std::ostream& out) const;

 private:
  TraceDevice();
  ~TraceDevice() override;

  // What the front end leaves to the device: nothing is drawn.
  HRESULT ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) override;
  HRESULT Draw(const d3d9state::DrawRequest& request) override;
  d3d9state::VertexBuffer* NewVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) override;
  d3d9state::Texture* NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool) override;
  void ReadVertices(UINT start, uint64_t count, std::vector<TraceVertex>* out) const;

  // The recording and the bound state; the recording is shared with the
  // resources, so a resource may outlive the device.
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Calls Release instead of delete: the owner of one reference.
struct ReleaseDeleter {
  void operator()(IUnknownLike* object) const {
    if (object != nullptr) object->Release();
  }
};
using TraceDevicePtr = std::unique_ptr<TraceDevice, ReleaseDeleter>;
inline TraceDevicePtr MakeTraceDevice() { return TraceDevicePtr(TraceDevice::Create()); }

// [SECTION] JSON Lines

// A float as the shortest-enough text that reads back to the same bits, always
// with a '.' or an exponent ("1.0", "0.588235319", "1e+10"); NaN and the
// infinities as the strings "NaN", "Infinity" and "-Infinity".
std::string FormatFloat(float value);
void WriteJsonLine(std::ostream& out, const TraceCall& call);
// Reads what WriteJsonLine wrote; blank lines are skipped. Throws
// std::runtime_error naming the line on malformed input.
std::vector<TraceCall> ReadJsonLines(std::istream& in);

// The calls of one method name, in order.
std::vector<TraceCall> CallsNamed(const std::vector<TraceCall>& calls, std::string_view name);

}  // namespace trace
