// trace_device.cpp — the recording device, its vertex buffers and textures.
//
// [SECTION] Recorder
// [SECTION] Vertex buffer
// [SECTION] Texture
// [SECTION] Vertex decoding
// [SECTION] Device
//
// Every call is recorded before it is checked, so a call the device refuses
// still shows in the trace (with the arguments it was given). Refused calls
// return D3DERR_INVALIDCALL and change nothing. Resources carry an object
// number (1, 2, ... in creation order on one device) that stands for them in
// the arguments; a resource of another device is recorded as -1.
#include "trace/trace_device.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <new>
#include <ostream>

#include "d3d9/texture_levels.h"

namespace trace {

// [SECTION] Recorder

namespace {

class Recorder {
 public:
  int32_t frame = 0;
  bool recording = true;
  bool keepCalls = true;
  std::ostream* json = nullptr;
  std::vector<TraceCall> calls;
  int64_t nextObject = 1;

  void Record(TraceCall&& call) {
    if (!recording) return;
    call.frame = frame;
    if (json != nullptr) WriteJsonLine(*json, call);
    if (keepCalls) calls.push_back(std::move(call));
  }
};

TraceArgument Arg(const char* name, int64_t value) { return {name, TraceValue::Int(value)}; }
TraceArgument Arg(const char* name, float value) { return {name, TraceValue::Float(value)}; }
TraceArgument Arg(const char* name, TraceValue value) { return {name, std::move(value)}; }

TraceCall MakeCall(const char* name, std::vector<TraceArgument> args) {
  TraceCall call;
  call.call = name;
  call.args = std::move(args);
  return call;
}

// A resource's reference count and object number, and the recorder it reports to.
class Resource {
 public:
  Resource(std::shared_ptr<Recorder> recorder, const char* interfaceName)
      : recorder_(std::move(recorder)), interface_(interfaceName), object_(recorder_->nextObject++) {}
  virtual ~Resource() = default;

  int64_t Object() const { return object_; }
  // The device's own references: not recorded, as the caller did not make them.
  void Hold() { ++count_; }
  ULONG Drop() {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ULONG RecordedAddRef() {
    const ULONG count = ++count_;
    Record("AddRef", {Arg("RefCount", static_cast<int64_t>(count))});
    return count;
  }
  ULONG RecordedRelease() {
    const ULONG left = count_ - 1;
    Record("Release", {Arg("RefCount", static_cast<int64_t>(left))});
    return Drop();
  }
  void Record(const char* method, std::vector<TraceArgument> args) {
    args.insert(args.begin(), Arg("object", object_));
    recorder_->Record(MakeCall((interface_ + "::" + method).c_str(), std::move(args)));
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::string interface_;
  int64_t object_;
  ULONG count_ = 1;
};

// [SECTION] Vertex buffer

class TraceVertexBuffer final : public IDirect3DVertexBuffer9, public Resource {
 public:
  TraceVertexBuffer(std::shared_ptr<Recorder> recorder, UINT length)
      : Resource(std::move(recorder), "IDirect3DVertexBuffer9"), data_(length, 0) {}

  ULONG AddRef() override { return RecordedAddRef(); }
  ULONG Release() override { return RecordedRelease(); }

  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
    Record("Lock", {Arg("OffsetToLock", int64_t{OffsetToLock}), Arg("SizeToLock", int64_t{SizeToLock}),
                    Arg("Flags", int64_t{Flags})});
    if (ppbData == nullptr) return D3DERR_INVALIDCALL;
    *ppbData = nullptr;
    const uint64_t end = SizeToLock == 0 ? data_.size() : uint64_t{OffsetToLock} + SizeToLock;
    if (locked_ || OffsetToLock > data_.size() || end > data_.size()) return D3DERR_INVALIDCALL;
    locked_ = true;
    *ppbData = data_.data() + OffsetToLock;
    return D3D_OK;
  }

  HRESULT Unlock() override {
    Record("Unlock", {});
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
  }

  const std::vector<uint8_t>& Data() const { return data_; }
  bool Locked() const { return locked_; }

 private:
  ~TraceVertexBuffer() override = default;
  std::vector<uint8_t> data_;
  bool locked_ = false;
};

// [SECTION] Texture

constexpr UINT kMaxTextureSize = 16384;

class TraceTexture final : public IDirect3DTexture9, public Resource {
 public:
  TraceTexture(std::shared_ptr<Recorder> recorder, d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
               D3DPOOL pool)
      : Resource(std::move(recorder), "IDirect3DTexture9"),
        levels_(std::move(levels)),
        usage_(usage),
        format_(format),
        pool_(pool) {}

