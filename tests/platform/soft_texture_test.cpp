// Texturing on the software device: the sampler's filtering and address
// modes, texel centres on screen, the stage cascade, null textures, formats,
// and locking a texture that queued work still reads.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soft/sampler.h"
#include "soft_test_support.h"

namespace {

using namespace soft_test;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

uint32_t ToArgb(const soft::Texel& t) {
  auto b = [](float v) { return static_cast<uint32_t>(std::lround(v * 255.0f)); };
  return b(t.a) << 24 | b(t.r) << 16 | b(t.g) << 8 | b(t.b);
}

TEST(SoftSampler, FilteringAndAddressing) {
  // 4 x 4 in 2 x 2 blocks: red top-left, green top-right, blue bottom-left,
  // white bottom-right.
  std::vector<uint32_t> texels(16);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) texels[y * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
  }
  soft::TextureView view;
  view.texels = texels.data();
  view.width = view.height = view.pitch = 4;

  struct Case {
    const char* name;
    float u, v;
    bool linear;
    uint32_t address;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a texel centre", 0.375f, 0.375f, true, D3DTADDRESS_CLAMP, kRed},
      {"between four texels", 0.5f, 0.5f, true, D3DTADDRESS_CLAMP, 0xFF808080u},
      {"between two texels", 0.5f, 0.375f, true, D3DTADDRESS_CLAMP, 0xFF808000u},
      {"clamped before the start", -0.3f, 0.1f, true, D3DTADDRESS_CLAMP, kRed},
      {"clamped past the end", 1.4f, 0.9f, true, D3DTADDRESS_CLAMP, kWhite},
      {"edge clamps to its own texel", 0.0f, 0.125f, true, D3DTADDRESS_CLAMP, kRed},
      {"edge wraps to the far texel", 0.0f, 0.125f, true, D3DTADDRESS_WRAP, 0xFF808000u},
      {"wraps every 1.0", 1.125f, 0.125f, true, D3DTADDRESS_WRAP, kRed},
      {"mirror", -0.125f, 0.125f, true, D3DTADDRESS_MIRROR, kRed},
      {"border", 1.2f, 0.5f, true, D3DTADDRESS_BORDER, 0x12345678u},
      {"point just left of the middle", 0.49f, 0.49f, false, D3DTADDRESS_CLAMP, kRed},
      {"point just right of the middle", 0.51f, 0.49f, false, D3DTADDRESS_CLAMP, kGreen},
      {"point wraps", -0.1f, 0.9f, false, D3DTADDRESS_WRAP, kWhite},
      {"not a number reads a texel", NAN, 0.2f, true, D3DTADDRESS_WRAP, kRed},
      {"huge coordinates stay in the texture", 3e38f, -3e38f, true, D3DTADDRESS_CLAMP, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soft::SamplerSetup s;
    s.addressU = s.addressV = c.address;
    s.border = 0x12345678u;
    EXPECT_EQ(ToArgb(soft::SampleTexture(view, s, c.linear, c.u, c.v)), c.expected);
  }
}

TexturePtr MakeTexture(soft::SoftwareDevice* d, int w, int h, const std::vector<uint32_t>& texels,
                       D3DFORMAT format = D3DFMT_A8R8G8B8) {
  IDirect3DTexture9* raw = nullptr;
  EXPECT_EQ(d->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  raw->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texels[y * w + x];
    }
  }
  raw->UnlockRect(0);
  return TexturePtr(raw);
}

// A quad over the whole target with u, v from 0 to 1; white unlit
// vertices, so the default stage shows the texture itself.
void DrawTexturedQuad(soft::SoftwareDevice* d, uint32_t colour = kWhite) {
  const std::vector<TexVertex> v = {{-1, 1, 0.5f, colour, 0, 0}, {1, 1, 0.5f, colour, 1, 0},
                                    {1, -1, 0.5f, colour, 1, 1}, {-1, 1, 0.5f, colour, 0, 0},
                                    {1, -1, 0.5f, colour, 1, 1}, {-1, -1, 0.5f, colour, 0, 1}};
  DrawVertices(d, kTexFvf, D3DPT_TRIANGLELIST, v, 2);
}

