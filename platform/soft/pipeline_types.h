// pipeline_types.h — the plain-data records that pass between the stages of
// the software device: clip-space vertices out of the vertex stage, set-up
// triangles and lines into the tile rasterizer, queued clears, the per-draw
// state that the pixel loops read, and the render target they write.
//
// Screen conventions (Direct3D 9): pixel (i, j) is the point (i, j) of the
// viewport's x-y space, y grows downward, depth runs 0 (near) to 1 (far).
// Vertices are snapped to 1/256 pixel (kSubpixelBits) before set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9.h"

namespace soft {

constexpr int kSubpixelBits = 8;
constexpr int kSubpixelScale = 1 << kSubpixelBits;

// Screen tiles: each is drawn by one thread from its own command list. A
// multiple of the lane count, so vector stores stay inside their tile.
constexpr int kTileSizeLog2 = 6;
constexpr int kTileSize = 1 << kTileSizeLog2;

// Geometry reaching further than this beyond the viewport is clipped; inside
// it the rasterizer only discards pixels. It bounds every snapped coordinate
// so the edge functions of set-up fit their integer types (see setup.cpp).
constexpr float kGuardBandPixels = 4096.0f;

// [SECTION] Interpolated quantities

// The planes a triangle carries: 1/w and depth, then the attributes in the
// order of ClipVertex::attr. Attributes are interpolated as attr / w.
enum Plane : int {
  kPlaneInvW = 0,
  kPlaneZ,
  kPlaneR,   // diffuse colour, 0..1
  kPlaneG,
  kPlaneB,
  kPlaneA,
  kPlaneSR,  // specular colour, 0..1
  kPlaneSG,
  kPlaneSB,
  kPlaneU,   // stage 0 texture coordinates
  kPlaneV,
  kPlaneCount
};
constexpr int kAttrCount = kPlaneCount - kPlaneR;
// static: code built for two instruction sets must not share a copy.
static constexpr int AttrIndex(int plane) { return plane - kPlaneR; }
static constexpr uint32_t PlaneBit(int plane) { return 1u << plane; }

// A vertex after transform and lighting, in clip space.
struct ClipVertex {
  float x, y, z, w;
  float attr[kAttrCount];
  bool valid;  // false when any input or output was NaN or infinite
};

// [SECTION] Textures as the pixel loops see them

constexpr int kBorderedSlack = 16;

struct TextureView {
  const uint32_t* texels = nullptr;  // level 0, 0xAARRGGBB
  int width = 0;
  int height = 0;
  int pitch = 0;            // in texels
  uint32_t alphaOr = 0;     // 0xFF000000 for formats without alpha
  // The same texels laid out for the vector bilinear filter, or null: a
  // border of one texel on every side that the draw's address modes fill,
  // and alphaOr applied, so the four texels of a sample are two adjacent
  // pairs in two rows. Texel (x, y) is bordered[(y + 1) * borderedPitch +
  // x + 1]; borderedPitch is width + 2. kBorderedSlack words follow the
  // last row, so that a lane group's width of texels (up to sixteen) can be
  // read from any pair on.
  const uint32_t* bordered = nullptr;
  int borderedPitch = 0;
};

struct SamplerSetup {
  uint32_t addressU = D3DTADDRESS_WRAP;
  uint32_t addressV = D3DTADDRESS_WRAP;
  uint32_t border = 0;
  bool magLinear = false;
  bool minLinear = false;
};

// [SECTION] Texture stage cascade

struct StageOps {
  uint32_t colourOp, colourArg[3];  // arg[0] is ARG0, used by MULTIPLYADD and LERP
  uint32_t alphaOp, alphaArg[3];
  uint32_t resultArg;
  uint32_t constant;
};

constexpr int kMaxStages = 8;

struct StageProgram {
  int count = 0;  // stages before the first DISABLE
  StageOps stage[kMaxStages];
  uint32_t textureFactor = 0xFFFFFFFF;
};

// How the common single-stage cascades reduce; anything else runs the full
// cascade per pixel (StageProgram).
enum class FastColour : uint8_t { kDiffuse, kTexture, kModulate };
enum class FastAlpha : uint8_t { kDiffuse, kTexture, kModulate };

// [SECTION] Per-draw state read by the pixel loops

enum class DepthMode : uint8_t { kOff, kTestWrite, kTestOnly };

struct DrawState {
  DepthMode depth = DepthMode::kTestWrite;
  uint32_t depthFunc = D3DCMP_LESSEQUAL;
  bool addSpecular = false;     // D3DRS_SPECULARENABLE
  bool sampleTexture = false;   // stage 0 reads its texture
  bool generic = false;         // full cascade instead of the fast forms
  FastColour colour = FastColour::kDiffuse;
  FastAlpha alpha = FastAlpha::kDiffuse;
  uint32_t planeMask = 0;       // planes set up for this draw
  TextureView texture;
  SamplerSetup sampler;
  StageProgram program;
  // One reference on the stage-0 texture while work that reads it is queued.
  IDirect3DBaseTexture9* heldTexture = nullptr;
};

// [SECTION] Primitives ready for the tiles

// a * px + b * py + c >= 0 at the pixel centres inside the edge (fill rule
// already folded into c; see setup.cpp).
struct EdgeEquation {
  int32_t a, b;
  int64_t c;
};

struct TriangleSetup {
  EdgeEquation edge[3];
  int32_t xmin, ymin, xmax, ymax;  // covered pixels lie in this box (inclusive)
  float x0, y0;                    // where plane values are given (pixels)
  float plane[kPlaneCount][3];     // value at (x0, y0), d/dx, d/dy
  uint32_t drawState;
  bool minify;                     // texture minified: the MINFILTER applies
  // The diffuse alpha is exactly 1 at every corner. Interpolated, it is then
  // (1/w) * w, within one ulp of 1, whose byte is always 255: the loops skip
  // it.
  bool alphaOne;
};

// A line of pixels (wireframe edges, line and point primitives), drawn with
// the last pixel included.
struct LineSetup {
  float x0, y0, x1, y1;            // end points in pixels
  float v0[kPlaneCount], v1[kPlaneCount];  // 1/w, depth and attr / w at the ends
  int32_t xmin, ymin, xmax, ymax;  // pixel box, inside the target
  uint32_t drawState;
  bool minify;
};

struct ClearCommand {
  uint32_t flags;     // D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER
  uint32_t colour;
  float depth;
  int32_t x0, y0, x1, y1;  // half-open, inside the target
};

// [SECTION] Render target

// The rows of one buffer: pixel (x, y) is at At(x, y). The target's own
// buffers start at pixel (0, 0) with rows pitch apart; a tile drawn in a
// thread's scratch buffer starts at the tile's corner with rows kTileSize
// apart.
template <class T>
struct PixelRows {
  T* data = nullptr;
  int stride = 0;      // pixels from one row to the next
  int x0 = 0, y0 = 0;  // the pixel data points at
  T* At(int x, int y) const {
    return data + static_cast<ptrdiff_t>(y - y0) * stride + static_cast<ptrdiff_t>(x - x0);
  }
};

struct RenderTarget {
  PixelRows<uint32_t> colour;
  PixelRows<float> depth;
  int width = 0;
  int height = 0;
  // The target's rows padded to a multiple of 16 pixels (so of kLanes):
  // a row's lane groups stay below it.
  int pitch = 0;
};

}  // namespace soft