  ULONG AddRef() override { return RecordedAddRef(); }
  ULONG Release() override { return RecordedRelease(); }

  DWORD GetLevelCount() override {
    Record("GetLevelCount", {});
    return levels_.Count();
  }

  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override {
    Record("LockRect", {Arg("Level", int64_t{Level}), Arg("pRect", RectValue(pRect)), Arg("Flags", int64_t{Flags})});
    return levels_.Lock(Level, pLockedRect, pRect);
  }

  HRESULT UnlockRect(UINT Level) override {
    Record("UnlockRect", {Arg("Level", int64_t{Level})});
    return levels_.Unlock(Level);
  }

  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override {
    Record("GetLevelDesc", {Arg("Level", int64_t{Level})});
    return levels_.Describe(Level, format_, usage_, pool_, pDesc);
  }

  static TraceValue RectValue(const RECT* rect) {
    if (rect == nullptr) return TraceValue::Null();
    return TraceValue::Ints({rect->left, rect->top, rect->right, rect->bottom});
  }

 private:
  ~TraceTexture() override = default;
  d3d9state::TextureLevels levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
};

// [SECTION] Vertex decoding

// The words of one vertex of the given FVF, true where the word is a packed
// integer (a D3DCOLOR or a packed last blend weight). Empty when the FVF is
// not one we can lay out.
std::vector<bool> FvfWords(DWORD fvf) {
  std::vector<bool> words;
  const auto add = [&words](int count, bool integer) { words.insert(words.end(), count, integer); };
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position == D3DFVF_XYZ) {
    add(3, false);
  } else if (position == D3DFVF_XYZRHW || position == 0x4002) {  // XYZRHW, XYZW
    add(4, false);
  } else if (position >= 0x6 && position <= 0xE) {  // XYZB1 .. XYZB5
    const int betas = static_cast<int>((position - 0x6) / 2 + 1);
    const bool packedLast = (fvf & 0x1000) != 0 || (fvf & 0x8000) != 0;  // LASTBETA_UBYTE4 / _D3DCOLOR
    add(3 + betas - (packedLast ? 1 : 0), false);
    if (packedLast) add(1, true);
  } else if (position != 0) {
    return {};
  }
  if (fvf & D3DFVF_NORMAL) add(3, false);
  if (fvf & D3DFVF_PSIZE) add(1, false);
  if (fvf & D3DFVF_DIFFUSE) add(1, true);
  if (fvf & D3DFVF_SPECULAR) add(1, true);
  const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return {};
  for (DWORD set = 0; set < sets; ++set) {
    static constexpr std::array<int, 4> kSetSize{2, 3, 4, 1};  // D3DFVF_TEXCOORDSIZE2, 3, 4, 1
    add(kSetSize[(fvf >> (16 + 2 * set)) & 3], false);
  }
  return words;
}

// Number of vertices a draw of count primitives reads; 0 for an unknown type.
uint64_t VertexCount(D3DPRIMITIVETYPE type, UINT count) {
  if (count == 0) return 0;
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return uint64_t{count} * 2;
    case D3DPT_LINESTRIP: return uint64_t{count} + 1;
    case D3DPT_TRIANGLELIST: return uint64_t{count} * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return uint64_t{count} + 2;
  }
  return 0;
}

TraceValue MatrixValue(const D3DMATRIX* m) {
  if (m == nullptr) return TraceValue::Null();
  std::vector<float> values;
  for (const auto& row : m->m) values.insert(values.end(), std::begin(row), std::end(row));
  return TraceValue::Floats(std::move(values));
}

TraceValue ColourValueOf(const D3DCOLORVALUE& c) { return TraceValue::Floats({c.r, c.g, c.b, c.a}); }
TraceValue VectorValueOf(const D3DVECTOR& v) { return TraceValue::Floats({v.x, v.y, v.z}); }

TraceValue LightValue(const D3DLIGHT9* light) {
  if (light == nullptr) return TraceValue::Null();
  return TraceValue::Record({
      Arg("Type", int64_t{light->Type}),
      Arg("Diffuse", ColourValueOf(light->Diffuse)),
      Arg("Specular", ColourValueOf(light->Specular)),
      Arg("Ambient", ColourValueOf(light->Ambient)),
      Arg("Position", VectorValueOf(light->Position)),
      Arg("Direction", VectorValueOf(light->Direction)),
      Arg("Range", light->Range),
      Arg("Falloff", light->Falloff),
      Arg("Attenuation0", light->Attenuation0),
      Arg("Attenuation1", light->Attenuation1),
      Arg("Attenuation2", light->Attenuation2),
      Arg("Theta", light->Theta),
      Arg("Phi", light->Phi),
  });
}

TraceValue MaterialValue(const D3DMATERIAL9* material) {
  if (material == nullptr) return TraceValue::Null();
  return TraceValue::Record({
      Arg("Diffuse", ColourValueOf(material->Diffuse)),
      Arg("Ambient", ColourValueOf(material->Ambient)),
      Arg("Specular", ColourValueOf(material->Specular)),
      Arg("Emissive", ColourValueOf(material->Emissive)),
      Arg("Power", material->Power),
  });
}

TraceValue RectsValue(DWORD count, const D3DRECT* rects) {
  if (rects == nullptr) return TraceValue::Null();
  std::vector<int64_t> values;
  for (DWORD k = 0; k < count; ++k) {
    values.insert(values.end(), {rects[k].x1, rects[k].y1, rects[k].x2, rects[k].y2});
  }
  return TraceValue::Ints(std::move(values));
}

}  // namespace