TEST(SoftTexture, BilinearValuesBetweenTexelCentresOnScreen) {
  DevicePtr d = MakeDevice(4, 4);
  Unlit(d.get());
  TexturePtr t = MakeTexture(d.get(), 2, 2, {kRed, kBlue, kGreen, kWhite});
  d->SetTexture(0, t.get());
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  DrawTexturedQuad(d.get());
  // Pixel i sits at u = i / 4: texel x = u * 2 - 0.5 is -0.5 (clamped to
  // texel 0), 0 (texel 0's centre), 0.5 (halfway) and 1 (texel 1's centre).
  struct Expect {
    int x, y;
    uint32_t colour;
  };
  const Expect expected[] = {
      {0, 0, kRed}, {1, 1, kRed}, {3, 1, kBlue}, {1, 3, kGreen}, {3, 3, kWhite},
      {2, 1, 0xFF800080u}, {1, 2, 0xFF808000u}, {2, 2, 0xFF808080u},
  };
  for (const Expect& e : expected) {
    EXPECT_LE(MaxChannelDifference(PixelAt(*d, e.x, e.y), e.colour), 1) << e.x << "," << e.y;
  }
}

TEST(SoftTexture, StageCascade) {
  // Texel (0.8, 0.4, 0.2, a 0.6), diffuse (0.5, 0.5, 0.25, a 1), factor
  // 0xFF336699.
  const uint32_t texel = 0x99CC6633u;
  const uint32_t diffuse = 0xFF808040u;
  struct Stage {
    DWORD op, arg1, arg2;
  };
  struct Case {
    const char* name;
    std::vector<Stage> stages;
    bool bindTexture;
    uint32_t expected;
  };
  const Case cases[] = {
      {"default: modulate", {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}}, true, 0x9966330Du},
      {"no texture: the lit colour passes", {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}}, false, diffuse},
      {"disabled stage 0", {{D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT}}, true, diffuse},
      {"select texture", {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT}}, true, texel},
      {"select diffuse", {{D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, true, 0x99808040u},
      {"modulate 2x", {{D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, true, 0x99CD661Au},
      {"add saturates", {{D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, true, 0x99FFE673u},
      {"subtract clamps at 0", {{D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, true, 0x994C0000u},
      {"texture factor", {{D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT}}, true, 0x99336699u},
      {"complement", {{D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT}}, true, 0x993399CCu},
      {"second stage adds the factor",
       {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}, {D3DTOP_ADD, D3DTA_CURRENT, D3DTA_TFACTOR}},
       true,
       0x999999A6u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicePtr d = MakeDevice(8, 8);
    Unlit(d.get());
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF336699u);
    TexturePtr t = MakeTexture(d.get(), 1, 1, {texel});
    if (c.bindTexture) d->SetTexture(0, t.get());
    for (size_t s = 0; s < c.stages.size(); ++s) {
      d->SetTextureStageState(static_cast<DWORD>(s), D3DTSS_COLOROP, c.stages[s].op);
      d->SetTextureStageState(static_cast<DWORD>(s), D3DTSS_COLORARG1, c.stages[s].arg1);
      d->SetTextureStageState(static_cast<DWORD>(s), D3DTSS_COLORARG2, c.stages[s].arg2);
    }
    DrawTexturedQuad(d.get(), diffuse);
    EXPECT_LE(MaxChannelDifference(PixelAt(*d, 4, 4), c.expected), 1)
        << std::hex << PixelAt(*d, 4, 4) << " vs " << c.expected;
  }
}

TEST(SoftTexture, FormatWithoutAlphaReadsOpaque) {
  for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
    SCOPED_TRACE(format);
    DevicePtr d = MakeDevice(8, 8);
    Unlit(d.get());
    TexturePtr t = MakeTexture(d.get(), 1, 1, {0x40123456u}, format);
    d->SetTexture(0, t.get());
    DrawTexturedQuad(d.get());
    // The default alpha operation selects the texture's alpha.
    EXPECT_EQ(PixelAt(*d, 3, 3), format == D3DFMT_X8R8G8B8 ? 0xFF123456u : 0x40123456u);
  }
}

TEST(SoftTexture, LockingATextureWaitsForTheDrawsThatReadIt) {
  DevicePtr d = MakeDevice(16, 16);
  Unlit(d.get());
  TexturePtr t = MakeTexture(d.get(), 1, 1, {kRed});
  d->SetTexture(0, t.get());
  DrawTexturedQuad(d.get());
  // Rewritten while the draw is still queued: the draw keeps the old texel.
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *static_cast<uint32_t*>(lr.pBits) = kBlue;
  ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  EXPECT_EQ(PixelAt(*d, 5, 5), kRed);
  DrawTexturedQuad(d.get());
  EXPECT_EQ(PixelAt(*d, 5, 5), kBlue);
}

// The tile loops read clamped and power-of-two wrapped textures from a copy
// with a border the address modes fill; every pair of those modes, edges,
// coordinates far outside and not-a-number ones, a format without alpha, and
// a rewrite between draws must give the per-pixel sampler's bits.
TEST(SoftTexture, TileLoopsSampleEveryAddressModePairAsThePerPixelPathDoes) {
  struct Case {
    int w, h;
    DWORD u, v;
    D3DFORMAT format;
    DWORD alphaOp = D3DTOP_MODULATE;
    bool opaque = false;    // every vertex alpha 1
    bool specular = false;  // the specular add on (the vertices have none: it adds 0)
    // Depth tested and written, each draw's plane tilted the other way
    // from the last one's, so that about half of its pixels are hidden.
    bool depth = false;
  };
  const Case cases[] = {
      {8, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8},
      {8, 4, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8},
      {8, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DFMT_X8R8G8B8},
      {4, 8, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8},
      {1, 2, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8},
      {5, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8},  // any width clamps
      // About a texel a pixel: the eight lanes of a group span seven or
      // eight texels.
      {24, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8},
      // The water's form: texture times the lit colour, the lit alpha.
      {8, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, D3DTOP_DISABLE},
      {24, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_X8R8G8B8, D3DTOP_DISABLE, true, true},
      {5, 3, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, D3DTOP_DISABLE, false, true},
      // The water's form with depth: a triangle's lane groups may be
      // shaded in another order than they are found (by how their texels
      // are read), over many rows at a time.
      {24, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_X8R8G8B8, D3DTOP_DISABLE, true, true, true},
      {8, 4, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, D3DTOP_DISABLE, false, false, true},
      {64, 64, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, D3DTOP_DISABLE, false, true, true},
  };
  uint32_t seed = 12345u;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  auto fill = [&](IDirect3DTexture9* t, int w, int h) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = next();
    }
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  };
  for (const Case& c : cases) {
    for (const soft::Kernels* kernels : KernelTables()) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " modes " << c.u << "," << c.v << " format "
                                      << c.format << " alpha op " << c.alphaOp << (c.opaque ? " opaque" : "")
                                      << (c.specular ? " specular" : "") << (c.depth ? " depth" : "") << " "
                                      << kernels->name);
      DevicePtr fast = MakeDevice(61, 37, 2);
      fast->SetKernels(*kernels);
      DevicePtr reference = MakeDevice(61, 37, 1);
      reference->SetReferenceRasterizer(true);
      IDirect3DTexture9* textures[2] = {};
      soft::SoftwareDevice* devices[2] = {fast.get(), reference.get()};
      const uint32_t start = seed;
      for (int k = 0; k < 2; ++k) {
        soft::SoftwareDevice* d = devices[k];
        ASSERT_EQ(d->CreateTexture(c.w, c.h, 1, 0, c.format, D3DPOOL_MANAGED, &textures[k], nullptr), D3D_OK);
        seed = start;
        fill(textures[k], c.w, c.h);
        Unlit(d);
        d->SetTexture(0, textures[k]);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.u);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.v);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        d->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
        d->SetRenderState(D3DRS_ZENABLE, c.depth ? D3DZB_TRUE : D3DZB_FALSE);
        if (c.depth) d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
      }
      const uint32_t afterFirst = seed;
      const uint32_t alpha = c.opaque ? 0xFF000000u : 0u;
      int drawn[2] = {0, 0};
      auto draw = [&](soft::SoftwareDevice* d, float lo, float hi) {
        int& count = drawn[d == fast.get() ? 0 : 1];
        const float tilt = c.depth ? (count++ % 2 == 0 ? 0.3f : -0.3f) : 0.0f;
        const float left = 0.5f - tilt, right = 0.5f + tilt;
        const std::vector<TexVertex> v = {{-1, 1, left, 0xFFFFFFFFu, lo, lo * 0.7f},
                                          {1, 1, right, 0xFF80C040u, hi, lo * 0.3f},
                                          {1, -1, right, 0xC0FFFFFFu | alpha, hi * 0.9f, hi},
                                          {-1, 1, left, 0xFFFFFFFFu, lo, lo * 0.7f},
                                          {1, -1, right, 0xC0FFFFFFu | alpha, hi * 0.9f, hi},
                                          {-1, -1, left, 0x80FFFFFFu | alpha, lo * 1.1f, hi * 0.8f}};
        DrawVertices(d, kTexFvf, D3DPT_TRIANGLELIST, v, 2);
      };
      auto compare = [&](const char* what) {
        const std::vector<uint32_t> a = AllPixels(*fast);
        const std::vector<uint32_t> b = AllPixels(*reference);
        int differ = 0;
        for (size_t k = 0; k < a.size(); ++k) differ += a[k] != b[k];
        EXPECT_EQ(differ, 0) << what;
      };
      for (soft::SoftwareDevice* d : devices) draw(d, -1.3f, 2.7f);
      compare("past the edges");
      // Magnified: about two thirds of a texel a pixel across, half of one
      // down, so most lane groups read one pair of rows.
      for (soft::SoftwareDevice* d : devices) {
        const float u0 = 0.31f, v0 = 0.27f, du = 40.0f / static_cast<float>(c.w), dv = 18.0f / static_cast<float>(c.h);
        const std::vector<TexVertex> v = {{-1, 1, 0.5f, 0xFFFFFFFFu, u0, v0},
                                          {1, 1, 0.5f, 0xFF80C040u, u0 + du, v0 + 0.1f * dv},
                                          {1, -1, 0.5f, 0xC0FFFFFFu | alpha, u0 + du, v0 + dv},
                                          {-1, 1, 0.5f, 0xFFFFFFFFu, u0, v0},
                                          {1, -1, 0.5f, 0xC0FFFFFFu | alpha, u0 + du, v0 + dv},
                                          {-1, -1, 0.5f, 0x80FFFFFFu | alpha, u0 - 0.1f * du, v0 + dv}};
        DrawVertices(d, kTexFvf, D3DPT_TRIANGLELIST, v, 2);
      }
      compare("magnified");
      // Far outside: the interpolated coordinates reach the limits, and
      // products of huge values become infinite or not a number.
      for (soft::SoftwareDevice* d : devices) draw(d, -3e38f, 3e38f);
      compare("huge coordinates");
      // Rewritten between draws: the next draw reads the new texels.
      for (int k = 0; k < 2; ++k) {
        seed = afterFirst;
        fill(textures[k], c.w, c.h);
        draw(devices[k], -0.6f, 1.9f);
      }
      compare("after a rewrite");
      // Drawn while locked for writing, between two writes: that draw reads
      // the texels as they are then, and the next one the last ones.
      const uint32_t beforeLock = seed;
      for (int k = 0; k < 2; ++k) {
        seed = beforeLock;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(textures[k]->LockRect(0, &lr, nullptr, 0), D3D_OK);
        auto write = [&] {
          for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
              reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = next();
            }
          }
        };
        write();
        draw(devices[k], -1.7f, 2.2f);
        devices[k]->Pixels();  // draws the queue while the lock lasts
        write();
        ASSERT_EQ(textures[k]->UnlockRect(0), D3D_OK);
      }
      compare("while locked");
      for (soft::SoftwareDevice* d : devices) draw(d, -0.2f, 1.2f);
      compare("after the lock");
      for (IDirect3DTexture9* t : textures) t->Release();
    }
  }
}

