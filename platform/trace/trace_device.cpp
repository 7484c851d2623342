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

#include "d3d9/resources.h"
#include "d3d9/texture_levels.h"
#include "d3d9/vertex_format.h"

namespace trace {

// [SECTION] Recorder

namespace {

// The sink that a device shares with the resources it creates. A call is stamped with the current
// frame, written out as JSON if a stream is set and stored if calls are kept; the two outputs are
// independent of each other.
class Recorder {
 public:
  int32_t frame = 0;
  bool recording = true;
  bool keepCalls = true;
  // Not owned: the stream must outlive the recording or be reset to null first.
  std::ostream* json = nullptr;
  std::vector<TraceCall> calls;
  // Counts on even while recording is off, so a resource created then still has a number that
  // later calls can refer to.
  int64_t nextObject = 1;

  // Takes the call by rvalue because it may carry many decoded vertices; the JSON line is written
  // before the call is moved into the list.
  void Record(TraceCall&& call) {
    if (!recording) return;
    call.frame = frame;
    if (json != nullptr) WriteJsonLine(*json, call);
    if (keepCalls) calls.push_back(std::move(call));
  }
};

// Callers widen integers with int64_t{...}: a DWORD or BOOL would convert equally well to int64_t
// and float, and the overload would be ambiguous.
TraceArgument Arg(const char* name, int64_t value) { return {name, TraceValue::Int(value)}; }
TraceArgument Arg(const char* name, float value) { return {name, TraceValue::Float(value)}; }
TraceArgument Arg(const char* name, TraceValue value) { return {name, std::move(value)}; }

// The frame is left for Recorder::Record to fill in, so a call belongs to the frame in which it is
// recorded.
TraceCall MakeCall(const char* name, std::vector<TraceArgument> args) {
  TraceCall call;
  call.call = name;
  call.args = std::move(args);
  return call;
}

// A resource's object number and the recorder it reports to.
class Recorded {
 public:
  // The number is drawn through the member recorder_, not the parameter, which has been moved from
  // by then. This needs recorder_ to be declared before object_, as members are initialised in
  // declaration order.
  Recorded(std::shared_ptr<Recorder> recorder, const char* interfaceName)
      : recorder_(std::move(recorder)), interface_(interfaceName), object_(recorder_->nextObject++) {}
  virtual ~Recorded() = default;

  int64_t Object() const { return object_; }

 protected:
  // Puts the object's number in front of the arguments and the interface name in front of the
  // method, as in "IDirect3DTexture9::LockRect", so resource calls can be told from device calls,
  // which have no such prefix.
  void Record(const char* method, std::vector<TraceArgument> args) {
    args.insert(args.begin(), Arg("object", object_));
    recorder_->Record(MakeCall((interface_ + "::" + method).c_str(), std::move(args)));
  }

 private:
  // Shared ownership lets a resource that outlives its device go on recording.
  std::shared_ptr<Recorder> recorder_;
  std::string interface_;
  int64_t object_;
};

// The caller's AddRef and Release are recorded with the count they leave;
// the device's own references on bound resources (Hold, Drop) are not, as
// the caller did not make them.
#define TRACE_RECORDED_REFERENCES                                               \
  ULONG AddRef() override {                                                     \
    const ULONG count = Hold();                                                 \
    Record("AddRef", {Arg("RefCount", static_cast<int64_t>(count))});           \
    return count;                                                               \
  }                                                                             \
  ULONG Release() override {                                                    \
    Record("Release", {Arg("RefCount", static_cast<int64_t>(RefCount() - 1))}); \
    return Drop();                                                              \
  }

// [SECTION] Vertex buffer

class TraceVertexBuffer final : public d3d9state::VertexBuffer, public Recorded {
 public:
  // The raw recorder pointer given to the base is the same one the device sets as its owner token.
  // The shared pointer is copied here, not moved, because both bases are built from it.
  TraceVertexBuffer(std::shared_ptr<Recorder> recorder, UINT length, DWORD fvf)
      : VertexBuffer(recorder.get(), length, fvf), Recorded(recorder, "IDirect3DVertexBuffer9") {}