// [SECTION] Device

class TraceDevice::Impl {
 public:
  static constexpr UINT kStreams = 16;
  static constexpr DWORD kStages = 8;

  struct Stream {
    IDirect3DVertexBuffer9* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
  };

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  DWORD fvf = 0;
  std::array<Stream, kStreams> streams{};
  std::array<IDirect3DBaseTexture9*, kStages> textures{};

  ~Impl() {
    for (Stream& stream : streams) Bind(&stream.buffer, nullptr);
    for (IDirect3DBaseTexture9*& texture : textures) Bind(&texture, nullptr);
  }

  void Record(const char* name, std::vector<TraceArgument> args) { recorder->Record(MakeCall(name, std::move(args))); }

  // The object number of a resource of this device, -1 for any other.
  static int64_t ObjectOf(IUnknownLike* object) {
    if (const auto* resource = dynamic_cast<const Resource*>(object)) return resource->Object();
    return -1;
  }
  static TraceValue ObjectValue(IUnknownLike* object) {
    return object == nullptr ? TraceValue::Null() : TraceValue::Int(ObjectOf(object));
  }

  // Replaces a binding, keeping one reference on what is bound.
  template <typename T>
  static void Bind(T** slot, std::type_identity_t<T>* object) {
    if (*slot == object) return;
    if (object != nullptr) Hold(object);
    T* old = *slot;
    *slot = object;
    if (old != nullptr) Drop(old);
  }
  static void Hold(IUnknownLike* object) {
    if (auto* resource = dynamic_cast<Resource*>(object)) {
      resource->Hold();
    } else {
      object->AddRef();
    }
  }
  static void Drop(IUnknownLike* object) {
    if (auto* resource = dynamic_cast<Resource*>(object)) {
      resource->Drop();
    } else {
      object->Release();
    }
  }

  // Checks that a draw can fetch all its vertices from stream 0 and, when out
  // is given, reads them (as many as lie inside the buffer).
  bool FetchVertices(UINT start, uint64_t count, std::vector<TraceVertex>* out) const {
    if (count == 0) return true;
    const Stream& stream = streams[0];
    auto* buffer = dynamic_cast<TraceVertexBuffer*>(stream.buffer);
    const std::vector<bool> layout = FvfWords(fvf);
    const uint64_t vertexBytes = layout.size() * 4;
    if (buffer == nullptr || layout.empty() || stream.stride < vertexBytes) return false;
    const std::vector<uint8_t>& data = buffer->Data();
    const uint64_t first = uint64_t{stream.offset} + uint64_t{start} * stream.stride;
    const uint64_t last = first + (count - 1) * stream.stride;
    const bool inside = last + vertexBytes <= data.size();
    if (out != nullptr) {
      for (uint64_t at = first; at + vertexBytes <= data.size() && at <= last; at += stream.stride) {
        TraceVertex vertex;
        vertex.words.resize(layout.size());
        std::memcpy(vertex.words.data(), data.data() + at, vertexBytes);
        vertex.isColour = layout;
        out->push_back(std::move(vertex));
      }
    }
    // Drawing from a locked buffer is refused, though the trace shows what
    // the memory held.
    return inside && !buffer->Locked();
  }
};