TEST(SoftTexture, BoundTextureOutlivesTheCallersReference) {
  DevicePtr d = MakeDevice(16, 16);
  Unlit(d.get());
  TexturePtr t = MakeTexture(d.get(), 1, 1, {kGreen});
  d->SetTexture(0, t.get());
  EXPECT_EQ(t->AddRef(), 3u);  // the caller, the binding, this call
  t->Release();
  t.reset();  // the device's binding keeps it
  DrawTexturedQuad(d.get());
  d->SetTexture(0, nullptr);  // the queued draw still holds it
  EXPECT_EQ(PixelAt(*d, 5, 5), kGreen);
}

TEST(SoftTexture, LockRectChecksItsArguments) {
  DevicePtr d = MakeDevice(4, 4);
  IDirect3DTexture9* raw = nullptr;
  ASSERT_EQ(d->CreateTexture(8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
  TexturePtr t(raw);
  EXPECT_EQ(t->GetLevelCount(), 4u);  // 8x4, 4x2, 2x1, 1x1
  D3DSURFACE_DESC desc;
  ASSERT_EQ(t->GetLevelDesc(2, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 2u);
  EXPECT_EQ(desc.Height, 1u);
  D3DLOCKED_RECT lr;
  const RECT outside{0, 0, 9, 4};
  EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->LockRect(4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  const RECT part{2, 1, 5, 3};
  ASSERT_EQ(t->LockRect(0, &lr, &part, 0), D3D_OK);
  EXPECT_EQ(lr.Pitch, 32);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
}

}  // namespace