  // Release records before it drops the reference, since the object may be gone afterwards; AddRef
  // can record after taking its reference and uses the count that Hold returns.
  TRACE_RECORDED_REFERENCES

  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
    // ppbData is left out of the record because it is where the result goes and says nothing about
    // the request.
    Record("Lock", {Arg("OffsetToLock", int64_t{OffsetToLock}), Arg("SizeToLock", int64_t{SizeToLock}),
                    Arg("Flags", int64_t{Flags})});
    return VertexBuffer::Lock(OffsetToLock, SizeToLock, ppbData, Flags);
  }

  HRESULT Unlock() override {
    Record("Unlock", {});
    return VertexBuffer::Unlock();
  }

 private:
  // Private, so that code holding this type ends its use through Release instead of deleting it.
  ~TraceVertexBuffer() override = default;
};

// [SECTION] Texture

class TraceTexture final : public d3d9state::Texture, public Recorded {
 public:
  // Usage comes before format here but after it in the base constructor, so keep an eye on the
  // order when changing either list.
  TraceTexture(std::shared_ptr<Recorder> recorder, d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
               D3DPOOL pool)
      : Texture(recorder.get(), std::move(levels), format, usage, pool), Recorded(recorder, "IDirect3DTexture9") {}

  TRACE_RECORDED_REFERENCES

  DWORD GetLevelCount() override {
    Record("GetLevelCount", {});
    return Texture::GetLevelCount();
  }

  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override {
    // Recorded before the base class looks at the level or the rectangle, so a refused lock shows
    // its arguments too. The output structure is left out.
    Record("LockRect", {Arg("Level", int64_t{Level}), Arg("pRect", RectValue(pRect)), Arg("Flags", int64_t{Flags})});
    return Texture::LockRect(Level, pLockedRect, pRect, Flags);
  }

  HRESULT UnlockRect(UINT Level) override {
    Record("UnlockRect", {Arg("Level", int64_t{Level})});
    return Texture::UnlockRect(Level);
  }

  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override {
    Record("GetLevelDesc", {Arg("Level", int64_t{Level})});
    return Texture::GetLevelDesc(Level, pDesc);
  }

  // A missing rectangle is recorded as null, which keeps it distinct from one whose edges are all
  // 0.
  static TraceValue RectValue(const RECT* rect) {
    if (rect == nullptr) return TraceValue::Null();
    return TraceValue::Ints({rect->left, rect->top, rect->right, rect->bottom});
  }

 private:
  ~TraceTexture() override = default;
};

#undef TRACE_RECORDED_REFERENCES

// [SECTION] Vertex decoding

// The words of one vertex of a decoded format, true where the word is a
// packed integer (a D3DCOLOR or a packed last blend weight). Empty when the
// format does not decode.
std::vector<bool> FvfWords(const d3d9state::VertexLayout& layout) {
  // The words are added in the order in which a flexible vertex format lays them out in memory, so
  // an entry's index is the word's position in the vertex. Three position words, a normal, a
  // diffuse colour and one set of two coordinates give 3 + 3 + 1 + 2 = 9 words, with just entry 6
  // true.
  std::vector<bool> words;
  if (!layout.valid) return words;
  const auto add = [&words](int count, bool integer) { words.insert(words.end(), count, integer); };
  add(layout.positionWords, false);
  if (layout.blendWeights > 0) {
    // The packed weight is counted in blendWeights, so it is taken off the floats and added as an
    // integer. Three weights with the last one packed give two float words and one integer word.
    add(layout.blendWeights - (layout.packedLastWeight ? 1 : 0), false);
    if (layout.packedLastWeight) add(1, true);
  }
  if (layout.normal >= 0) add(3, false);
  if (layout.pointSize >= 0) add(1, false);
  if (layout.diffuse >= 0) add(1, true);
  if (layout.specular >= 0) add(1, true);
  for (int set = 0; set < layout.texCount; ++set) add(layout.texComponents[set], false);
  return words;
}

// Flattens the matrix row by row into 16 floats, so element [i][j] is at 4 * i + j.
TraceValue MatrixValue(const D3DMATRIX* m) {
  if (m == nullptr) return TraceValue::Null();
  std::vector<float> values;
  for (const auto& row : m->m) values.insert(values.end(), std::begin(row), std::end(row));
  return TraceValue::Floats(std::move(values));
}

TraceValue ColourValueOf(const D3DCOLORVALUE& c) { return TraceValue::Floats({c.r, c.g, c.b, c.a}); }
TraceValue VectorValueOf(const D3DVECTOR& v) { return TraceValue::Floats({v.x, v.y, v.z}); }

// Copies the whole structure by value, so the trace keeps what the light was at the call even if
// the caller changes it later. MaterialValue does the same for materials.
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

// Flattens the rectangles into one list of four integers each, so two rectangles give eight. A
// non-null pointer must lead to count rectangles; with a count of 0 the list is empty, which is
// not the same as null.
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
  // Held by shared pointer because each vertex buffer and texture the device makes keeps a
  // reference to it.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  void Record(const char* name, std::vector<TraceArgument> args) { recorder->Record(MakeCall(name, std::move(args))); }

