// reference_pipeline.h — a plain, slow model of the software device's
// fixed-function pipeline, written from Direct3D 9's rules alone, to hold the
// device's fast paths to.
//
// It draws triangle lists one pixel at a time: vertices are transformed and
// lit per vertex in double precision, mapped to the screen and snapped to
// 1/256 pixel, and each pixel centre is tested against the three edges with
// the top-left rule; barycentric weights at the centre give depth (linear in
// screen space) and the colours and texture coordinates (perspective-correct).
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
// What it does not model (callers keep to it): clipping (every vertex must
// lie inside the clip volume: w > 0, 0 <= z <= w), spot lights, flat
// shading, fill modes other than solid, stages past
// 0, alpha blending.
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
  bool depthEnable = true, depthWrite = true;
  uint32_t depthFunc = D3DCMP_LESSEQUAL;

  const Texture* texture = nullptr;  // stage 0, or none
  uint32_t colourOp = D3DTOP_MODULATE, colourArg1 = D3DTA_TEXTURE, colourArg2 = D3DTA_CURRENT;
  uint32_t alphaOp = D3DTOP_SELECTARG1, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
  uint32_t addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  bool linearFilter = false;  // the same filter for magnification and minification
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> colour;
  std::vector<double> depth;
  // Per pixel: true where a nearby value could turn a decision the device
  // makes in single precision (see the top of this file).
  std::vector<bool> uncertain;
  // Per pixel: |dz/dx| + |dz/dy| of the triangle that wrote its depth. A
  // single-precision plane is off by a few ulps of its terms, which grow
  // with the slope and the distance to where the plane is anchored.
  std::vector<double> depthSlope;
};

// Identity matrix, for scenes.
D3DMATRIX Identity();

// Draws `vertices` as a triangle list over `start` (the cleared picture).
// Returns an empty string, or why the scene is outside what the model
// covers.
std::string Draw(const Scene& scene, const std::vector<Vertex>& vertices, Picture* start);

// A cleared picture.
Picture Cleared(int width, int height, uint32_t colour, double depth);

}  // namespace reference