TraceDevice* TraceDevice::Create() { return new TraceDevice(); }

TraceDevice::TraceDevice() : impl_(std::make_unique<Impl>()) {}

TraceDevice::~TraceDevice() = default;

ULONG TraceDevice::AddRef() {
  ++refCount_;
  impl_->Record("AddRef", {Arg("RefCount", int64_t{refCount_})});
  return refCount_;
}

ULONG TraceDevice::Release() {
  if (refCount_ == 0) return 0;
  const ULONG left = refCount_ - 1;
  impl_->Record("Release", {Arg("RefCount", int64_t{left})});
  refCount_ = left;
  if (left == 0) delete this;
  return left;
}

HRESULT TraceDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                           DWORD Stencil) {
  impl_->Record("Clear", {Arg("Count", int64_t{Count}), Arg("pRects", RectsValue(Count, pRects)),
                          Arg("Flags", int64_t{Flags}), Arg("Color", int64_t{Color}), Arg("Z", Z),
                          Arg("Stencil", int64_t{Stencil})});
  constexpr DWORD kKnownFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  // The device has a depth buffer without stencil bits.
  if ((Flags & ~kKnownFlags) != 0 || (Flags & D3DCLEAR_STENCIL) != 0) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT TraceDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  impl_->Record("SetTransform", {Arg("State", int64_t{State}), Arg("pMatrix", MatrixValue(pMatrix))});
  return pMatrix == nullptr ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT TraceDevice::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  impl_->Record("SetLight", {Arg("Index", int64_t{Index}), Arg("pLight", LightValue(pLight))});
  return pLight == nullptr ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT TraceDevice::LightEnable(DWORD Index, BOOL Enable) {
  impl_->Record("LightEnable", {Arg("Index", int64_t{Index}), Arg("Enable", int64_t{Enable})});
  return D3D_OK;
}

HRESULT TraceDevice::SetMaterial(const D3DMATERIAL9* pMaterial) {
  impl_->Record("SetMaterial", {Arg("pMaterial", MaterialValue(pMaterial))});
  return pMaterial == nullptr ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT TraceDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  impl_->Record("SetRenderState", {Arg("State", int64_t{State}), Arg("Value", int64_t{Value})});
  return D3D_OK;
}

HRESULT TraceDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  impl_->Record("SetTextureStageState",
                {Arg("Stage", int64_t{Stage}), Arg("Type", int64_t{Type}), Arg("Value", int64_t{Value})});
  return Stage < Impl::kStages ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT TraceDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  impl_->Record("SetSamplerState",
                {Arg("Sampler", int64_t{Sampler}), Arg("Type", int64_t{Type}), Arg("Value", int64_t{Value})});
  return Sampler < Impl::kStages ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT TraceDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  impl_->Record("SetTexture", {Arg("Stage", int64_t{Stage}), Arg("pTexture", Impl::ObjectValue(pTexture))});
  if (Stage >= Impl::kStages) return D3DERR_INVALIDCALL;
  Impl::Bind(&impl_->textures[Stage], pTexture);
  return D3D_OK;
}

HRESULT TraceDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                        IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  TraceVertexBuffer* buffer = nullptr;
  HRESULT result = D3DERR_INVALIDCALL;
  if (ppVertexBuffer != nullptr && Length > 0) {
    try {
      buffer = new TraceVertexBuffer(impl_->recorder, Length);
      *ppVertexBuffer = buffer;
      result = D3D_OK;
    } catch (const std::bad_alloc&) {
      result = D3DERR_OUTOFVIDEOMEMORY;
    }
  }
  impl_->Record("CreateVertexBuffer",
                {Arg("Length", int64_t{Length}), Arg("Usage", int64_t{Usage}), Arg("FVF", int64_t{FVF}),
                 Arg("Pool", int64_t{Pool}), Arg("ppVertexBuffer", Impl::ObjectValue(buffer)),
                 Arg("pSharedHandle", pSharedHandle == nullptr ? TraceValue::Null() : TraceValue::Int(1))});
  return result;
}