  // The object number of a resource of a trace device, -1 for any other.
  static int64_t ObjectOf(IUnknownLike* object) {
    // The cast goes sideways from the COM interface to the Recorded base, which works because the
    // trace resources inherit from both.
    if (const auto* resource = dynamic_cast<const Recorded*>(object)) return resource->Object();
    return -1;
  }
  static TraceValue ObjectValue(IUnknownLike* object) {
    return object == nullptr ? TraceValue::Null() : TraceValue::Int(ObjectOf(object));
  }
};

// Reads the vertices a draw of `count` vertices from `start` finds on
// stream 0, as many as lie inside the buffer (a refused draw shows what the
// memory held).
void TraceDevice::ReadVertices(UINT start, uint64_t count, std::vector<TraceVertex>* out) const {
  // Stream, format and stride are those bound at the moment of the draw, so this must run before
  // any later call changes them.
  const d3d9state::VertexBuffer* buffer = StreamBuffer(0);
  const std::vector<bool> words = FvfWords(d3d9state::DecodeFvf(State().fvf));
  // Each word is four bytes: the 9-word format above makes 36.
  const uint64_t vertexBytes = words.size() * 4;
  const UINT stride = StreamStride(0);
  // A non-empty word list makes vertexBytes at least 4, so this also rules out a stride of 0, with
  // which the loop below wouldn't advance. A count of 0 must leave here because count - 1 would
  // wrap.
  if (count == 0 || buffer == nullptr || words.empty() || stride < vertexBytes) return;
  // Computed in 64 bits, so a large start or stride can't wrap round to an offset inside the
  // buffer.
  const uint64_t first = uint64_t{StreamOffset(0)} + uint64_t{start} * stride;
  const uint64_t last = first + (count - 1) * stride;
  // A vertex is read when all its bytes fit. In a 100-byte buffer with 36-byte vertices those at 0
  // and 36 are read, and the one at 72 would end at 108 and stops the loop.
  for (uint64_t at = first; at + vertexBytes <= buffer->Length() && at <= last; at += stride) {
    TraceVertex vertex;
    vertex.words.resize(words.size());
    // The raw bits are kept for floats and colours alike; isColour tells a reader how to interpret
    // each word.
    std::memcpy(vertex.words.data(), buffer->Data() + at, vertexBytes);
    vertex.isColour = words;
    out->push_back(std::move(vertex));
  }
}

TraceDevice* TraceDevice::Create() { return new TraceDevice(); }

// The recorder's address serves as the token that the device's own resources are also constructed
// with.
TraceDevice::TraceDevice() : impl_(std::make_unique<Impl>()) { SetOwnerToken(impl_->recorder.get()); }

// Defined here because the unique_ptr to Impl needs the complete type to delete it.
TraceDevice::~TraceDevice() = default;

ULONG TraceDevice::AddRef() {
  const ULONG count = Hold();
  impl_->Record("AddRef", {Arg("RefCount", int64_t{count})});
  return count;
}

ULONG TraceDevice::Release() {
  // Returns before recording, since RefCount() - 1 would wrap to a huge number at 0.
  if (RefCount() == 0) return 0;
  // Has to come before Drop, which may end the device's life and impl_ with it.
  impl_->Record("Release", {Arg("RefCount", int64_t{RefCount() - 1})});
  return Drop();
}

