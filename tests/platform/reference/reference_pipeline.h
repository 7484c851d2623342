// reference_pipeline.h — a plain, slow model of the software device's
// fixed-function pipeline, written from Direct3D 9's rules alone, to hold the
// device's fast paths to.
//
// It draws one pixel at a time: vertices are transformed and lit per vertex
// in double precision, assembled into the primitives the type names
// (lists, strips and fans of triangles, lists and strips of lines, points),
// clipped against the near and far planes in clip space, mapped to the
// screen and snapped to 1/256 pixel. A solid triangle covers each pixel
// centre inside its three edges, by the top-left rule; barycentric weights at
// the centre give depth (linear in screen space) and the colours and texture
// coordinates (perspective-correct). A line (a wireframe edge, or a line
// primitive) draws each pixel whose diamond |dx| + |dy| < 1/2 it passes
// through, its end pixel included; a point the pixel whose cell holds it.
// The stage-0 texture cascade, the specular add and the depth test follow.
//
// It computes in double what the device computes in single precision, so a
// value it gives can differ from the device's in the last bits. Each pixel
// therefore also carries how close it came to a decision that such a
// difference could turn (the depth test between two triangles, a texel
// boundary under point sampling); comparisons skip the pixels that came too
// close and allow one step per colour channel elsewhere. Coverage is exact:
// it is integer arithmetic on the snapped corners.
//
// What it does not model (Draw refuses it, saying why): spot lights, stages
// past 0 (callers give only stage 0; later stages must be off), alpha
// blending, fog, alpha and stencil tests, mipmaps, a different filter for
// magnification and minification, and non-finite input. Pre-transformed
// vertices are not clipped, so they must lie inside: 0 <= z <= 1, rhw > 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"

namespace reference {

// One vertex of every attribute the model reads. For pre-transformed
// vertices x, y are pixels, z the depth and rhw 1 / w; otherwise rhw is
// unused and (x, y, z) a model-space position.
struct Vertex {
  float x, y, z, rhw;
  float nx, ny, nz;
  uint32_t diffuse, specular;
  float u, v;
};

struct Texture {
  int width = 0, height = 0;
  std::vector<uint32_t> texels;  // row-major 0xAARRGGBB
};

struct Scene {
  int width = 0, height = 0;
  bool pretransformed = false;
  bool hasNormal = true, hasDiffuse = true, hasSpecular = true, hasTexCoord = true;
  D3DMATRIX world{}, view{}, projection{};

  bool lighting = true;
  std::vector<D3DLIGHT9> lights;  // enabled directional and point lights
  D3DMATERIAL9 material{};
  uint32_t ambient = 0;
  bool colourVertex = true;
  uint32_t diffuseSource = D3DMCS_COLOR1, specularSource = D3DMCS_COLOR2;
  uint32_t ambientSource = D3DMCS_MATERIAL, emissiveSource = D3DMCS_MATERIAL;
  bool localViewer = true;
  bool normalizeNormals = false;
  bool specularEnable = false;

  uint32_t cull = D3DCULL_CCW;
  uint32_t fillMode = D3DFILL_SOLID;
  bool flatShading = false;  // colours of each triangle's first vertex
  bool depthEnable = true, depthWrite = true;
  uint32_t depthFunc = D3DCMP_LESSEQUAL;

  const Texture* texture = nullptr;  // stage 0, or none
  uint32_t colourOp = D3DTOP_MODULATE, colourArg1 = D3DTA_TEXTURE, colourArg2 = D3DTA_CURRENT;
  uint32_t alphaOp = D3DTOP_SELECTARG1, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
  uint32_t addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  uint32_t borderColour = 0;           // ARGB, read outside a BORDER texture
  uint32_t textureFactor = 0xFFFFFFFF;  // D3DTA_TFACTOR
  bool linearFilter = false;  // the same filter for magnification and minification
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> colour;
  std::vector<double> depth;
  // Per pixel: true where a nearby value could turn a decision the device
  // makes in single precision (see the top of this file).
  std::vector<bool> uncertain;
  // Per pixel: true where the stored depth may differ (a doubtful coverage
  // or depth test of a draw that writes depth). A later depth test against
  // it is doubtful too.
  std::vector<bool> depthUncertain;
  // Per pixel: |dz/dx| + |dz/dy| of the triangle that wrote its depth (the
  // depth tolerance is 1e-5 (1 + depthSlope)). A single-precision plane is
  // off by a few ulps of its terms, which grow with the slope and the
  // distance to where the plane is anchored. A triangle whose corner may
  // snap a grid step otherwise widens it by that step over 1e-5.
  std::vector<double> depthSlope;
};

// Identity matrix, for scenes.
D3DMATRIX Identity();

// Draws `primitives` primitives of `type` from `vertices` (at least as many
// as they need) over `picture`. Returns an empty string, or why the draw is
// outside what the model covers (then nothing is drawn).
std::string Draw(const Scene& scene, D3DPRIMITIVETYPE type, unsigned primitives, const std::vector<Vertex>& vertices,
                 Picture* picture);

// Draws `vertices` as a triangle list, every vertex used.
std::string Draw(const Scene& scene, const std::vector<Vertex>& vertices, Picture* picture);

// Clears the colour and/or depth of the pixels in [x0, x1) x [y0, y1) (cut
// to the picture); they are certain again.
void Clear(Picture* picture, int x0, int y0, int x1, int y1, bool colour, uint32_t argb, bool depth, double z);

// A cleared picture.
Picture Cleared(int width, int height, uint32_t colour, double depth);

}  // namespace reference