HRESULT TraceDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                   D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  TraceTexture* texture = nullptr;
  HRESULT result = D3DERR_INVALIDCALL;
  // Levels 0 asks for the whole chain down to 1 x 1.
  const UINT count = d3d9state::TextureLevels::ChainLength(Width, Height, Levels, kMaxTextureSize);
  const bool formatOk = Format == D3DFMT_A8R8G8B8 || Format == D3DFMT_X8R8G8B8;
  if (ppTexture != nullptr && count > 0 && formatOk) {
    try {
      texture = new TraceTexture(impl_->recorder, d3d9state::TextureLevels(Width, Height, count), Usage, Format, Pool);
      *ppTexture = texture;
      result = D3D_OK;
    } catch (const std::bad_alloc&) {
      result = D3DERR_OUTOFVIDEOMEMORY;
    }
  }
  impl_->Record("CreateTexture",
                {Arg("Width", int64_t{Width}), Arg("Height", int64_t{Height}), Arg("Levels", int64_t{Levels}),
                 Arg("Usage", int64_t{Usage}), Arg("Format", int64_t{Format}), Arg("Pool", int64_t{Pool}),
                 Arg("ppTexture", Impl::ObjectValue(texture)),
                 Arg("pSharedHandle", pSharedHandle == nullptr ? TraceValue::Null() : TraceValue::Int(1))});
  return result;
}

HRESULT TraceDevice::SetFVF(DWORD FVF) {
  impl_->Record("SetFVF", {Arg("FVF", int64_t{FVF})});
  impl_->fvf = FVF;
  return D3D_OK;
}

HRESULT TraceDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                     UINT Stride) {
  impl_->Record("SetStreamSource", {Arg("StreamNumber", int64_t{StreamNumber}),
                                    Arg("pStreamData", Impl::ObjectValue(pStreamData)),
                                    Arg("OffsetInBytes", int64_t{OffsetInBytes}), Arg("Stride", int64_t{Stride})});
  if (StreamNumber >= Impl::kStreams) return D3DERR_INVALIDCALL;
  Impl::Stream& stream = impl_->streams[StreamNumber];
  Impl::Bind(&stream.buffer, pStreamData);
  stream.offset = OffsetInBytes;
  stream.stride = Stride;
  return D3D_OK;
}

HRESULT TraceDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  TraceCall call = MakeCall("DrawPrimitive", {Arg("PrimitiveType", int64_t{PrimitiveType}),
                                              Arg("StartVertex", int64_t{StartVertex}),
                                              Arg("PrimitiveCount", int64_t{PrimitiveCount})});
  const uint64_t count = VertexCount(PrimitiveType, PrimitiveCount);
  const bool known = count > 0 || PrimitiveCount == 0;
  // Decoding costs time; only check the draw when nothing is recorded (benchmarks).
  const bool recording = impl_->recorder->recording;
  const bool fetched = impl_->FetchVertices(StartVertex, count, recording ? &call.vertices : nullptr);
  impl_->recorder->Record(std::move(call));
  return (known && fetched) ? D3D_OK : D3DERR_INVALIDCALL;
}

void TraceDevice::SetFrame(int32_t frame) { impl_->recorder->frame = frame; }
int32_t TraceDevice::Frame() const { return impl_->recorder->frame; }
void TraceDevice::SetRecording(bool on) { impl_->recorder->recording = on; }
bool TraceDevice::Recording() const { return impl_->recorder->recording; }
void TraceDevice::SetKeepCalls(bool keep) { impl_->recorder->keepCalls = keep; }
void TraceDevice::SetJsonOutput(std::ostream* out) { impl_->recorder->json = out; }
const std::vector<TraceCall>& TraceDevice::Calls() const { return impl_->recorder->calls; }
void TraceDevice::ClearCalls() { impl_->recorder->calls.clear(); }

void TraceDevice::WriteJsonLines(std::ostream& out) const {
  for (const TraceCall& call : impl_->recorder->calls) WriteJsonLine(out, call);
}

}  // namespace trace