HRESULT TraceDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                           DWORD Stencil) {
  // Floats such as Z go in as they are, while the colour is recorded as its packed integer value.
  impl_->Record("Clear", {Arg("Count", int64_t{Count}), Arg("pRects", RectsValue(Count, pRects)),
                          Arg("Flags", int64_t{Flags}), Arg("Color", int64_t{Color}), Arg("Z", Z),
                          Arg("Stencil", int64_t{Stencil})});
  return DeviceFrontEnd::Clear(Count, pRects, Flags, Color, Z, Stencil);
}

HRESULT TraceDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  // The elements are copied into the record, so the caller may reuse the matrix for the next call
  // without changing the trace.
  impl_->Record("SetTransform", {Arg("State", int64_t{State}), Arg("pMatrix", MatrixValue(pMatrix))});
  return DeviceFrontEnd::SetTransform(State, pMatrix);
}

HRESULT TraceDevice::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  impl_->Record("SetLight", {Arg("Index", int64_t{Index}), Arg("pLight", LightValue(pLight))});
  return DeviceFrontEnd::SetLight(Index, pLight);
}

HRESULT TraceDevice::LightEnable(DWORD Index, BOOL Enable) {
  impl_->Record("LightEnable", {Arg("Index", int64_t{Index}), Arg("Enable", int64_t{Enable})});
  return DeviceFrontEnd::LightEnable(Index, Enable);
}

HRESULT TraceDevice::SetMaterial(const D3DMATERIAL9* pMaterial) {
  impl_->Record("SetMaterial", {Arg("pMaterial", MaterialValue(pMaterial))});
  return DeviceFrontEnd::SetMaterial(pMaterial);
}

HRESULT TraceDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  impl_->Record("SetRenderState", {Arg("State", int64_t{State}), Arg("Value", int64_t{Value})});
  return DeviceFrontEnd::SetRenderState(State, Value);
}

HRESULT TraceDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  impl_->Record("SetTextureStageState",
                {Arg("Stage", int64_t{Stage}), Arg("Type", int64_t{Type}), Arg("Value", int64_t{Value})});
  return DeviceFrontEnd::SetTextureStageState(Stage, Type, Value);
}

HRESULT TraceDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  impl_->Record("SetSamplerState",
                {Arg("Sampler", int64_t{Sampler}), Arg("Type", int64_t{Type}), Arg("Value", int64_t{Value})});
  return DeviceFrontEnd::SetSamplerState(Sampler, Type, Value);
}

HRESULT TraceDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  // A null texture, which unbinds the stage, is recorded as null rather than as an object number.
  impl_->Record("SetTexture", {Arg("Stage", int64_t{Stage}), Arg("pTexture", Impl::ObjectValue(pTexture))});
  return DeviceFrontEnd::SetTexture(Stage, pTexture);
}

HRESULT TraceDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                        IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  // The front end runs first here, because the new buffer gets its number on construction and the
  // record has to show it.
  const HRESULT result = DeviceFrontEnd::CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
  IDirect3DVertexBuffer9* buffer = ppVertexBuffer != nullptr ? *ppVertexBuffer : nullptr;
  // The shared handle is reduced to null or 1, telling whether one was passed and not what it was.
  impl_->Record("CreateVertexBuffer",
                {Arg("Length", int64_t{Length}), Arg("Usage", int64_t{Usage}), Arg("FVF", int64_t{FVF}),
                 Arg("Pool", int64_t{Pool}), Arg("ppVertexBuffer", Impl::ObjectValue(buffer)),
                 Arg("pSharedHandle", pSharedHandle == nullptr ? TraceValue::Null() : TraceValue::Int(1))});
  return result;
}

HRESULT TraceDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                   D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  // Created before it is recorded for the same reason as a vertex buffer: the texture's number
  // doesn't exist until then.
  const HRESULT result =
      DeviceFrontEnd::CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
  IDirect3DTexture9* texture = ppTexture != nullptr ? *ppTexture : nullptr;
  impl_->Record("CreateTexture",
                {Arg("Width", int64_t{Width}), Arg("Height", int64_t{Height}), Arg("Levels", int64_t{Levels}),
                 Arg("Usage", int64_t{Usage}), Arg("Format", int64_t{Format}), Arg("Pool", int64_t{Pool}),
                 Arg("ppTexture", Impl::ObjectValue(texture)),
                 Arg("pSharedHandle", pSharedHandle == nullptr ? TraceValue::Null() : TraceValue::Int(1))});
  return result;
}

