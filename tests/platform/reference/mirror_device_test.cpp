// The mirror device: what it replays into the reference, and that it stops
// replaying, saying why, at the first draw that uses something the
// reference does not model.
#include "platform/reference/mirror_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/soft_test_support.h"

namespace {

// Member order is the layout kScreenFvf describes: position with rhw first, then the packed
// diffuse colour. Change the two together, or the device reads the wrong bytes.
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// The square (0,0)-(4,4) in red, as two clockwise triangles of a strip.
void DrawSquare(IDirect3DDevice9* d) {
  // With rhw 1 the coordinates are pixels. The second triangle of a strip swaps its first two
  // corners, so it runs (0,4), (4,0), (4,4), clockwise like the first, and counter-clockwise
  // culling keeps both.
  const std::vector<ScreenVertex> v = {{0, 0, 0.5f, 1, 0xFFFF0000u},
                                       {4, 0, 0.5f, 1, 0xFFFF0000u},
                                       {0, 4, 0.5f, 1, 0xFFFF0000u},
                                       {4, 4, 0.5f, 1, 0xFFFF0000u}};
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(soft_test::DrawVertices(d, kScreenFvf, D3DPT_TRIANGLESTRIP, v, 2), D3D_OK);
}

TEST(MirrorDevice, ReplaysClearsAndDrawsTheDeviceAccepted) {
  soft_test::DevicePtr device = soft_test::MakeDevice(6, 6, 1);
  reference::MirrorDevice mirror(device.get(), 6, 6);
  // The right and bottom sides are exclusive: this covers pixels 4 and 5 both ways, clear of the
  // square.
  const D3DRECT corner{4, 4, 6, 6};
  ASSERT_EQ(mirror.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0), D3D_OK);
  // Without D3DCLEAR_ZBUFFER the z argument has no effect, so the corner keeps the depth of the
  // first clear.
  ASSERT_EQ(mirror.Clear(1, &corner, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
  // Refused by the device (depth 2): not replayed either.
  EXPECT_NE(mirror.Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0), D3D_OK);
  mirror.SetRenderState(D3DRS_LIGHTING, FALSE);
  DrawSquare(&mirror);
  EXPECT_EQ(mirror.Unmodelled(), "");
  // Clears are not counted, only the one draw.
  EXPECT_EQ(mirror.Replayed(), 1);
  const reference::Picture& p = mirror.picture();
  // Pixels are stored row by row, so (x, y) is at y * 6 + x.
  EXPECT_EQ(p.colour[1 * 6 + 1], 0xFFFF0000u);
  EXPECT_EQ(p.depth[1 * 6 + 1], 0.5);
  EXPECT_EQ(p.colour[5 * 6 + 5], 0xFF00FF00u);
  EXPECT_EQ(p.colour[0 * 6 + 5], 0xFF0000FFu);
  // Still 1.0: neither the colour-only clear nor the refused one touched depth.
  EXPECT_EQ(p.depth[5 * 6 + 5], 1.0);
  EXPECT_EQ(soft_test::AllPixels(*device), p.colour);
}

TEST(MirrorDevice, StopsAtTheFirstDrawItCannotModelAndSaysWhy) {
  const struct {
    const char* name;
    void (*set)(IDirect3DDevice9*);
    const char* why;
  } cases[] = {
      {"alpha blending",
       [](IDirect3DDevice9* d) {
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, 5);
       },
       "alpha blending is not modelled"},
      {"stage 1", [](IDirect3DDevice9* d) { d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); },
       "stages past 0 are not modelled"},
      {"an undefined fill mode", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_FILLMODE, 7); },
       "the fill mode is not defined"},
      {"a render state it does not know", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_STENCILENABLE, TRUE); },
       "render state 52 is on; the reference does not model it"},
      {"two filters",
       [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
         d->SetTexture(0, t);
         // The binding keeps the texture alive once the local reference is gone.
         t->Release();
         // Magnification stays at its default, point, so the two filters now differ.
         d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
       },
       "filters other than the same point or linear one both ways are not modelled"},
  };
  // Each case needs its own mirror, because the first refusal's reason sticks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    soft_test::DevicePtr device = soft_test::MakeDevice(6, 6, 1);
    reference::MirrorDevice mirror(device.get(), 6, 6);
    mirror.SetRenderState(D3DRS_LIGHTING, FALSE);
    DrawSquare(&mirror);
    // Shows the starting state is modelled, so a later refusal comes from what the case sets.
    ASSERT_EQ(mirror.Replayed(), 1);
    c.set(&mirror);
    mirror.DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    EXPECT_EQ(mirror.Unmodelled(), c.why);
    EXPECT_EQ(mirror.Replayed(), 1);
  }
}

}  // namespace
