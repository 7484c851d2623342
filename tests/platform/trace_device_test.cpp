// The trace device: reference counting of the device and its resources, the
// record of calls and arguments, the vertices of each draw, and the JSON Lines
// round trip with exact float bits.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <sstream>

#include "trace/trace_device.h"

namespace {

using trace::TraceCall;
using trace::TraceValue;

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// The water's coloured vertex: FVF 0x52.
struct ColourVertex {
  float x, y, z, nx, ny, nz;
  // Lies at byte 24, after six floats, so the struct is 28 bytes with no padding and can be copied
  // into a buffer as it is. In a decoded vertex this is element 6.
  uint32_t colour;
};
// The water's textured vertex: FVF 0x112.
struct TexturedVertex {
  // Eight floats, 32 bytes. In a decoded vertex u and v are elements 6 and 7, the place the colour
  // takes in the other layout.
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
constexpr DWORD kTexturedFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// Ties the symbolic flags to the literal numbers that the record is compared with: 0x002 | 0x010 |
// 0x040 = 0x52 and 0x002 | 0x010 | 0x100 = 0x112.
static_assert(kColourFvf == 0x52 && kTexturedFvf == 0x112);

// The caller owns the one reference returned and must release it. The buffer is created with the
// coloured format even when textured vertices go into it; what a draw decodes follows SetFVF.
IDirect3DVertexBuffer9* MakeBuffer(IDirect3DDevice9* device, UINT length) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
  // only in a void function. On failure the caller may get null.
  EXPECT_EQ(device->CreateVertexBuffer(length, 0, kColourFvf, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  return buffer;
}

// Taking the array by reference keeps its length in the type, so sizeof(vertices) is the whole
// array; a plain pointer parameter would give the size of a pointer.
template <typename Vertex, size_t N>
void Fill(IDirect3DVertexBuffer9* buffer, const Vertex (&vertices)[N]) {
  void* data = nullptr;
  // A size of 0 locks to the end of the buffer, so the buffer must be at least as large as the
  // array. A failed assertion leaves this helper, but the calling test runs on.
  ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
  std::memcpy(data, vertices, sizeof(vertices));
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
}

TEST(TraceRefCount, DeviceAndResourcesCountAndBindingsHold) {
  // A raw pointer instead of the owning TraceDevicePtr, so that the test itself decides when the
  // last reference goes.
  trace::TraceDevice* device = trace::TraceDevice::Create();
  EXPECT_EQ(device->RefCount(), 1u);
  EXPECT_EQ(device->AddRef(), 2u);
  EXPECT_EQ(device->Release(), 1u);

  IDirect3DVertexBuffer9* buffer = MakeBuffer(device, 64);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  device->SetStreamSource(0, buffer, 0, 28);
  device->SetStreamSource(0, buffer, 0, 28);  // binding again takes no second reference
  EXPECT_EQ(buffer->AddRef(), 3u);            // the caller's, the device's, this one
  EXPECT_EQ(buffer->Release(), 2u);
  // Unbinding gives the device's reference back: the count falls from 2 to 1, which the AddRef
  // below shows as 2.
  device->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);  // freed

  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  device->SetTexture(0, texture);
  device->SetTexture(1, texture);
  // Each stage holds its own reference even for the same texture: 1 from creation + 2 stages = 3,
  // less this release = 2.
  EXPECT_EQ(texture->Release(), 2u);  // the device still holds it on two stages
  device->SetTexture(1, nullptr);
  // Freeing the device drops its last reference on the texture.
  texture->AddRef();
  // Before this the count on the texture is 2: stage 0 and the AddRef above. Destroying the device
  // drops the stage's share, so the test's own release is the one that reaches 0.
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);  // outlives the device; its record goes to the shared recorder
}

TEST(TraceRecord, CallsInOrderWithArgumentsAndFrames) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // Stamps the calls that follow; the Clear before it keeps frame 0. Neither SetFrame nor
  // SetRecording adds an entry of its own, which is why seven calls are expected below.
  device->SetFrame(3);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  D3DMATRIX world{};
  world._11 = world._22 = world._33 = world._44 = 1.0f;
  // Not exactly representable in binary, so the bit comparison below would show a value that had
  // been rounded on its way into the record.
  world._42 = -0.1f;
  device->SetTransform(D3DTS_WORLD, &world);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0, 0.6f, -0.8f};
  light.Range = 300;
  device->SetLight(0, &light);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetTexture(0, nullptr);
  device->SetRecording(false);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);  // executed, not recorded
  device->SetRecording(true);
  device->LightEnable(0, TRUE);

  const std::vector<TraceCall>& calls = device->Calls();
  ASSERT_EQ(calls.size(), 7u);
  const char* const names[] = {"Clear",           "SetRenderState", "SetTransform", "SetLight",
                               "SetSamplerState", "SetTexture",     "LightEnable"};
  for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].call, names[k]);

  EXPECT_EQ(calls[0].frame, 0);
  EXPECT_EQ(calls[0].Int("Count"), 0);
  // A null pointer argument is still recorded, as a null value under its parameter name, so it can
  // be told from an argument that is absent.
  EXPECT_TRUE(calls[0].IsNull("pRects"));
  EXPECT_EQ(calls[0].Int("Flags"), D3DCLEAR_ZBUFFER);
  EXPECT_EQ(Bits(calls[0].Float("Z")), Bits(1.0f));
  EXPECT_EQ(calls[1].frame, 3);
  EXPECT_EQ(calls[1].Int("State"), D3DRS_LIGHTING);
  EXPECT_EQ(calls[1].Int("Value"), 1);
  const std::vector<float> matrix = calls[2].Floats("pMatrix");
  ASSERT_EQ(matrix.size(), 16u);
  // Index 13 = 3 * 4 + 1: fourth row, second column.
  EXPECT_EQ(Bits(matrix[13]), Bits(-0.1f));  // _42, row by row
  // A pointer to a structure is recorded field by field, under the parameter name, a dot and the
  // field name.
  EXPECT_EQ(calls[3].Int("pLight.Type"), D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(calls[3].Floats("pLight.Direction"), (std::vector<float>{0, 0.6f, -0.8f}));
  EXPECT_EQ(calls[3].Float("pLight.Range"), 300.0f);
  EXPECT_EQ(calls[4].Int("Sampler"), 0);
  EXPECT_EQ(calls[4].Int("Type"), D3DSAMP_MINFILTER);
  EXPECT_TRUE(calls[5].IsNull("pTexture"));

  // Asking for a missing argument or the wrong kind fails loudly.
  EXPECT_THROW(calls[1].Int("Flags"), std::out_of_range);
  // Value exists but was recorded as an integer. Reading it as a float throws instead of
  // converting.
  EXPECT_THROW(calls[1].Float("Value"), std::out_of_range);

  device->ClearCalls();
  EXPECT_TRUE(device->Calls().empty());
}

