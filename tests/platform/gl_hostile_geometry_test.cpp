// The OpenGL device over geometry that overflows (see hostile_geometry.h):
// the draws are taken, and an ordinary triangle drawn after them shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_test_support.h"
#include "hostile_geometry.h"

namespace {

// Draws thousands of triangles with huge, infinite and NaN coordinates in each fill mode, then a
// solid green quad, whose pixels must read back exactly.
constexpr uint32_t kControl = 0xFF00FF00u;

TEST(GlDeviceOverflow, HostileDrawsAreTakenAndTheDeviceDrawsOn) {
  for (const DWORD fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
    SCOPED_TRACE("fill " + std::to_string(fill));
    GL_DEVICE_OR_SKIP(d, 96, 64);
    hostile_geometry::SetCamera(d.get(), 1.5f);
    d->SetRenderState(D3DRS_FILLMODE, fill);
    // Clear resets only the colour, so with the depth test on, depth left by the hostile draws
    // could hide the quad.
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0);
    const std::vector<gl_test::ColourVertex> hostile = hostile_geometry::Triangles(1, 3000);
    EXPECT_EQ(gl_test::DrawVertices(d.get(), gl_test::kColourFvf, D3DPT_TRIANGLELIST, hostile, 3000), D3D_OK);
    // The 9000 vertices of 3000 separate triangles make 9000 - 2 = 8998 strip triangles.
    EXPECT_EQ(gl_test::DrawVertices(d.get(), gl_test::kColourFvf, D3DPT_TRIANGLESTRIP, hostile, 8998), D3D_OK);
    // In wireframe or point mode the quad would leave the sampled pixels uncovered.
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // At z 3 and aspect 1.5, x -4.5 projects to -4.5 / 1.5 / 3 = -1, so the quad fills the left
    // half.
    const std::vector<gl_test::ColourVertex> control = {
        {-4.5f, -3.0f, 3.0f, kControl}, {-4.5f, 3.0f, 3.0f, kControl}, {0.0f, 3.0f, 3.0f, kControl},
        {-4.5f, -3.0f, 3.0f, kControl}, {0.0f, 3.0f, 3.0f, kControl},  {0.0f, -3.0f, 3.0f, kControl}};
    EXPECT_EQ(gl_test::DrawTriangles(d.get(), control), D3D_OK);
    EXPECT_EQ(gl_test::PixelAt(*d, 10, 32), kControl);
    EXPECT_EQ(gl_test::PixelAt(*d, 40, 10), kControl);
  }
}

}  // namespace