HRESULT TraceDevice::SetFVF(DWORD FVF) {
  impl_->Record("SetFVF", {Arg("FVF", int64_t{FVF})});
  return DeviceFrontEnd::SetFVF(FVF);
}

HRESULT TraceDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                     UINT Stride) {
  // The buffer appears under its object number, which ties this binding to the CreateVertexBuffer
  // record that introduced it.
  impl_->Record("SetStreamSource", {Arg("StreamNumber", int64_t{StreamNumber}),
                                    Arg("pStreamData", Impl::ObjectValue(pStreamData)),
                                    Arg("OffsetInBytes", int64_t{OffsetInBytes}), Arg("Stride", int64_t{Stride})});
  return DeviceFrontEnd::SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
}

// Attaches the vertices to the call before recording it, and records it before the front end
// judges the draw, so the record shows the buffer as it was when the draw was issued.
HRESULT TraceDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  TraceCall call = MakeCall("DrawPrimitive", {Arg("PrimitiveType", int64_t{PrimitiveType}),
                                              Arg("StartVertex", int64_t{StartVertex}),
                                              Arg("PrimitiveCount", int64_t{PrimitiveCount})});
  // Decoding costs time: skipped when nothing is recorded (benchmarks).
  if (impl_->recorder->recording) {
    // A count of zero or less leaves the vertex list empty, but the call itself is still recorded.
    const int64_t count = d3d9state::VertexCount(PrimitiveType, PrimitiveCount);
    if (count > 0) ReadVertices(StartVertex, static_cast<uint64_t>(count), &call.vertices);
  }
  impl_->recorder->Record(std::move(call));
  return DeviceFrontEnd::DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
}

// Nothing is drawn by this device: the clear and draw hooks accept the request and report success
// without touching any pixels.
HRESULT TraceDevice::ClearArea(DWORD, D3DCOLOR, float, const D3DRECT*, DWORD) { return D3D_OK; }

HRESULT TraceDevice::Draw(const d3d9state::DrawRequest&) { return D3D_OK; }

// Gives the buffer the shared recorder, from which it takes its object number. Usage and pool
// aren't passed on; they remain visible in the CreateVertexBuffer record.
d3d9state::VertexBuffer* TraceDevice::NewVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL) {
  return new TraceVertexBuffer(impl_->recorder, length, fvf);
}

// Takes the levels by value and moves them on, so the texture owns its storage.
d3d9state::Texture* TraceDevice::NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool) {
  return new TraceTexture(impl_->recorder, std::move(levels), usage, format, pool);
}

// Affects calls recorded from now on; those already kept or written retain their frame.
void TraceDevice::SetFrame(int32_t frame) { impl_->recorder->frame = frame; }
int32_t TraceDevice::Frame() const { return impl_->recorder->frame; }
// While off, calls still reach the front end and change the device's state; they just leave no
// record.
void TraceDevice::SetRecording(bool on) { impl_->recorder->recording = on; }
bool TraceDevice::Recording() const { return impl_->recorder->recording; }
// Turning this off while a JSON stream is set lets a long trace go to the stream without growing
// in memory.
void TraceDevice::SetKeepCalls(bool keep) { impl_->recorder->keepCalls = keep; }
// Null stops the streaming. Calls recorded before a stream was set aren't sent to it;
// WriteJsonLines can write those that were kept.
void TraceDevice::SetJsonOutput(std::ostream* out) { impl_->recorder->json = out; }
// Refers to the live list, so later calls may extend or reallocate it, and ClearCalls empties it.
const std::vector<TraceCall>& TraceDevice::Calls() const { return impl_->recorder->calls; }
// Object numbers and the current frame carry on, so resources keep their identity across a clear.
void TraceDevice::ClearCalls() { impl_->recorder->calls.clear(); }

void TraceDevice::WriteJsonLines(std::ostream& out) const {
  // Uses the same line writer as streaming, so both ways give the same form for a call; calls made
  // while keeping was off are absent here.
  for (const TraceCall& call : impl_->recorder->calls) WriteJsonLine(out, call);
}

}  // namespace trace