TEST(TraceRecord, ResourceCallsNameTheirObject) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  IDirect3DVertexBuffer9* buffer = MakeBuffer(device.get(), 28);
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  void* data = nullptr;
  buffer->Lock(0, 0, &data, 0);
  buffer->Unlock();
  device->SetStreamSource(0, buffer, 0, 28);
  device->SetTexture(0, texture);
  texture->Release();
  buffer->Release();

  const std::vector<TraceCall>& calls = device->Calls();
  ASSERT_EQ(calls.size(), 8u);
  // An output pointer is recorded as the number of the object created. Buffers and textures share
  // one numbering in order of creation, so the buffer is 1 and the texture 2.
  EXPECT_EQ(calls[0].Int("ppVertexBuffer"), 1);
  EXPECT_EQ(calls[0].Int("Length"), 28);
  EXPECT_EQ(calls[0].Int("FVF"), 0x52);
  EXPECT_TRUE(calls[0].IsNull("pSharedHandle"));
  EXPECT_EQ(calls[1].Int("ppTexture"), 2);
  EXPECT_EQ(calls[2].call, "IDirect3DVertexBuffer9::Lock");
  // Methods of a resource are recorded under interface and method name, with the object's number
  // put before the real arguments.
  EXPECT_EQ(calls[2].args[0].name, "object");
  EXPECT_EQ(calls[2].Int("object"), 1);
  EXPECT_EQ(calls[2].Int("SizeToLock"), 0);
  EXPECT_EQ(calls[3].call, "IDirect3DVertexBuffer9::Unlock");
  EXPECT_EQ(calls[4].Int("pStreamData"), 1);
  EXPECT_EQ(calls[4].Int("Stride"), 28);
  EXPECT_EQ(calls[5].Int("pTexture"), 2);
  EXPECT_EQ(calls[6].call, "IDirect3DTexture9::Release");
  EXPECT_EQ(calls[6].Int("object"), 2);
  EXPECT_EQ(calls[6].Int("RefCount"), 1);  // the device keeps its binding
  EXPECT_EQ(calls[7].call, "IDirect3DVertexBuffer9::Release");
  EXPECT_EQ(calls[7].Int("RefCount"), 1);
}

TEST(TraceVertices, ColouredStripDecodedExactly) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  // The draw needs four vertices; the fifth, all nines, would show up if one too many were read.
  // The 1e-45f is a denormal, which would become zero if decoding did arithmetic that flushes
  // denormals.
  const ColourVertex vertices[5] = {
      {-1.5f, 2.0f, 0.1f, 0, 0, 1, 0xFF969696u}, {-1.5f, 1.0f, 0.2f, 0, 0.6f, 0.8f, 0x00000001u},
      {-0.5f, 2.0f, 0.3f, 0, 0, 1, 0x80FF0000u}, {-0.5f, 1.0f, 1e-45f, 0, 0, -1, 0xFFFFFFFFu},
      {9, 9, 9, 9, 9, 9, 9},
  };
  IDirect3DVertexBuffer9* buffer = MakeBuffer(device.get(), sizeof(vertices));
  Fill(buffer, vertices);
  device->SetFVF(kColourFvf);
  device->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
  // The stream binding keeps the buffer alive for the draw. Releasing before the SetStreamSource
  // call would free it.
  buffer->Release();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);

  const TraceCall& draw = device->Calls().back();
  EXPECT_EQ(draw.Int("PrimitiveType"), D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(draw.Int("PrimitiveCount"), 2);
  ASSERT_EQ(draw.vertices.size(), 4u);  // two strip triangles read four vertices
  for (size_t k = 0; k < 4; ++k) {
    const trace::TraceVertex& v = draw.vertices[k];
    // Six float components and one packed colour; the colour counts as a single element, not four
    // channels.
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(Bits(v.Float(0)), Bits(vertices[k].x));
    EXPECT_EQ(Bits(v.Float(2)), Bits(vertices[k].z));
    EXPECT_EQ(Bits(v.Float(4)), Bits(vertices[k].ny));
    EXPECT_EQ(Bits(v.Float(5)), Bits(vertices[k].nz));
    // The colour is read back as its raw 32 bits. isColour marks which elements hold such a value
    // rather than a float.
    EXPECT_EQ(v.Uint(6), vertices[k].colour);
    EXPECT_TRUE(v.isColour[6]);
    EXPECT_FALSE(v.isColour[5]);
  }
}

TEST(TraceVertices, TexturedStripHonoursOffsetAndStartVertex) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  TexturedVertex vertices[6];
  // The steps 0.25 and 0.125 are exact in binary, and each vertex has its own x, u and v, so a
  // vertex read from the wrong place cannot pass for the right one.
  for (int k = 0; k < 6; ++k) vertices[k] = {float(k), -float(k), 0.5f, 0, 0, 1, 0.25f * k, 1.0f - 0.125f * k};
  IDirect3DVertexBuffer9* buffer = MakeBuffer(device.get(), sizeof(vertices));
  Fill(buffer, vertices);
  device->SetFVF(kTexturedFvf);
  device->SetStreamSource(0, buffer, sizeof(TexturedVertex), sizeof(TexturedVertex));  // skips vertex 0
  buffer->Release();
  // Offset and start vertex add up: 32 bytes + 1 * 32 = 64, which is where vertex 2 begins.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 1), D3D_OK);  // vertices 2, 3, 4
  const TraceCall& draw = device->Calls().back();
  ASSERT_EQ(draw.vertices.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(draw.vertices[k].size(), 8u);
    EXPECT_EQ(draw.vertices[k].Float(0), float(k + 2));
    EXPECT_EQ(Bits(draw.vertices[k].Float(6)), Bits(vertices[k + 2].u));
    EXPECT_EQ(Bits(draw.vertices[k].Float(7)), Bits(vertices[k + 2].v));
    EXPECT_FALSE(draw.vertices[k].isColour[7]);
  }
}

TEST(TraceVertices, RefusedDrawsAreRecorded) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  device->SetFVF(kColourFvf);
  // The call fails yet still leaves an entry in the record, which the count at the end of the test
  // relies on.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3DERR_INVALIDCALL);  // no stream
  const ColourVertex vertices[3] = {};
  IDirect3DVertexBuffer9* buffer = MakeBuffer(device.get(), sizeof(vertices));
  Fill(buffer, vertices);
  device->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // needs 4 of 3
  // The entry of a refused draw keeps the vertices that could be read: the three in the buffer,
  // not the four asked for.
  EXPECT_EQ(device->Calls().back().vertices.size(), 3u);
  // A coloured vertex takes 28 bytes, so a stride of 12 would make neighbouring vertices overlap.
  device->SetStreamSource(0, buffer, 0, 12);  // shorter than the format
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3DERR_INVALIDCALL);
  device->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
  void* data = nullptr;
  buffer->Lock(0, 0, &data, 0);
  // A locked buffer is read as it stands: the draw reads nothing outside it.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3D_OK);
  buffer->Unlock();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3D_OK);
  device->SetRecording(false);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // still checked
  buffer->Release();
  // Six draws were made. The last came with recording off, so five entries remain, three of them
  // refused.
  EXPECT_EQ(trace::CallsNamed(device->Calls(), "DrawPrimitive").size(), 5u);
}

TEST(TraceResources, LockRulesOfBuffersAndTextures) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  // Without a format: a buffer of a format holds at least one vertex.
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(16, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  // A non-null starting value, so the check below proves that a refused lock writes null to the
  // output pointer.
  void* data = reinterpret_cast<void*>(1);
  // 8 + 16 = 24 bytes, but the buffer ends at 16.
  EXPECT_EQ(buffer->Lock(8, 16, &data, 0), D3DERR_INVALIDCALL);  // past the end
  EXPECT_EQ(data, nullptr);
  // The refused lock left the buffer unlocked, so there is nothing to unlock.
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
  ASSERT_EQ(buffer->Lock(4, 0, &data, 0), D3D_OK);  // 0: to the end
  void* again = nullptr;
  // One lock at a time: a second is refused until the first is undone, even though it comes from
  // the same caller.
  EXPECT_EQ(buffer->Lock(0, 0, &again, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  buffer->Release();
  // A buffer without a format may be empty; nothing in it can be locked.
  IDirect3DVertexBuffer9* empty = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, &empty, nullptr), D3D_OK);
  EXPECT_EQ(empty->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(data, nullptr);
  empty->Release();

  // A 6 x 5 texture with the whole chain: 6x5, 3x2, 1x1.
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full chain. Each level halves both sides, rounding down but
  // not below 1, until it reaches 1x1.
  ASSERT_EQ(device->CreateTexture(6, 5, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture->GetLevelDesc(1, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 3u);
  EXPECT_EQ(desc.Height, 2u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  // Three levels are numbered 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(texture->GetLevelDesc(3, &desc), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT whole{};
  ASSERT_EQ(texture->LockRect(0, &whole, nullptr, 0), D3D_OK);
  // Six pixels of four bytes each, with no padding at the end of a row.
  EXPECT_EQ(whole.Pitch, 24);
  // Row 4, column 5, counted in pixels: 6 * 4 + 5 = 29, the last of the 30.
  static_cast<uint32_t*>(whole.pBits)[6 * 4 + 5] = 0xFF0000FFu;  // bottom-right pixel
  EXPECT_EQ(texture->LockRect(0, &whole, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
  // Right and bottom are exclusive, so this covers the single pixel (5, 4), and pBits then points
  // at that pixel rather than at the start of the level.
  const RECT corner{5, 4, 6, 5};
  D3DLOCKED_RECT part{};
  ASSERT_EQ(texture->LockRect(0, &part, &corner, 0), D3D_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(part.pBits), 0xFF0000FFu);
  texture->UnlockRect(0);
  // Right is 7 on a level 6 wide: one column too many. The refused call is still recorded, with
  // its rectangle as left, top, right, bottom.
  const RECT outside{5, 4, 7, 5};
  EXPECT_EQ(texture->LockRect(0, &part, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Calls().back().Ints("pRect"), (std::vector<int64_t>{5, 4, 7, 5}));
  texture->Release();

  IDirect3DTexture9* refused = nullptr;
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, &refused, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr),
            D3DERR_INVALIDCALL);
  // Refused for its width alone; the other arguments are like those of a valid texture.
  EXPECT_EQ(device->CreateTexture(100000, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);
  EXPECT_TRUE(device->Calls().back().IsNull("ppTexture"));
}

TEST(TraceJson, LineFormat) {
  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  std::ostringstream streamed;
  // From here each call is also written out as it is made. The same text is expected from
  // WriteJsonLines afterwards, so the two ways of writing must agree.
  device->SetJsonOutput(&streamed);
  device->SetFrame(3);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
  device->SetJsonOutput(nullptr);
  // Keys follow the order of the parameters. The colour is written unsigned, 4294967295 and not
  // -1, and Z keeps its decimal point so that it reads back as a float.
  const char* expected =
      "{\"frame\":3,\"call\":\"SetRenderState\",\"State\":137,\"Value\":1}\n"
      "{\"frame\":3,\"call\":\"Clear\",\"Count\":0,\"pRects\":null,\"Flags\":2,\"Color\":4294967295,"
      "\"Z\":1.0,\"Stencil\":0}\n";
  EXPECT_EQ(streamed.str(), expected);
  std::ostringstream written;
  device->WriteJsonLines(written);
  EXPECT_EQ(written.str(), expected);
}

TEST(TraceJson, FloatsReadBackToTheSameBits) {
  // Twelve values, enough for the first three rows of the matrix below. Adding or removing one
  // means changing the loop that copies them.
  const float tricky[] = {0.1f,
                          1.0f / 255.0f,
                          0.5882353f,
                          -0.0f,
                          1e-45f,  // the smallest denormal
                          std::numeric_limits<float>::max(),
                          16777216.0f,
                          1e10f,
                          -0.7501876f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (const float value : tricky) {
    const std::string text = trace::FormatFloat(value);
    // The text has to show the kind of the value: 16777216 without a point or exponent would read
    // back as an integer and no longer equal the recorded float.
    EXPECT_NE(text.find_first_of(".e\""), std::string::npos) << text;  // never mistaken for an integer
  }
  EXPECT_EQ(trace::FormatFloat(1.0f), "1.0");
  // JSON has no number for NaN, so it is written as a quoted string.
  EXPECT_EQ(trace::FormatFloat(std::numeric_limits<float>::quiet_NaN()), "\"NaN\"");

  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  D3DMATRIX m{};
  // k / 4 is the row and k % 4 the column, so tricky[k] lands at index k of the recorded matrix:
  // -0.0f at 3 and 1e-45f at 4.
  for (int k = 0; k < 12; ++k) m.m[k / 4][k % 4] = tricky[k];
  m._44 = 3.0f;
  device->SetTransform(D3DTS_VIEW, &m);
  D3DMATERIAL9 material{};
  material.Specular = {0.5882353f, 0.1f, -0.0f, 1.0f};
  material.Power = 0.4f;
  device->SetMaterial(&material);
  const D3DRECT rects[2] = {{0, 0, 4, 4}, {-1, 2, 3, 5}};
  device->Clear(2, rects, D3DCLEAR_TARGET, 0x80402010u, 0.25f, 0);
  const ColourVertex vertices[3] = {{0.1f, -0.0f, 1e-45f, 0, 0, 1, 0xFFFFFFFFu},
                                    {16777216.0f, 1e10f, 3.4e38f, 0.6f, 0.8f, 0, 0},
                                    {-1, -2, -3, 0, 0, -1, 0x12345678u}};
  IDirect3DVertexBuffer9* buffer = MakeBuffer(device.get(), sizeof(vertices));
  Fill(buffer, vertices);
  device->SetFVF(kColourFvf);
  device->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  buffer->Release();

  std::stringstream text;
  device->WriteJsonLines(text);
  const std::vector<TraceCall> back = trace::ReadJsonLines(text);
  ASSERT_EQ(back.size(), device->Calls().size());
  // The matrix contains a NaN, which is unequal to itself as a float, so this passes only if the
  // comparison of calls does not rest on plain float equality.
  for (size_t k = 0; k < back.size(); ++k) EXPECT_EQ(back[k], device->Calls()[k]) << back[k].call;
  EXPECT_EQ(Bits(back[0].Floats("pMatrix")[4]), Bits(1e-45f));
  // Negative zero: just the sign bit is set. A value comparison would accept 0.0 here as well.
  EXPECT_EQ(Bits(back[0].Floats("pMatrix")[3]), 0x80000000u);
  EXPECT_EQ(back[1].Floats("pMaterial.Specular")[0], 0.5882353f);
  // The two rectangles are flattened into one list, four integers each.
  EXPECT_EQ(back[2].Ints("pRects"), (std::vector<int64_t>{0, 0, 4, 4, -1, 2, 3, 5}));
}

TEST(TraceJson, MalformedLinesAreReported) {
  // In turn: no call name, no closing brace, an array instead of an object, a string where it
  // stands for no float, and a bare word as a value.
  for (const char* bad : {"{\"frame\":0}", "{\"frame\":0,\"call\":\"Clear\"", "[1,2]",
                          "{\"frame\":0,\"call\":\"Clear\",\"Z\":\"one\"}", "{\"frame\":x}"}) {
    // The blank line in front is skipped, as the last check shows, so the exception comes from the
    // bad line itself.
    std::istringstream in(std::string("\n") + bad + "\n");
    EXPECT_THROW(trace::ReadJsonLines(in), std::runtime_error) << bad;
  }
  std::istringstream blank("\n  \n");
  EXPECT_TRUE(trace::ReadJsonLines(blank).empty());
}

}  // namespace
